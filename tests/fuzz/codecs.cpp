// The Safe's text encodings on any text: strict Base64, URL-safe Base64 and the lenient Base32
// reader of typed recovery keys.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.h"
#include "fuzz_check.h"

namespace {

using namespace ostrel;

// RFC 4648 Base32 without padding, for the round trip through the reader.
std::string encode_base32(std::span<const unsigned char> bytes) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kAlphabet[(buffer >> bits) & 31]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

bool is_base32_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::span<const unsigned char> bytes(data, size);

  // Strict Base64: only the canonical text of some bytes is read, and bytes come back as they were.
  if (auto decoded = decode_base64(text)) FUZZ_CHECK(encode_base64(*decoded) == text);
  const std::string encoded = encode_base64(bytes);
  FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
  auto back = decode_base64(encoded);
  FUZZ_CHECK(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()));

  // URL-safe: lenient about the last bits and trailing "=", exact for what it writes.
  if (auto decoded = decode_base64url(text)) {
    std::string_view letters = text.substr(0, text.find_last_not_of('=') + 1);
    FUZZ_CHECK(decoded->size() == letters.size() * 6 / 8);
    const std::string again = encode_base64url(*decoded);
    FUZZ_CHECK(again.find('=') == std::string::npos && decode_base64url(again) == decoded);
  }
  const std::string url = encode_base64url(bytes);
  auto url_back = decode_base64url(url);
  FUZZ_CHECK(url_back &&
             std::equal(url_back->begin(), url_back->end(), bytes.begin(), bytes.end()));

  // Base32: five bits per letter, whatever else the text holds; a short buffer gets a prefix.
  size_t letters = 0;
  for (char c : text) letters += is_base32_letter(c) ? 1 : 0;
  std::vector<unsigned char> full(size);
  const size_t count = read_base32(text, full);
  FUZZ_CHECK(count == letters * 5 / 8);
  std::vector<unsigned char> part(size == 0 ? 0 : data[0] % (size + 1));
  FUZZ_CHECK(read_base32(text, part) == count);
  FUZZ_CHECK(std::equal(part.begin(),
                        part.begin() + static_cast<std::ptrdiff_t>(std::min(part.size(), count)),
                        full.begin()));
  std::vector<unsigned char> round(size);
  FUZZ_CHECK(read_base32(encode_base32(bytes), round) == size &&
             round == std::vector(bytes.begin(), bytes.end()));
  return 0;
}
