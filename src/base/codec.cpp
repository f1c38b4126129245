/*
 * Standard and URL-safe Base64 through OpenSSL's block functions, and a Base32 reader. Standard
 * decoding accepts only the canonical form: its length is a multiple of four, with at most two
 * "=", and re-encoding the result must give back the same text. The URL-safe pair strips and
 * restores padding around the standard encoder and decoder, mapping "-" and "_".
 */
#include "base/codec.h"

#include <openssl/evp.h>

namespace ostrel {
namespace {

bool is_base64_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Standard Base64 whose length is a multiple of four, with at most two "=" at the end
// and alphabet letters everywhere else (EVP_DecodeBlock alone would also accept
// surrounding white space).
bool well_formed_base64(std::string_view text) {
  // Empty text passes and decodes to no bytes. Padding is counted to two at most, so "Q===" fails
  // on its third "=".
  if (text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (!is_base64_letter(text[i])) return false;
  }
  return true;
}

}  // namespace

std::string encode_base64(std::span<const unsigned char> bytes) {
  // Four characters for every three bytes or part of three: 5 bytes give 8.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // One block at a time keeps the length within an int for any input.
  constexpr std::size_t kBlock = 3 * 1024;
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
    const std::size_t piece = std::min(kBlock, bytes.size() - at);
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()) + written, bytes.data() + at,
                        static_cast<int>(piece)));
  }
  out.resize(written);
  return out;
}

std::optional<Bytes> decode_base64(std::string_view text) {
  if (!well_formed_base64(text)) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes: "QQ==" reports 3, and removing the 2 "=" leaves
  // 1 byte.
  Bytes out(text.size() / 4 * 3 + 1);
  const int decoded =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  if (decoded < 0) return std::nullopt;
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
  out.resize(static_cast<std::size_t>(decoded) - padding);
  // Non-zero bits after the last byte (or a misplaced "=") change the canonical form.
  if (encode_base64(out) != text) return std::nullopt;
  return out;
}

std::string encode_base64url(std::span<const unsigned char> bytes) {
  std::string text = encode_base64(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

std::optional<Bytes> decode_base64url(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One character holds only 6 bits, never a whole byte. Two characters give 1 byte and three give
  // 2.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string standard;
  standard.reserve(text.size() + 3);
  for (char c : text) {
    if (c == '-') {
      standard.push_back('+');
    } else if (c == '_') {
      standard.push_back('/');
    } else if (c == '+' || c == '/' || !is_base64_letter(c)) {
      return std::nullopt;
    } else {
      standard.push_back(c);
    }
  }
  // For example, 6 characters get 2 "=" to reach 8.
  const std::size_t padding = (4 - standard.size() % 4) % 4;
  standard.append(padding, '=');
  Bytes out(standard.size() / 4 * 3 + 1);
  const int decoded =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(standard.data()),
                      static_cast<int>(standard.size()));
  if (decoded < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(decoded) - padding);
  return out;
}

// Only "A"–"Z" (0–25) and "2"–"7" (26–31) are read; anything else, such as lower case, "=" or
// spaces, is skipped. The count keeps going past `out`, so a caller can see that its buffer was
// too small. For example, 8 letters give 40 bits, which is 5 bytes; leftover bits under 8 are
// dropped.
std::size_t read_base32(std::string_view text, std::span<unsigned char> out) {
  std::size_t count = 0;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    unsigned value = 0;
    if (c >= 'A' && c <= 'Z') {
      value = static_cast<unsigned>(c - 'A');
    } else if (c >= '2' && c <= '7') {
      value = static_cast<unsigned>(c - '2') + 26;
    } else {
      continue;
    }
    buffer = (buffer << 5) | value;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      if (count < out.size()) out[count] = static_cast<unsigned char>(buffer >> bits);
      ++count;
      // Only the bits not yet written are kept, so the buffer never holds more than 12 bits.
      buffer &= (1u << bits) - 1;
    }
  }
  return count;
}

}  // namespace ostrel
