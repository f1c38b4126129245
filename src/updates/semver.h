// Semantic versions (semver.org 2.0.0): reading and precedence. Pure, safe from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::updates {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  // Build metadata (after "+") is read but takes no part in precedence.
};

// Nothing unless `text` is exactly MAJOR.MINOR.PATCH[-PRE][+BUILD] with numbers without
// leading zeros and identifiers of [0-9A-Za-z-].
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first; a pre-release comes before its release; pre-release identifiers
// compare numerically when both are numbers, numbers before words, and a shorter list first
// when all shared identifiers are equal.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
inline bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }

}  // namespace ostrel::updates
