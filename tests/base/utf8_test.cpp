/*
 * Checks to_valid_utf8, which puts one replacement character in place of each maximal ill-formed
 * subpart. It also checks utf8_prefix, which cuts after a count of code points, and trim_space,
 * which strips ASCII white space at both ends.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace ostrel {
namespace {

// A well-begun sequence that is cut short is one subpart and gets one replacement. Bytes that
// cannot start or continue a valid sequence are each replaced alone.
TEST(Utf8, ReplacesEachMaximalIllFormedSubpart) {
  const std::string r(kReplacementCharacter);
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"Привет, 世界 😀", "Привет, 世界 😀"},
      {"a\xff"
       "b",
       "a" + r + "b"},
      {"\xe2\x82", r},  // truncated three-byte sequence: one
      {"\xe2\x82"
       "A",
       r + "A"},
      {"\xc0\xaf", r + r},                  // overlong lead is never valid
      {"\xed\xa0\x80", r + r + r},          // a surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\xf0\x9f\x98", r},                  // truncated emoji
      {"\x80\x80", r + r},                  // stray continuation bytes
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_valid_utf8(in), out) << in;
}

TEST(Utf8, PrefixCountsCharactersNotBytes) {
  EXPECT_EQ(utf8_prefix("абв", 2), "аб");
  // The emoji counts as one character although it takes four bytes.
  EXPECT_EQ(utf8_prefix("a😀b", 2), "a😀");
  EXPECT_EQ(utf8_prefix("abc", 3), "abc");
  EXPECT_EQ(utf8_prefix("abc", 10), "abc");
  EXPECT_EQ(utf8_prefix("abc", 0), "");
}

TEST(Text, TrimsAsciiWhiteSpace) {
  EXPECT_EQ(trim_space(" \t a b \r\n"), "a b");
  EXPECT_EQ(trim_space("   "), "");
}

}  // namespace
}  // namespace ostrel
