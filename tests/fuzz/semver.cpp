// Semantic versions from outside (manifests, signatures): reading, and the laws of precedence.
// Input: up to three versions, one a line.
#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "updates/semver.h"

namespace {

using namespace ostrel::updates;

// The text of a version without its build metadata.
std::string text_of(const SemVer& v) {
  std::string out =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  for (size_t i = 0; i < v.pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + v.pre_release[i];
  return out;
}

std::strong_ordering flipped(std::strong_ordering order) { return 0 <=> order; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::optional<SemVer> versions[3];
  for (auto& version : versions) {
    const std::string text(input.substr(0, input.find('\n')));
    input.remove_prefix(std::min(input.size(), text.size() + 1));
    version = parse_semver(text);
    if (!version) continue;
    // Read exactly: printed again it is the text up to its build metadata.
    FUZZ_CHECK(text_of(*version) == text.substr(0, text.find('+')));
    FUZZ_CHECK((*version <=> *version) == 0);
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (!versions[i] || !versions[j]) continue;
      const auto order = *versions[i] <=> *versions[j];
      FUZZ_CHECK(order == flipped(*versions[j] <=> *versions[i]));
      FUZZ_CHECK((order == 0) == (text_of(*versions[i]) == text_of(*versions[j])));
      for (int k = 0; k < 3; ++k) {
        if (versions[k] && order < 0 && (*versions[j] <=> *versions[k]) < 0) {
          FUZZ_CHECK((*versions[i] <=> *versions[k]) < 0);
        }
      }
    }
  }
  return 0;
}
