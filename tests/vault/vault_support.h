// Helpers of the vault tests: hex, fixtures, a replayed random source and an
// in-memory run of the file writer and reader.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/codec.h"
#include "vault/file_format.h"
#include "vault/key.h"
#include "vault/random.h"

namespace ostrel::vault::testing {

inline Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline Key key_from_hex(const std::string& hex) {
  const Bytes bytes = from_hex(hex);
  EXPECT_EQ(bytes.size(), Key::kSize);
  Key key;
  std::copy_n(bytes.begin(), std::min(bytes.size(), Key::kSize), key.data());
  return key;
}

inline nlohmann::json fixture(const std::string& name) {
  std::ifstream in(std::string(VAULT_FIXTURES) + "/" + name);
  EXPECT_TRUE(in) << name;
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

// Hands out the given byte strings in order, each to a request of exactly its size.
class ReplayedRandom final : public RandomSource {
 public:
  explicit ReplayedRandom(std::vector<Bytes> draws) : draws_(draws.begin(), draws.end()) {}
  Result<void> fill(std::span<unsigned char> out) override {
    EXPECT_FALSE(draws_.empty());
    if (draws_.empty()) return fail("no more replayed bytes");
    EXPECT_EQ(draws_.front().size(), out.size());
    std::copy_n(draws_.front().begin(), std::min(out.size(), draws_.front().size()), out.begin());
    draws_.pop_front();
    return {};
  }
  bool used_up() const { return draws_.empty(); }

 private:
  std::deque<Bytes> draws_;
};

class FailingRandom final : public RandomSource {
 public:
  Result<void> fill(std::span<unsigned char>) override { return fail(kRandomFailedText); }
};

// Byte i is i % 251, as in the fixtures.
inline Bytes plain_content(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(i % 251);
  return out;
}

// The writer over memory.
inline Result<Bytes> encrypt(const Key& master, const Bytes& plain,
                             RandomSource& random = system_random()) {
  Bytes out;
  std::size_t at = 0;
  TRY(encrypt_file(
      master, plain.size(),
      [&](std::span<unsigned char> piece) -> Result<void> {
        if (at + piece.size() > plain.size()) return fail("source too short");
        std::copy_n(plain.begin() + static_cast<std::ptrdiff_t>(at), piece.size(), piece.begin());
        at += piece.size();
        return {};
      },
      [&](std::span<const unsigned char> bytes) -> Result<void> {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return {};
      },
      random));
  return out;
}

// The reader over memory, fed in pieces of `piece` bytes, for a given stored size.
inline Result<Bytes> decrypt(const Key& master, const Bytes& stored, std::int64_t stored_size,
                             std::size_t piece = 65'537) {
  Bytes plain;
  FileDecryptor reader(master, stored_size, [&](std::span<const unsigned char> bytes) {
    plain.insert(plain.end(), bytes.begin(), bytes.end());
    return Result<void>{};
  });
  for (std::size_t at = 0; at < stored.size(); at += piece) {
    TRY(reader.feed(std::span(stored).subspan(at, std::min(piece, stored.size() - at))));
  }
  TRY(reader.finish());
  return plain;
}

inline Result<Bytes> decrypt(const Key& master, const Bytes& stored) {
  return decrypt(master, stored, static_cast<std::int64_t>(stored.size()));
}

}  // namespace ostrel::vault::testing
