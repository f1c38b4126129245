// Text encodings of bytes: standard Base64 (RFC 4648 section 4), as in the Safe's keys record
// and in signatures, URL-safe Base64 without padding (section 5) for encrypted names, and the
// lenient Base32 reader (section 6 alphabet) for typed recovery keys.
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

using Bytes = std::vector<unsigned char>;

// Strict: padding to a multiple of four characters, "=" only at the end, no other
// characters, and zero bits after the last byte. Nothing when any of that fails.
std::optional<Bytes> decode_base64(std::string_view text);
std::string encode_base64(std::span<const unsigned char> bytes);

// "-" and "_" instead of "+" and "/", no padding. The reader tolerates trailing "="
// characters and refuses everything outside the alphabet.
std::string encode_base64url(std::span<const unsigned char> bytes);
std::optional<Bytes> decode_base64url(std::string_view text);

// Reads `text` (already upper-cased) into `out`: each of A-Z and 2-7 adds five bits,
// every other character is skipped, every eight gathered bits form the next byte and
// bits left over at the end are dropped. Returns how many bytes the text holds;
// bytes beyond out.size() are counted but not stored.
std::size_t read_base32(std::string_view text, std::span<unsigned char> out);

}  // namespace ostrel
