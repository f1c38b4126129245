// The UTF-8 repair (any bytes made valid text) and the Unicode rules the Safe applies to typed
// secrets and names, on any bytes. Validity is judged by GLib, not by the code under test.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "fuzz_check.h"
#include "vault/unicode.h"

namespace {

// GLib refuses NUL bytes as text; UTF-8 allows them, so each piece between them is judged.
bool valid(std::string_view text) {
  while (!text.empty()) {
    const std::string_view piece = text.substr(0, text.find('\0'));
    if (!piece.empty() && !g_utf8_validate_len(piece.data(), piece.size(), nullptr)) return false;
    text.remove_prefix(std::min(text.size(), piece.size() + 1));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool was_valid = valid(bytes);
  // The Safe's check, made for names and typed secrets, refuses NUL bytes as well.
  const bool safe_valid = was_valid && bytes.find('\0') == std::string_view::npos;
  FUZZ_CHECK(ostrel::vault::is_valid_utf8(bytes) == safe_valid);

  const std::string repaired = ostrel::to_valid_utf8(bytes);
  FUZZ_CHECK(valid(repaired));
  FUZZ_CHECK(ostrel::to_valid_utf8(repaired) == repaired);
  if (was_valid) FUZZ_CHECK(repaired == bytes);
  // At most one replacement (three bytes) per byte taken out.
  FUZZ_CHECK(repaired.size() <= 3 * size);

  // Cutting valid text keeps it valid and a start of the text.
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  for (const std::string& prefix :
       {ostrel::utf8_prefix(repaired, cut), ostrel::utf8_prefix_bytes(repaired, cut)}) {
    FUZZ_CHECK(valid(prefix) && std::string_view(repaired).starts_with(prefix));
  }
  FUZZ_CHECK(ostrel::utf8_prefix_bytes(repaired, cut).size() <= cut);

  FUZZ_CHECK(valid(ostrel::vault::to_upper(bytes)) && valid(ostrel::vault::to_lower(bytes)));
  if (auto nfc = ostrel::vault::to_nfc(bytes)) {
    FUZZ_CHECK(safe_valid && valid(*nfc) && ostrel::vault::to_nfc(*nfc) == nfc);
  } else {
    FUZZ_CHECK(!safe_valid);
  }
  const std::string_view trimmed = ostrel::vault::trim_white_space(bytes);
  FUZZ_CHECK(bytes.find(trimmed) != std::string_view::npos);
  return 0;
}
