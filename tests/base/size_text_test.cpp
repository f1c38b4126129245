/*
 * Checks size_text: negative sizes show as 0 Б, and other sizes take the biggest binary unit that
 * fits. Values below ten get one comma decimal, larger ones are whole, and ТБ is the last unit.
 */
#include "base/size_text.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace ostrel {
namespace {

// 10 * 1024 - 1 bytes is 9.999 КБ, which rounds to 10 and so is shown without a decimal.
TEST(SizeText, OneDecimalBelowTenWholeAboveAndTheUnitThatFits) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {-1, "0 Б"},
      {0, "0 Б"},
      {1023, "1023 Б"},
      {1024, "1 КБ"},
      {1536, "1,5 КБ"},
      {10 * 1024 - 1, "10 КБ"},
      {600LL * 1024 * 1024, "600 МБ"},
      {1610612736, "1,5 ГБ"},
      {5LL << 40, "5 ТБ"},
      {5000LL << 40, "5000 ТБ"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

}  // namespace
}  // namespace ostrel
