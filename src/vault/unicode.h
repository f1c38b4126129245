// The Unicode rules the Safe applies to typed secrets and to names (GLib's full
// mappings). Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::vault {

bool is_valid_utf8(std::string_view text);

// NFC of valid UTF-8; nothing for invalid UTF-8. GLib's scratch copy is wiped, since
// the text may be a secret.
std::optional<std::string> to_nfc(std::string_view text);

// Full upper- and lower-casing ("ß" becomes "SS"). Invalid UTF-8 is first made valid
// with U+FFFD in place of the bad bytes.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// `text` without Unicode white space (spaces, tabs, line breaks, no-break and other
// wide spaces) at both ends. Valid UTF-8 only; other text comes back unchanged.
std::string_view trim_white_space(std::string_view text);

}  // namespace ostrel::vault
