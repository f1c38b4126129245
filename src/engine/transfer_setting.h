// How many transfers of one sync pass may be in flight at once: the "transfers" setting of
// state.db, read at the start of every pass. 1 is one transfer at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "store/database.h"

namespace ostrel::engine {

inline constexpr std::size_t kDefaultTransfers = 6;
inline constexpr std::size_t kMinTransfers = 1;
inline constexpr std::size_t kMaxTransfers = 16;

// The number a stored text names: decimal digits only, within kMinTransfers..kMaxTransfers.
std::optional<std::size_t> parse_transfers(std::string_view text);

// The setting, or kDefaultTransfers when it is absent, invalid or cannot be read.
std::size_t read_transfers(store::StateDatabase& state_db);

}  // namespace ostrel::engine
