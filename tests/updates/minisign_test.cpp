/*
 * Tests signature checking against files made by the real minisign tool through SigningKey:
 * `signer` is the release key and `stranger` a second key. key() reads the public key as the
 * program carries it, Base64 of the whole .pub file. verify_signature yields either the verified
 * trusted comment or an error whose text is one of the named constants, so each kind of change is
 * refused with its own reason. The package holds a zero byte, so handling that stopped at a NUL
 * would break verification.
 */
#include <gtest/gtest.h>

#include "signing.h"
#include "support/temp_dir.h"
#include "updates/minisign.h"

namespace ostrel::updates {
namespace {

using testing::base64;
using testing::SigningKey;

class MinisignTest : public ::testing::Test {
 protected:
  // On a read failure the expectation fails and an empty PublicKey is returned, so the test goes
  // on instead of throwing.
  PublicKey key() {
    auto read = read_public_key_base64(signer.public_key());
    EXPECT_TRUE(read) << read.error().text;
    return read.value_or(PublicKey{});
  }

  ostrel::testing::TempDir temp;
  SigningKey signer{temp.path(), "release"};
  SigningKey stranger{temp.path(), "stranger"};
  // The explicit length 25 keeps the embedded '\0' and the bytes after it; the C-string
  // constructor would stop at the zero.
  const std::string package = std::string("package bytes\0with a zero", 25);
};

TEST_F(MinisignTest, BothFormsOfTheToolVerify) {
  for (const bool legacy : {false, true}) {
    const std::string signature = signer.sign(package, legacy);
    // The second line starts with the Base64 of the algorithm tag, so its prefix shows which form
    // the tool wrote.
    EXPECT_TRUE(signature.find(legacy ? "\nRW" : "\nRU") != std::string::npos)
        << "the tool wrote another form than asked";
    const auto checked = verify_signature(package, signature, key());
    EXPECT_TRUE(checked) << (legacy ? "legacy: " : "pre-hashed: ") << checked.error().text;
  }
}

TEST_F(MinisignTest, EveryChangeIsRefusedWithItsReason) {
  const std::string signature = signer.sign(package, false, "timestamp:1\tfile:ostrel.deb");
  std::string tampered_package = package;
  // Flips the low bit of byte 3, one bit in the signed data.
  tampered_package[3] ^= 1;
  std::string tampered_comment = signature;
  // "ostrel.tgz" has the same 10 characters, so only the trusted comment's content changes and its
  // global signature must fail.
  tampered_comment.replace(tampered_comment.find("ostrel.deb"), 10, "ostrel.tgz");

  struct Case {
    const char* what;
    std::string data;
    std::string signature;
    const char* error;
  };
  // The cut case ends just before the trusted comment line, so the file lacks its last two lines.
  const Case cases[] = {
      {"a changed package", tampered_package, signature, kBadSignatureText},
      {"a longer package", package + "x", signature, kBadSignatureText},
      {"the legacy form, changed package", tampered_package, signer.sign(package, true),
       kBadSignatureText},
      {"another key", package, stranger.sign(package), kOtherKeyText},
      {"a changed trusted comment", package, tampered_comment, kBadTrustedCommentText},
      {"no signature", package, "", kUnreadableSignatureText},
      {"a cut signature", package, signature.substr(0, signature.rfind("trusted comment")),
       kUnreadableSignatureText},
  };
  for (const Case& c : cases) {
    const auto checked = verify_signature(c.data, c.signature, key());
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error().text, c.error) << c.what;
  }
}

TEST_F(MinisignTest, ASignatureWithAnotherKeysIdButThisKeysIdIsStillChecked) {
  // Another key's signature relabelled with this key's id must fail on the signature itself.
  std::string signature = stranger.sign(package);
  // The Base64 signature is the second line of the file; `line` is its first byte and `end` the
  // newline after it.
  const size_t line = signature.find('\n') + 1;
  const size_t end = signature.find('\n', line);
  auto raw = decode_base64(signature.substr(line, end - line)).value();
  const PublicKey own = key();
  // In the decoded signature the key id follows the 2-byte algorithm tag, so it is overwritten at
  // offset 2.
  std::copy(own.key_id.begin(), own.key_id.end(), raw.begin() + 2);
  signature.replace(line, end - line, encode_base64(raw));
  const auto checked = verify_signature(package, signature, key());
  ASSERT_FALSE(checked);
  // With the id matching, the refusal comes from the Ed25519 check itself, not from the key-id
  // comparison.
  EXPECT_EQ(checked.error().text, kBadSignatureText);
}

TEST_F(MinisignTest, TheManifestMayCarryTheSignatureAsTextOrBase64) {
  const std::string signature = signer.sign(package);
  // The manifest may hold the signature file as it is or as Base64; both give back the same file
  // text.
  EXPECT_EQ(signature_file_from(signature).value(), signature);
  EXPECT_EQ(signature_file_from(base64(signature)).value(), signature);
  EXPECT_EQ(signature_file_from("not base64!").error().text, kUnreadableSignatureText);
}

TEST_F(MinisignTest, OnlyAWholePublicKeyFileIsAKey) {
  const std::string file = testing::read_file(temp / "release.pub");
  EXPECT_EQ(signer.public_key().size(), 152u);
  EXPECT_TRUE(read_public_key(file));
  const std::string key_line = file.substr(file.find('\n') + 1);
  // Refused: nothing, the key line without its comment, the comment alone, a trailing extra line,
  // and a key line too short to hold a key.
  for (const std::string& bad :
       {std::string(), key_line, file.substr(0, file.find('\n') + 1), file + "extra line\n",
        std::string("untrusted comment: x\nRWQ=\n")}) {
    EXPECT_FALSE(read_public_key(bad)) << bad;
  }
  EXPECT_FALSE(read_public_key_base64(file)) << "the file itself is not its Base64";
}

}  // namespace
}  // namespace ostrel::updates
