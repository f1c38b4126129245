// The vault against vectors made by fixtures/make_fixtures.py with Python's
// `cryptography` package, independently of this code.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "vault/file_format.h"
#include "vault/names.h"
#include "vault/unlock.h"
#include "vault_support.h"

namespace ostrel::vault {
namespace {

using namespace testing;

// Hashes with OpenSSL's one-shot EVP_Digest and writes each byte as two lower-case hex digits,
// high nibble first, the form the fixtures store. If the digest fails, length stays 0 and the
// empty result matches no reference.
std::string sha256_hex(const Bytes& data) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// A failed unlock turns into empty bytes, so the comparison with the master key fails instead of
// reading a missing value.
Bytes key_bytes(const Result<Key>& key) {
  if (!key) return {};
  return Bytes(key->bytes().begin(), key->bytes().end());
}

// Unlocking must give the same key for the composed and decomposed spellings, so the phrase is
// brought to one Unicode form before key derivation; it is neither trimmed nor folded to lower
// case.
TEST(VaultKnownAnswer, ThePhraseUnwrapsTheMasterKeyWhetherTypedComposedOrDecomposed) {
  const auto vectors = fixture("keys.json");
  const auto keys = vectors["keys"].get<VaultKeys>();
  const Bytes master = from_hex(vectors["master_key"]);
  const std::string phrase = vectors["phrase"];
  // The same phrase typed with base letters and combining marks: Е + U+0308, и + U+0306,
  // е + U+0308.
  const std::string decomposed = "\u0415\u0308жик в тумане, \u0438\u0306од и ме\u0308д";
  // If both spellings were the same bytes, the decomposed check would prove nothing.
  ASSERT_NE(phrase, decomposed);

  EXPECT_EQ(key_bytes(unlock_with_phrase(keys, phrase)), master);
  EXPECT_EQ(key_bytes(unlock_with_phrase(keys, decomposed)), master);
  EXPECT_EQ(unlock_with_phrase(keys, phrase + " ").error().text, kWrongPhraseText)
      << "the phrase is not trimmed";
  EXPECT_EQ(unlock_with_phrase(keys, "ёжик в тумане, йод и мёд").error().text, kWrongPhraseText);
}

TEST(VaultKnownAnswer, TheRecoveryKeyUnwrapsTheMasterKeyHoweverItIsTyped) {
  const auto vectors = fixture("keys.json");
  const auto keys = vectors["keys"].get<VaultKeys>();
  const Bytes master = from_hex(vectors["master_key"]);
  const std::string shown = vectors["recovery_key"];
  std::string typed;  // lower case, groups split by " - " and a stray space
  // Each dash becomes " - " and every letter goes lower case, so "AB-CD" turns into "ab - cd", and
  // a space is added after; the key must still unlock.
  for (char c : shown) {
    if (c == '-') {
      typed += " - ";
    } else {
      typed.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  typed += " ";

  EXPECT_EQ(key_bytes(unlock_with_recovery_key(keys, shown)), master);
  EXPECT_EQ(key_bytes(unlock_with_recovery_key(keys, typed)), master);
  std::string changed = shown;
  // Swapping between A and B always changes the first character, whatever it was.
  changed[0] = changed[0] == 'A' ? 'B' : 'A';
  EXPECT_EQ(unlock_with_recovery_key(keys, changed).error().text, kWrongRecoveryKeyText);
  // The phrase does not open the recovery path, nor the recovery key the phrase path.
  EXPECT_EQ(unlock_with_recovery_key(keys, vectors["phrase"].get<std::string>()).error().text,
            kWrongRecoveryKeyText);
  EXPECT_EQ(unlock_with_phrase(keys, shown).error().text, kWrongPhraseText);
}

TEST(VaultKnownAnswer, NamesDecryptAndEncryptToTheReferenceText) {
  const auto vectors = fixture("name.json");
  const Key master = key_from_hex(vectors["master_key"]);
  const std::string name = vectors["name"];
  const std::string stored = vectors["stored"];

  EXPECT_EQ(decrypt_name(master, stored), name);
  // Trailing padding is accepted as well as the unpadded form.
  EXPECT_EQ(decrypt_name(master, stored + "="), name);
  EXPECT_EQ(decrypt_name(master, stored + "=="), name);

  // The fixture's nonce is the only draw; used_up() shows the writer asked for exactly one draw of
  // that size.
  ReplayedRandom nonce({from_hex(vectors["nonce"])});
  EXPECT_EQ(encrypt_name(master, name, nonce), stored);
  EXPECT_TRUE(nonce.used_up());
}

TEST(VaultKnownAnswer, FilesOfZeroOneMebibyteAndOneMoreByte) {
  const auto vectors = fixture("files.json");
  const Key master = key_from_hex(vectors["master_key"]);
  for (const auto& vector : vectors["files"]) {
    const std::size_t size = vector["plain_size"];
    SCOPED_TRACE(size);
    const Bytes plain = plain_content(size);
    // The writer must ask for the file key, the key nonce and the prefix in this order and with
    // these sizes, or ReplayedRandom flags a mismatch.
    ReplayedRandom random(
        {from_hex(vector["file_key"]), from_hex(vector["key_nonce"]), from_hex(vector["prefix"])});

    // The writer gives exactly the reference bytes...
    auto stored = encrypt(master, plain, random);
    ASSERT_TRUE(stored) << stored.error().text;
    EXPECT_TRUE(random.used_up());
    EXPECT_EQ(stored->size(), vector["stored_size"].get<std::size_t>());
    // The size formula has to agree with what the writer actually produced.
    EXPECT_EQ(stored_size(size), stored->size());
    EXPECT_EQ(sha256_hex(*stored), vector["stored_sha256"]);

    // ...so reading them back, in pieces of any size, reads the reference file.
    for (std::size_t piece : {std::size_t{4093}, std::size_t{1} << 21}) {
      auto read = decrypt(master, *stored, static_cast<std::int64_t>(stored->size()), piece);
      ASSERT_TRUE(read) << read.error().text;
      EXPECT_EQ(*read, plain);
    }
    EXPECT_EQ(plain_size(static_cast<std::int64_t>(stored->size())),
              static_cast<std::int64_t>(size));
  }
}

TEST(VaultKnownAnswer, TheReferenceEmptyFileReadsAsEmpty) {
  const auto vectors = fixture("files.json");
  const Key master = key_from_hex(vectors["master_key"]);
  const Bytes stored = from_hex(vectors["files"][0]["stored"]);
  // An empty file is a 72-byte header plus one 16-byte tag.
  ASSERT_EQ(stored.size(), 88u);
  // Pieces of one byte, an odd size, exactly the header and the whole file; each split must give
  // the same empty result.
  for (std::size_t piece : {1u, 7u, 72u, 88u}) {
    auto read = decrypt(master, stored, 88, piece);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_TRUE(read->empty());
  }
}

}  // namespace
}  // namespace ostrel::vault
