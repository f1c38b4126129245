/*
 * Tests parse_semver and the ordering of SemVer: numeric fields compare as numbers, a pre-release
 * sorts before its release, pre-release identifiers compare numbers before words, and build
 * metadata is ignored. v() parses a text and fails the test if it is no version, returning a
 * default SemVer so the comparisons can go on. Texts outside the strict grammar are refused.
 */
#include <gtest/gtest.h>

#include "updates/semver.h"

namespace ostrel::updates {
namespace {

SemVer v(const char* text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(SemVer{});
}

TEST(SemVerTest, PrecedenceFollowsTheRules) {
  // Each pair: the first is lower than the second.
  const std::pair<const char*, const char*> lower_higher[] = {
      {"0.4.1", "0.4.2"},
      {"0.4.1", "0.5.0"},
      {"0.9.9", "1.0.0"},
      {"1.9.0", "1.10.0"},  // numbers, not text
      {"2.0.0", "10.0.0"},
      {"1.0.0-rc.1", "1.0.0"},  // a pre-release comes before its release
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // numbers before words
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.1-alpha"},
  };
  for (const auto& [low, high] : lower_higher) {
    EXPECT_LT(v(low), v(high)) << low << " < " << high;
    EXPECT_GT(v(high), v(low)) << high << " > " << low;
  }
}

TEST(SemVerTest, BuildMetadataTakesNoPartInPrecedence) {
  EXPECT_EQ(v("1.2.3+build.7"), v("1.2.3"));
  EXPECT_EQ(v("1.2.3-rc.1+exp.sha.5114f85"), v("1.2.3-rc.1"));
  // The largest 64-bit value is accepted as a major number.
  EXPECT_EQ(v("18446744073709551615.0.0").major, 18446744073709551615u);
}

TEST(SemVerTest, AnythingElseIsNotAVersion) {
  // Refused: too few or too many fields, prefixes and whitespace, leading zeros, empty identifiers
  // or metadata, underscores, letters and signs in the numbers, and a major one past the 64-bit
  // maximum.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3",
                           "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01", "1.2.3-rc..1", "1.2.3+",
                           "1.2.3-rc_1", "a.b.c", "-1.2.3", "1.-2.3", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace ostrel::updates
