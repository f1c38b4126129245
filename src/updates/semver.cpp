/*
 * Parses semantic version strings into SemVer and orders them. parse_semver peels off the build
 * part after the first "+", then the pre-release part after the first "-", and reads the three
 * numbers from what is left. The helpers check identifiers and numbers. The comparison orders
 * major, minor and patch first, then walks the pre-release lists identifier by identifier.
 */
#include "updates/semver.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <tuple>

namespace ostrel::updates {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  // Leading zeros are refused, so "0" passes and "007" fails. from_chars also fails on values
  // above 2^64-1, which turns overflow into nothing.
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits on "." into non-empty identifiers of [0-9A-Za-z-].
std::optional<std::vector<std::string>> identifiers(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    const size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // An empty part rejects "", "1..2" and a trailing dot alike.
    if (part.empty()) return std::nullopt;
    for (char c : part) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
    }
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_number = all_digits(a);
  const bool b_number = all_digits(b);
  if (a_number && b_number) {
    // For example, "10" beats "9" on length alone, while "12" against "19" falls through to the
    // character compare.
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    return a.compare(b) <=> 0;
  }
  if (a_number != b_number)
    return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;  // ASCII order
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // The "+" is cut off before any "-" is looked for, so in 1.0.0+a-b the "-" goes away with the
  // build part and is not taken for a pre-release.
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
    if (!identifiers(text.substr(plus + 1))) return std::nullopt;
    text = text.substr(0, plus);
  }
  // In 1.2.3-rc.1 the pre-release becomes {"rc", "1"} and the text shrinks to 1.2.3.
  if (const size_t minus = text.find('-'); minus != std::string_view::npos) {
    auto pre = identifiers(text.substr(minus + 1));
    if (!pre) return std::nullopt;
    for (const std::string& id : *pre) {
      if (all_digits(id) && !parse_number(id)) return std::nullopt;  // "01" is not allowed
    }
    version.pre_release = std::move(*pre);
    text = text.substr(0, minus);
  }
  std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
  for (size_t i = 0; i < 3; ++i) {
    const size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    text.remove_prefix(i < 2 ? dot + 1 : dot);
  }
  return version;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      order != 0) {
    return order;
  }
  // A version without a pre-release ranks above one with it, so 1.0.0 > 1.0.0-rc.1.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (size_t i = 0; i < shared; ++i) {
    if (auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) {
      return order;
    }
  }
  // When all shared identifiers are equal, the longer list is larger, so 1.0.0-alpha <
  // 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace ostrel::updates
