// Names inside the Safe: the stored (encrypted) form as the disk sends it, decrypted with a
// fixed key, and the check every plain name passes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "fuzz_check.h"
#include "vault/names.h"
#include "vault/unicode.h"
#include "vault_fixed_key.h"

using namespace ostrel::vault;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Key master = fixed_master_key();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CountingRandom random;

  if (auto name = decrypt_name(master, input)) {
    FUZZ_CHECK(is_valid_utf8(*name));
    auto again = encrypt_name(master, *name, random);
    FUZZ_CHECK(again && decrypt_name(master, *again) == name);
  }

  auto checked = check_name(input);
  if (!checked) {
    FUZZ_CHECK(checked.error().text == kBadNameText || input.size() > kMaxNameBytes);
    return 0;
  }
  FUZZ_CHECK(is_valid_utf8(input) && ostrel::to_valid_utf8(input) == input);
  FUZZ_CHECK(input.size() <= kMaxNameBytes && !trim_white_space(input).empty());
  FUZZ_CHECK(input.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos);
  FUZZ_CHECK(input != "." && input != "..");
  auto stored = encrypt_name(master, input, random);
  FUZZ_CHECK(stored && decrypt_name(master, *stored) == input);
  return 0;
}
