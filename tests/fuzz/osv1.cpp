// The Safe's stored files (OSV1) decrypted with a fixed key, so the fuzzer gets past the header.
// Input, first byte even: a stored file as the disk may send it (the byte also picks the stored
// size announced and the size of the pieces it arrives in). First byte odd: a file encrypted
// here from a plain size, then altered: see Altered below.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "vault/file_format.h"
#include "vault_fixed_key.h"

namespace {

using namespace ostrel;
using namespace ostrel::vault;

struct Outcome {
  std::optional<std::string> failure;
  std::vector<unsigned char> plain;
  bool operator==(const Outcome&) const = default;
};

Outcome decrypt(std::span<const unsigned char> stream, std::int64_t stored_size, size_t piece) {
  Outcome outcome;
  FileDecryptor decryptor(fixed_master_key(), stored_size, [&](std::span<const unsigned char> b) {
    outcome.plain.insert(outcome.plain.end(), b.begin(), b.end());
    return Result<void>{};
  });
  Result<void> result;
  for (size_t at = 0; at < stream.size() && result; at += piece) {
    result = decryptor.feed(stream.subspan(at, std::min(piece, stream.size() - at)));
  }
  if (result) result = decryptor.finish();
  if (!result) outcome.failure = result.error().text;
  return outcome;
}

bool one_of_the_texts(const std::string& text) {
  const std::string incomplete(kIncompleteText);
  return text == kNotSafeFileText || text == kOtherKeyText || text == kDamagedText ||
         text.starts_with(incomplete.substr(0, incomplete.find("{}")));
}

unsigned char plain_byte(size_t i) { return static_cast<unsigned char>(i % 251); }

// Byte 1-2: a plain size up to 4 KiB (little-endian). Byte 3: with bit 0 set and, of bits 4-7,
// bit 4 alone, one or (bit 1) two chunks and a few bytes instead, around the chunk boundary
// given by byte 4 (large files are slow: the fuzzer picks them now and then); bits 2-3 announce
// the true stored size, one less or one more, or send one byte beyond it. Then groups of four:
// an offset (three bytes) into the stored file and a mask to flip its byte with.
void encrypt_and_alter(std::span<const unsigned char> recipe) {
  auto at = [&](size_t i) -> size_t { return i < recipe.size() ? recipe[i] : 0; };
  size_t plain_size = (at(1) | at(2) << 8) % 4097;
  const size_t flags = at(3);
  if ((flags & 0xF1) == 0x11) {
    plain_size = kChunkPlainSize * (1 + (flags >> 1 & 1)) + at(4) % 5 - 2;
  }

  CountingRandom random;
  std::vector<unsigned char> stored;
  size_t produced = 0;
  auto sealed = encrypt_file(
      fixed_master_key(), plain_size,
      [&](std::span<unsigned char> out) {
        for (unsigned char& byte : out) byte = plain_byte(produced++);
        return Result<void>{};
      },
      [&](std::span<const unsigned char> bytes) {
        stored.insert(stored.end(), bytes.begin(), bytes.end());
        return Result<void>{};
      },
      random);
  FUZZ_CHECK(sealed && stored.size() == stored_size(plain_size));
  const std::vector<unsigned char> original = stored;

  std::int64_t announced = static_cast<std::int64_t>(stored.size());
  switch (flags >> 2 & 3) {
    case 1:
      --announced;
      break;
    case 2:
      ++announced;
      break;
    case 3:
      stored.push_back(0x5a);
      break;
  }
  for (size_t i = 5; i + 4 <= recipe.size(); i += 4) {
    const size_t offset = (at(i) | at(i + 1) << 8 | at(i + 2) << 16) % stored.size();
    stored[offset] ^= recipe[i + 3];
  }
  const bool untouched = announced == static_cast<std::int64_t>(original.size()) &&
                         std::equal(original.begin(), original.end(), stored.begin());

  // Pieces of a byte or a few for small files; larger ones for large files.
  const size_t piece = plain_size < kChunkPlainSize ? 1 + at(4) % 64 : 4096 + at(4) * 997;
  const Outcome outcome = decrypt(stored, announced, piece);
  if (untouched) {
    FUZZ_CHECK(!outcome.failure);
  } else {
    FUZZ_CHECK(outcome.failure && one_of_the_texts(*outcome.failure));
  }
  if (!outcome.failure) {
    FUZZ_CHECK(outcome.plain.size() == plain_size);
    bool same = true;
    for (size_t i = 0; i < plain_size; ++i) same = same && outcome.plain[i] == plain_byte(i);
    FUZZ_CHECK(same);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const unsigned char> input(data, size);
  if (data[0] & 1) {
    encrypt_and_alter(input);
    return 0;
  }
  const auto stream = input.subspan(1);
  const std::int64_t announced = static_cast<std::int64_t>(stream.size()) + data[0] % 5 - 2;
  const Outcome whole = decrypt(stream, announced, std::max<size_t>(stream.size(), 1));
  // However the bytes arrive, the outcome is the same.
  FUZZ_CHECK(decrypt(stream, announced, 1 + (data[0] >> 3)) == whole);
  if (whole.failure) {
    FUZZ_CHECK(one_of_the_texts(*whole.failure));
  } else {
    FUZZ_CHECK(static_cast<std::int64_t>(whole.plain.size()) == plain_size(announced));
  }
  return 0;
}
