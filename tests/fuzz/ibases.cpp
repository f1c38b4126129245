// The 1C list of infobases ("ibases.v8i"), which may hold any bytes.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "backup/suggestions.h"
#include "base/utf8.h"
#include "fuzz_check.h"

namespace {

std::string fold_latin(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::set<std::string> folders;
  for (const auto& base : ostrel::backup::read_ibases(text)) {
    // Texts the dialog shows: valid, a folder named, each once, without a trailing separator.
    FUZZ_CHECK(ostrel::to_valid_utf8(base.name) == base.name);
    FUZZ_CHECK(ostrel::to_valid_utf8(base.path) == base.path);
    FUZZ_CHECK(!base.path.empty() && base.path.back() != '/' && base.path.back() != '\\');
    FUZZ_CHECK(base.path.find('\n') == std::string::npos &&
               base.name.find('\n') == std::string::npos);
    FUZZ_CHECK(folders.insert(fold_latin(base.path)).second);
  }
  return 0;
}
