// Keys and signatures made by the real minisign tool for the update tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/codec.h"
#include "support/files.h"
#include "updates/run_program.h"

namespace ostrel::updates::testing {

using ostrel::testing::read_file;
using ostrel::testing::write_file;

inline std::string base64(const std::string& bytes) {
  return encode_base64({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

// Runs a program that must succeed; the test fails otherwise.
inline void run_ok(const std::vector<std::string>& argv) {
  auto ran = run_program(argv);
  ASSERT_TRUE(ran) << ran.error().text;
  ASSERT_EQ(ran->code, 0) << argv.at(0) << ": " << ran->last_error_line;
}

// A key pair made with `minisign -G` in `dir` (no password).
class SigningKey {
 public:
  SigningKey(std::filesystem::path dir, const std::string& name) : dir_(std::move(dir)) {
    public_file_ = dir_ / (name + ".pub");
    secret_file_ = dir_ / (name + ".key");
    run_ok({"minisign", "-G", "-W", "-p", public_file_.string(), "-s", secret_file_.string()});
  }

  // As the program carries it: Base64 of the public key file.
  std::string public_key() const { return base64(read_file(public_file_)); }

  // The signature file's text for `bytes`; `legacy` signs the file itself ("Ed") instead of
  // its BLAKE2b-512 digest ("ED").
  std::string sign(const std::string& bytes, bool legacy = false,
                   const std::string& trusted_comment = "") const {
    const auto file = dir_ / "to-sign";
    write_file(file, bytes);
    std::vector<std::string> argv{
        "minisign", "-S",          "-s", secret_file_.string(),
        "-m",       file.string(), "-x", (dir_ / "to-sign.minisig").string()};
    if (legacy) argv.push_back("-l");
    if (!trusted_comment.empty()) {
      argv.push_back("-t");
      argv.push_back(trusted_comment);
    }
    run_ok(argv);
    return read_file(dir_ / "to-sign.minisig");
  }

  // As a release's manifest carries it: Base64 of the signature file.
  std::string manifest_signature(const std::string& bytes) const { return base64(sign(bytes)); }

 private:
  std::filesystem::path dir_;
  std::filesystem::path public_file_;
  std::filesystem::path secret_file_;
};

}  // namespace ostrel::updates::testing
