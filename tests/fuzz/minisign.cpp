// minisign public keys and signature files from outside, and signatures checked with one fixed
// key (its pair made for these seeds only), so the fuzzer reaches the Ed25519 checks.
// Input: a signature file (or key file), a NUL byte, then the signed data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/codec.h"
#include "fuzz_check.h"
#include "updates/minisign.h"

namespace {

using namespace ostrel::updates;

constexpr std::string_view kFixedKey =
    "untrusted comment: minisign public key 8E307B8A79BF7C08\n"
    "RWQIfL95inswjuU2v+d5PdXF4D6O58BaeMXsebrPqPwkmCTEn2IZlh6q\n";

bool one_of_the_texts(const std::string& text) {
  for (const char* known :
       {kUnreadableSignatureText, kOtherKeyText, kBadSignatureText, kBadTrustedCommentText}) {
    if (text == known) return true;
  }
  return false;
}

bool same_key(const PublicKey& a, const PublicKey& b) {
  return a.key_id == b.key_id && a.key == b.key;
}

void check_verification(std::string_view data, std::string_view signature_file,
                        const PublicKey& key) {
  auto verified = verify_signature(data, signature_file, key);
  if (!verified) {
    FUZZ_CHECK(one_of_the_texts(verified.error().text));
    return;
  }
  // A good signature vouches for these very bytes and no others.
  std::string other(data);
  if (other.empty())
    other.push_back('x');
  else
    other.back() = static_cast<char>(other.back() ^ 1);
  auto tampered = verify_signature(other, signature_file, key);
  FUZZ_CHECK(!tampered && tampered.error().text == kBadSignatureText);
  FUZZ_CHECK(signature_file.find("trusted comment: " + *verified) != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static const PublicKey fixed = *read_public_key(kFixedKey);
  const std::string_view input(reinterpret_cast<const char*>(bytes), size);
  const std::string_view file = input.substr(0, input.find('\0'));
  const std::string_view data =
      file.size() < input.size() ? input.substr(file.size() + 1) : std::string_view();

  // A key reads the same whether carried as it is or in Base64.
  auto key = read_public_key(file);
  const auto as_bytes = std::span(reinterpret_cast<const unsigned char*>(file.data()), file.size());
  auto key_from_base64 = read_public_key_base64(ostrel::encode_base64(as_bytes));
  FUZZ_CHECK(key.has_value() == key_from_base64.has_value());
  if (key) FUZZ_CHECK(same_key(*key, *key_from_base64));
  read_public_key_base64(file);

  check_verification(data, file, fixed);
  if (auto carried = signature_file_from(file)) check_verification(data, *carried, fixed);
  return 0;
}
