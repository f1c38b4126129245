// The Safe's keys record: unwrapped here with OpenSSL the way the desktop client does.
#include <openssl/evp.h>

#include <regex>

#include "devdisk/fixture.h"

namespace ostrel::devdisk::testing {
namespace {

// EVP_DecodeBlock writes three bytes for every four characters, padding included, so the '=' count
// is trimmed afterwards: a final block ending in "==" yields 3 bytes, cut to 1.
std::string base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  // A negative count means the text was not valid base64; the empty result then makes the later
  // size checks fail.
  if (n < 0) return {};
  std::size_t pad = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// Lenient reader: upper case, every other character skipped.
std::string base32_decode(const std::string& text) {
  // The RFC 4648 base32 alphabet; a character's index is its 5-bit value.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    auto pos = alphabet.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (pos == std::string::npos) continue;
    // Bits shifted out of the top of the unsigned buffer are never read again, because only its
    // low `bits` bits are used.
    buffer = (buffer << 5) | static_cast<unsigned>(pos);
    bits += 5;
    if (bits >= 8) {
      // The oldest 8 of the waiting bits form the next byte; a 52-character recovery key gives 260
      // bits, that is 32 bytes with 4 bits left over and dropped.
      out.push_back(static_cast<char>((buffer >> (bits - 8)) & 0xff));
      bits -= 8;
    }
  }
  return out;
}

// AES-256-GCM open of ciphertext‖tag; empty on failure.
std::optional<std::string> open(const std::string& key, const std::string& iv,
                                const std::string& sealed) {
  // Shorter than the 16-byte tag cannot be a sealed value.
  if (sealed.size() < 16) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Everything before the trailing 16-byte tag is ciphertext, so a 48-byte wrapped key opens to 32
  // bytes.
  std::string plain(sealed.size() - 16, '\0');
  int len = 0;
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  // The && chain stops at the first failing step; the IV length is set before key and IV are
  // given, and the tag is set after the data and before the final call, which fails when the tag
  // does not match.
  bool ok =
      EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
      EVP_DecryptUpdate(ctx, out, &len, in, static_cast<int>(plain.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16,
                          const_cast<unsigned char*>(in + plain.size())) == 1 &&
      EVP_DecryptFinal_ex(ctx, out + len, &len) == 1;
  // Freed on every path, since the chain above never returns early.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return plain;
}

// Derives a 32-byte AES-256 key from the phrase with PBKDF2-HMAC-SHA256 over the given salt and
// iteration count.
std::string phrase_key(const std::string& phrase, const std::string& salt, int iterations) {
  std::string key(32, '\0');
  PKCS5_PBKDF2_HMAC(phrase.data(), static_cast<int>(phrase.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), iterations, EVP_sha256(), 32,
                    reinterpret_cast<unsigned char*>(key.data()));
  return key;
}

using DevdiskVaultTest = DiskTest;

TEST_F(DevdiskVaultTest, KeysUnwrapWithTheNfcPhraseAndWithTheRecoveryKey) {
  Http http(disk->url(), alice_token);
  auto before = http.get("/api/v1/vault");
  ASSERT_EQ(before.status, 200);
  // Before the Safe is switched on the keys record is JSON null.
  EXPECT_TRUE(before.json.is_null());

  // Switched on with "ё" typed as "е" and a combining diaeresis.
  const std::string decomposed = "е\xcc\x88лка в лесу";
  const std::string composed = "ёлка в лесу";
  // The phrase is given in decomposed form; the key opens below only with the composed form, so
  // the server must have normalized it before deriving.
  std::string recovery = disk->enable_vault(alice, decomposed).value();
  // Thirteen groups of four base32 characters joined by hyphens, that is 52 characters carrying 32
  // bytes.
  EXPECT_TRUE(std::regex_match(recovery, std::regex("([A-Z2-7]{4}-){12}[A-Z2-7]{4}"))) << recovery;

  auto keys = http.get("/api/v1/vault");
  ASSERT_EQ(keys.status, 200);
  for (const char* key : {"salt", "iv", "wrapped", "recovery_iv", "recovery_wrapped"}) {
    ASSERT_TRUE(keys.json[key].is_string()) << key;
  }
  // Tests run with 1000 PBKDF2 iterations, the count the derivation below has to use.
  EXPECT_EQ(keys.json["iterations"], 1000);
  std::string iv = base64_decode(keys.json["iv"]);
  EXPECT_EQ(iv.size(), 12u);
  std::string wrapped = base64_decode(keys.json["wrapped"]);
  // 32 bytes of wrapped key plus the 16-byte GCM tag.
  EXPECT_EQ(wrapped.size(), 48u);

  auto by_phrase = open(phrase_key(composed, base64_decode(keys.json["salt"]), 1000), iv, wrapped);
  ASSERT_TRUE(by_phrase);
  EXPECT_EQ(by_phrase->size(), 32u);
  // A phrase that differs by one character derives another key and fails the tag check.
  EXPECT_FALSE(
      open(phrase_key("ёлка в лесу!", base64_decode(keys.json["salt"]), 1000), iv, wrapped));

  // Typed in lower case with spaces instead of hyphens, the key still reads as 32 bytes.
  std::string typed = recovery;
  // Hyphens become spaces and letters lower case; the lenient reader skips the spaces and
  // upper-cases the rest.
  for (char& c : typed) c = c == '-' ? ' ' : static_cast<char>(std::tolower(c));
  std::string recovery_key = base32_decode(typed);
  ASSERT_EQ(recovery_key.size(), 32u);
  auto by_recovery = open(recovery_key, base64_decode(keys.json["recovery_iv"]),
                          base64_decode(keys.json["recovery_wrapped"]));
  ASSERT_TRUE(by_recovery);
  // Phrase and recovery key unwrap the same 32-byte key.
  EXPECT_EQ(*by_recovery, *by_phrase);

  // The Safe can be switched on once per account; a second time is refused with 409.
  EXPECT_EQ(disk->enable_vault(alice, "другая фраза").error().status, 409);
}

TEST_F(DevdiskVaultTest, SafeRootIsAFolderOfItsOwnTree) {
  ASSERT_TRUE(disk->enable_vault(alice, "фраза для сейфа"));
  Http http(disk->url(), alice_token);
  Id root = http.get("/api/v1/vault").json["root_id"].get<Id>();
  // The root id in the keys record is the same one the server keeps for the account.
  EXPECT_EQ(disk->vault_root(alice).value(), root);

  // The Safe is used through the ordinary node calls.
  auto made = http.post("/api/v1/folders", {{"name", "c2VjcmV0"}, {"parent_id", root}});
  // Making a folder answers 201, while uploads below answer 200.
  ASSERT_EQ(made.status, 201);
  auto up = upload(http, {{"name", "ZmlsZQ"}, {"size", 6}, {"parent_id", root}}, "cipher");
  ASSERT_EQ(up.status, 200) << up.body;
  auto again = upload(http, {{"name", "ZmlsZQ"}, {"size", 5}, {"parent_id", root}}, "again");
  // A second upload of the same name under the root becomes a new version of the same node.
  EXPECT_EQ(again.json["node"]["id"], up.json["node"]["id"]);
  auto listing = http.get("/api/v1/folders/" + std::to_string(root));
  ASSERT_EQ(listing.status, 200);
  // The root heads its own path, because it is the top folder of its own tree.
  EXPECT_EQ(listing.json["path"][0]["id"], root);
  EXPECT_EQ(listing.json["items"].size(), 2u);

  // Not in the personal feed; the top folder itself cannot be renamed or deleted.
  EXPECT_TRUE(changes(http, 0).json["items"].empty());
  EXPECT_EQ(http.patch("/api/v1/nodes/" + std::to_string(root), {{"name", "x"}}).status, 403);
  EXPECT_EQ(http.post("/api/v1/confirmations", {{"kind", "delete"}, {"node_ids", {root}}}).status,
            403);
  // Another account does not see it.
  make_account("bob@example.com");
  Http bob(disk->url(), login("bob@example.com"));
  // For another account the root is not found and its keys record is null.
  EXPECT_EQ(bob.get("/api/v1/folders/" + std::to_string(root)).status, 404);
  EXPECT_TRUE(bob.get("/api/v1/vault").json.is_null());
}

}  // namespace
}  // namespace ostrel::devdisk::testing
