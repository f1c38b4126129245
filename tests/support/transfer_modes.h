// The two ways transfers run that whole-run suites are instantiated with: one at a time, and
// several in flight together (the "transfers" setting).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include <fmt/format.h>

namespace ostrel::testing {

inline constexpr std::size_t kPooledTransfers = 6;
inline const auto kTransferModes = ::testing::Values(std::size_t{1}, kPooledTransfers);

inline std::string transfer_mode_text(std::size_t transfers) {
  return transfers == 1 ? "OneAtATime" : fmt::format("{}InFlight", transfers);
}
inline std::string transfer_mode_name(const ::testing::TestParamInfo<std::size_t>& info) {
  return transfer_mode_text(info.param);
}

}  // namespace ostrel::testing
