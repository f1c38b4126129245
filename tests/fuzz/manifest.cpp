// The update manifest as the update server may send it, and the trusted comment of a package's
// signature checked against the release it announces.
// Input: a manifest; or "#", a trusted comment, NUL, a version, NUL, and "d" for the .deb.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "updates/manifest.h"

namespace {

using namespace ostrel::updates;

const std::string kPlatforms[] = {"linux-x86_64", "linux-x86_64-deb"};

// A package address the client may fetch: https, or plain http to 127.0.0.1 with at most a port.
bool fetchable(std::string_view url) {
  if (url.starts_with("https://")) return true;
  constexpr std::string_view kLoopback = "http://127.0.0.1";
  if (!url.starts_with(kLoopback)) return false;
  std::string_view rest = url.substr(kLoopback.size());
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
    return true;
  if (rest.front() != ':') return false;
  rest.remove_prefix(1);
  const size_t digits = rest.find_first_not_of("0123456789");
  return digits != 0 && (digits == std::string_view::npos ||
                         std::string_view("/?#").find(rest[digits]) != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.starts_with("#")) {
    input.remove_prefix(1);
    const std::string_view comment = input.substr(0, input.find('\0'));
    input.remove_prefix(std::min(input.size(), comment.size() + 1));
    const std::string_view version = input.substr(0, input.find('\0'));
    input.remove_prefix(std::min(input.size(), version.size() + 1));
    const std::string& platform = kPlatforms[input == "d" ? 1 : 0];
    // A comment passes only when it is exactly the one the release is signed with.
    if (check_signed_release(comment, version, platform)) {
      FUZZ_CHECK(comment == release_comment(version, platform));
      FUZZ_CHECK(parse_semver(version).has_value());
    }
    return 0;
  }
  const SemVer current{0, 4, 1, {}};
  auto offered = offered_update(input, current, kPlatforms);
  if (!offered) {
    FUZZ_CHECK(!offered.error().text.empty());
    return 0;
  }
  if (!*offered) return 0;
  const Update& update = **offered;
  const auto version = parse_semver(update.version);
  FUZZ_CHECK(version && *version > current);
  FUZZ_CHECK(fetchable(update.url));
  return 0;
}
