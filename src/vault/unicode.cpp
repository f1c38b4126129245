/*
 * Wraps GLib's UTF-8 routines for validation, NFC, case mapping and trimming. Buffers that GLib
 * allocates are held in GCharPtr and copied out by take, which wipes them before they are freed.
 * Case mapping goes through map_valid, which first repairs invalid UTF-8 and then maps the text
 * piece by piece around NUL bytes.
 */
#include "vault/unicode.h"

#include <glib.h>
#include <openssl/crypto.h>

#include <cstring>

#include "base/c_handle.h"
#include "base/utf8.h"

namespace ostrel::vault {
namespace {

using GCharPtr = CHandle<gchar, g_free>;

// The text may be a secret (a typed recovery key), so GLib's copy is wiped before it is freed.
std::string take(GCharPtr text) {
  // A null result from GLib gives an empty string.
  if (!text) return {};
  std::string out(text.get());
  // Wipes exactly the bytes copied, which run up to GLib's terminating NUL.
  OPENSSL_cleanse(text.get(), out.size());
  return out;
}

// GLib stops at a NUL byte, so the text is mapped piece by piece between them.
template <class Map>
std::string map_valid(std::string_view text, Map map) {
  std::string valid = to_valid_utf8(text);
  std::string out;
  std::size_t start = 0;
  for (;;) {
    // For "a\0b" the loop maps "a", appends the NUL, then maps "b". A trailing NUL ends with an
    // empty last piece, so every NUL keeps its place.
    const std::size_t nul = valid.find('\0', start);
    const std::size_t end = nul == std::string::npos ? valid.size() : nul;
    out += take(GCharPtr(map(valid.data() + start, static_cast<gssize>(end - start))));
    if (nul == std::string::npos) break;
    out.push_back('\0');
    start = nul + 1;
  }
  // The repaired copy may also hold a secret, so it is wiped too.
  OPENSSL_cleanse(valid.data(), valid.size());
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

std::optional<std::string> to_nfc(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  GCharPtr normal(g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFC));
  if (!normal) return std::nullopt;
  return take(std::move(normal));
}

std::string to_upper(std::string_view text) { return map_valid(text, g_utf8_strup); }

std::string to_lower(std::string_view text) { return map_valid(text, g_utf8_strdown); }

std::string_view trim_white_space(std::string_view text) {
  // Stepping by characters only makes sense on valid UTF-8, so invalid text comes back whole.
  if (!is_valid_utf8(text)) return text;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (begin < end) {
    // Steps back to the start of the last character before end. Null means there is none, so the
    // loop stops. For " é\t" the front loop skips the space and this loop drops the tab, leaving
    // "é".
    const char* last = g_utf8_find_prev_char(begin, end);
    if (last == nullptr || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace ostrel::vault
