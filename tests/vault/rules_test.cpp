// The vault's rules at their edges: sizes, names, unlocking, encodings, and every
// failure of the file reader.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/codec.h"
#include "vault/file_format.h"
#include "vault/names.h"
#include "vault/unicode.h"
#include "vault/unlock.h"
#include "vault_support.h"

namespace ostrel::vault {
namespace {

using namespace testing;

// The plain size of a full chunk, as the size cases show.
constexpr std::uint64_t kMiB = 1'048'576;

// A failure of the system source is flagged but the key is still returned.
Key random_key() {
  Key key;
  EXPECT_TRUE(system_random().fill(std::span(key.data(), Key::kSize)));
  return key;
}

// Used to check that moving and wiping zero the key.
bool is_zero(const Key& key) {
  return std::all_of(key.bytes().begin(), key.bytes().end(),
                     [](unsigned char b) { return b == 0; });
}

// Stored size is plain + 72 + 16 per chunk, with at least one chunk and a new one only past each
// full MiB: 1 MiB + 1 is 1,048,577 + 72 + 2 × 16 = 1,048,681.
TEST(VaultSizes, StoredAndPlainSizesAtTheChunkEdges) {
  struct Case {
    std::uint64_t plain;
    std::uint64_t stored;
    std::uint64_t chunks;
  };
  // An exact multiple of the chunk size gets no extra empty chunk: 2 MiB is two chunks, one more
  // byte makes three.
  const Case cases[] = {
      {0, 88, 1},
      {1, 89, 1},
      {kMiB - 1, kMiB + 87, 1},
      {kMiB, 1'048'664, 1},
      {kMiB + 1, 1'048'681, 2},
      {2 * kMiB, 2 * kMiB + 72 + 32, 2},
      {2 * kMiB + 1, 2 * kMiB + 1 + 72 + 48, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(stored_size(c.plain), c.stored);
    EXPECT_EQ(plain_size(static_cast<std::int64_t>(c.stored)), static_cast<std::int64_t>(c.plain));
    EXPECT_EQ(chunk_count(static_cast<std::int64_t>(c.stored)), c.chunks);
  }
}

// Sizes up to the header give no chunks and no plain bytes, and a chunk shorter than its tag gives
// no plain bytes. One byte past a full first chunk is a second, too-short chunk: 1,048,665 − 72 −
// 2 × 16 = kMiB − 15.
TEST(VaultSizes, StoredSizesNoWriterMakes) {
  struct Case {
    std::int64_t stored;
    std::int64_t plain;
    std::uint64_t chunks;
  };
  const Case cases[] = {
      {-5, 0, 0},
      {0, 0, 0},
      {71, 0, 0},
      {72, 0, 0},
      {80, 0, 1},  // a chunk too short to hold its tag
      {1'048'664 + 1, static_cast<std::int64_t>(kMiB) - 15, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(plain_size(c.stored), c.plain);
    EXPECT_EQ(chunk_count(c.stored), c.chunks);
  }
}

TEST(VaultNames, TheCheckAcceptsAndRefuses) {
  const std::string cyrillic_160(80, '\0');
  // Eighty two-byte letters make 160 bytes, the longest accepted name; one more byte is refused,
  // so the limit counts bytes, not letters.
  std::string name_160;
  for (int i = 0; i < 80; ++i) name_160 += "ж";  // two bytes each
  ASSERT_EQ(name_160.size(), 160u);
  const std::string name_161 = name_160 + "a";

  struct Case {
    std::string name;
    std::string refusal;  // empty: accepted
  };
  // Surrounding spaces, dot-only names other than "." and "..", and leading dots pass; names that
  // are empty, only whitespace, including U+3000 and U+00A0, or that contain separators, NUL or
  // invalid UTF-8 are refused.
  const Case cases[] = {
      {"Отчёт.txt", ""},
      {name_160, ""},
      {" a ", ""},
      {"...", ""},
      {".hidden", ""},
      {name_161, "Имя «" + name_161 + "» слишком длинное для «Сейфа»"},
      {"", kBadNameText},
      {"   ", kBadNameText},
      {"\t\u3000\u00a0", kBadNameText},
      {"a/b", kBadNameText},
      {"/", kBadNameText},
      {"a\\b", kBadNameText},
      {".", kBadNameText},
      {"..", kBadNameText},
      {std::string("a\0b", 3), kBadNameText},
      {"bad \xff byte", kBadNameText},
      {name_161 + "/", kBadNameText},  // the slash is reported before the length
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the length refusal quotes the name; every other refusal shares one text.
    auto checked = check_name(c.name);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << checked.error().text;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text, c.refusal);
    }
  }
}

// A fresh nonce per call makes two encryptions of one name differ, and the output holds none of
// "+", "/" or "=".
TEST(VaultNames, EncryptingTwiceDiffersAndOnlyTheRightKeyDecrypts) {
  const Key master = random_key();
  const Key other = random_key();
  const auto first = encrypt_name(master, "Договор.pdf");
  const auto second = encrypt_name(master, "Договор.pdf");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->find_first_of("+/="), std::string::npos);
  EXPECT_EQ(decrypt_name(master, *first), "Договор.pdf");
  EXPECT_EQ(decrypt_name(master, *second), "Договор.pdf");
  EXPECT_EQ(decrypt_name(other, *first), std::nullopt);

  // The longest name fits the disk's limit for a stored name.
  std::string longest(kMaxNameBytes, 'x');
  // The longest allowed name encodes to 251 characters.
  EXPECT_EQ(encrypt_name(master, longest)->size(), 251u);

  // A name that is not UTF-8 still encrypts, but decryption refuses it.
  const auto not_utf8 = encrypt_name(master, "\xff\xfe");
  EXPECT_EQ(decrypt_name(master, *not_utf8), std::nullopt);
  // The empty name round-trips, although check_name refuses it.
  const auto empty = encrypt_name(master, "");
  EXPECT_EQ(decrypt_name(master, *empty), "");
  // Too short, non-Base64 and standard-alphabet strings all decrypt to nothing rather than failing
  // loudly.
  for (const char* broken :
       {"", "abc", "short", "!!!!", "not base64 at all ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~",
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA+/"}) {
    EXPECT_EQ(decrypt_name(master, broken), std::nullopt) << broken;
  }
}

// Both the name writer and the file writer stop on the source's failure and pass its text on.
TEST(VaultRandom, AFailingSourceAbortsWithItsText) {
  FailingRandom failing;
  const Key master = random_key();
  EXPECT_EQ(encrypt_name(master, "a", failing).error().text, "случайные байты");
  EXPECT_EQ(encrypt(master, plain_content(10), failing).error().text, "случайные байты");
}

// clone copies the bytes, moving zeroes the source, wipe zeroes the key, and neither touches the
// clone.
TEST(VaultKeyMaterial, WipedWhenMovedFromOrWiped) {
  Key key = random_key();
  ASSERT_FALSE(is_zero(key));
  Key copy = key.clone();
  EXPECT_TRUE(std::equal(copy.bytes().begin(), copy.bytes().end(), key.bytes().begin()));
  Key moved = std::move(key);
  EXPECT_TRUE(is_zero(key));  // NOLINT(bugprone-use-after-move): the point of the test
  EXPECT_FALSE(is_zero(moved));
  moved.wipe();
  EXPECT_TRUE(is_zero(moved));
  EXPECT_FALSE(is_zero(copy));
}

// Reads a fresh record each call, so a case's change never reaches the next case.
VaultKeys sample_keys() { return fixture("keys.json")["keys"].get<VaultKeys>(); }

// Each case changes one field of a good record; every one must end in the wrong-phrase text, with
// no separate error for a malformed field.
TEST(VaultUnlock, ABadRecordOrAWrongLengthNeverUnlocks) {
  const auto vectors = fixture("keys.json");
  const std::string phrase = vectors["phrase"];
  const std::string recovery = vectors["recovery_key"];
  struct Case {
    const char* what;
    void (*change)(VaultKeys&);
  };
  const Case phrase_cases[] = {
      {"zero iterations", [](VaultKeys& k) { k.iterations = 0; }},
      {"other iterations", [](VaultKeys& k) { k.iterations = 999; }},
      {"salt not Base64", [](VaultKeys& k) { k.salt = "Y0ea1poJCyWCd+yPum+ZQQ"; }},
      {"iv of 11 bytes", [](VaultKeys& k) { k.iv = encode_base64(Bytes(11, 1)); }},
      {"wrapped without its tag", [](VaultKeys& k) { k.wrapped = k.wrapped.substr(0, 44); }},
      {"wrapped of 33 bytes", [](VaultKeys& k) { k.wrapped = encode_base64(Bytes(49, 1)); }},
  };
  for (const auto& c : phrase_cases) {
    VaultKeys keys = sample_keys();
    c.change(keys);
    EXPECT_EQ(unlock_with_phrase(keys, phrase).error().text, kWrongPhraseText) << c.what;
  }
  // A phrase that is not UTF-8 is refused with the same text.
  EXPECT_EQ(unlock_with_phrase(sample_keys(), "\xff").error().text, kWrongPhraseText);

  // 51 characters read as 31 bytes, 54 as 33: refused before anything is decrypted.
  std::string letters;
  for (char c : recovery) {
    if (c != '-') letters.push_back(c);
  }
  // A correctly typed key has 52 letters once the dashes are dropped.
  ASSERT_EQ(letters.size(), 52u);
  for (const std::string& typed : {letters.substr(0, 51), letters + "AB", std::string()}) {
    EXPECT_EQ(unlock_with_recovery_key(sample_keys(), typed).error().text, kWrongRecoveryKeyText)
        << typed;
  }
  // The phrase path's iv put in the recovery path's place must not unlock.
  VaultKeys keys = sample_keys();
  keys.recovery_iv = keys.iv;
  EXPECT_EQ(unlock_with_recovery_key(keys, recovery).error().text, kWrongRecoveryKeyText);
}

// Iterations must be a whole number from 0 to 4294967295; negative, too large, fractional and
// string values throw, and so does a record without recovery_wrapped.
TEST(VaultUnlock, TheKeysRecordRefusesIntegersOutOfRange) {
  nlohmann::json record = fixture("keys.json")["keys"];
  for (const nlohmann::json& bad : {nlohmann::json(-1), nlohmann::json(4294967296LL),
                                    nlohmann::json(1.5), nlohmann::json("9")}) {
    nlohmann::json changed = record;
    changed["iterations"] = bad;
    EXPECT_THROW(changed.get<VaultKeys>(), std::exception) << bad;
  }
  record["iterations"] = 4294967295LL;
  EXPECT_EQ(record.get<VaultKeys>().iterations, 4294967295u);
  record.erase("recovery_wrapped");
  EXPECT_THROW(record.get<VaultKeys>(), std::exception);
}

TEST(VaultUnicode, UpperCaseTakesFullMappings) {
  EXPECT_EQ(to_upper("ſ ı ß"), "S I SS");  // full mappings reach ASCII letters too
}

// A two-chunk file (1 MiB + 1 byte) and what the reader makes of it after a change.
class VaultReader : public ::testing::Test {
 protected:
  // The first form takes a declared stored size; the second uses the size of the bytes.
  Result<Bytes> read(const Bytes& bytes, std::int64_t size) { return decrypt(master, bytes, size); }
  Result<Bytes> read(const Bytes& bytes) { return decrypt(master, bytes); }

  Key master = random_key();
  Bytes plain = plain_content(kMiB + 1);
  Bytes stored = encrypt(master, plain).value();
};

TEST_F(VaultReader, EveryFailureGivesItsText) {
  const std::string damaged = kDamagedText;
  const std::string not_safe = kNotSafeFileText;
  // Header 72, then a full chunk of 1 MiB and its 16-byte tag.
  const std::size_t first_chunk_end = 72 + kMiB + 16;

  // The first chunk is intact, but since it was not sealed as the last one, the file reads as
  // damaged.
  Bytes truncated(stored.begin(), stored.begin() + first_chunk_end);
  EXPECT_EQ(read(truncated).error().text, damaged) << "a full chunk not sealed as the last";

  Bytes other_magic = stored;
  // Changing byte 3 of the header makes the file not a vault file at all.
  other_magic[3] = '2';
  EXPECT_EQ(read(other_magic).error().text, not_safe);

  // Shorter than the header, with or without a declared size, and empty input are not vault files
  // either.
  EXPECT_EQ(read(Bytes(stored.begin(), stored.begin() + 71)).error().text, not_safe);
  EXPECT_EQ(read(Bytes(stored.begin(), stored.begin() + 71), 71).error().text, not_safe);
  EXPECT_EQ(read(Bytes{}).error().text, not_safe);

  EXPECT_EQ(decrypt(random_key(), stored).error().text, kOtherKeyText);

  Bytes flipped = stored;
  // A flipped bit in the second chunk's ciphertext and one in the first chunk's tag both read as
  // damage.
  flipped[first_chunk_end + 3] ^= 1;
  EXPECT_EQ(read(flipped).error().text, damaged);

  Bytes flipped_tag = stored;
  flipped_tag[first_chunk_end - 1] ^= 1;
  EXPECT_EQ(read(flipped_tag).error().text, damaged);

  // A header alone, or a stored size that leaves no room for a chunk: nothing was
  // authenticated as the end of the file.
  Bytes header(stored.begin(), stored.begin() + 72);
  EXPECT_EQ(read(header).error().text, damaged);
  EXPECT_EQ(read(stored, 72).error().text, damaged);
  EXPECT_EQ(read(Bytes(stored.begin(), stored.begin() + 80)).error().text, damaged);
}

TEST_F(VaultReader, ASourceThatStopsEarly) {
  const auto size = static_cast<std::int64_t>(stored.size());
  // With five bytes missing, the message gives the bytes received and the bytes expected.
  auto short_read = read(Bytes(stored.begin(), stored.end() - 5), size);
  EXPECT_EQ(short_read.error().text, "Файл скачался не полностью: получено " +
                                         std::to_string(stored.size() - 5) + " байт из " +
                                         std::to_string(stored.size()));

  const auto noop = [](std::span<const unsigned char>) { return Result<void>{}; };
  FileDecryptor broken(master, size, noop);
  // A feed that stops past the header puts the caller's reason after the partial-download text.
  ASSERT_TRUE(broken.feed(std::span(stored).first(1000)));
  EXPECT_EQ(broken.finish("Нет связи с сервером: обрыв").error().text,
            "Файл скачался не полностью: Нет связи с сервером: обрыв");

  // Stopping inside the header gives the not-a-vault-file text, and the reason is dropped.
  FileDecryptor in_header(master, size, noop);
  ASSERT_TRUE(in_header.feed(std::span(stored).first(40)));
  EXPECT_EQ(in_header.finish("обрыв").error().text, kNotSafeFileText);

  // Once every stored byte has been fed, finish succeeds and ignores the reason.
  FileDecryptor after_the_end(master, size, noop);
  ASSERT_TRUE(after_the_end.feed(stored));
  EXPECT_TRUE(after_the_end.finish("обрыв после конца"));
}

TEST_F(VaultReader, BytesBeyondTheStoredSizeAreNotRead) {
  Bytes longer = stored;
  longer.insert(longer.end(), 100, 0xAB);
  // Only the declared size is read; the 100 extra bytes are ignored.
  auto read_back = read(longer, static_cast<std::int64_t>(stored.size()));
  ASSERT_TRUE(read_back) << read_back.error().text;
  EXPECT_EQ(*read_back, plain);
}

// The writer fails on its first call, so the reader never writes the second chunk; finish repeats
// the same error.
TEST_F(VaultReader, AFailingWriterStopsTheReadWithItsText) {
  int writes = 0;
  FileDecryptor reader(master, static_cast<std::int64_t>(stored.size()),
                       [&](std::span<const unsigned char>) -> Result<void> {
                         ++writes;
                         return fail("No space left on device");
                       });
  EXPECT_EQ(reader.feed(stored).error().text, "No space left on device");
  EXPECT_EQ(reader.finish().error().text, "No space left on device");
  EXPECT_EQ(writes, 1);
}

TEST_F(VaultReader, AShortSourceFailsTheWriterWithTheSourcesText) {
  // A failing source ends encryption with the source's own text.
  const auto failed = encrypt_file(
      master, 10,
      [](std::span<unsigned char>) { return Result<void>(fail("Файл не прочитан: EIO")); },
      [](std::span<const unsigned char>) { return Result<void>{}; });
  EXPECT_EQ(failed.error().text, "Файл не прочитан: EIO");
}

}  // namespace
}  // namespace ostrel::vault
