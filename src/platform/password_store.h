// The desktop password store that keeps the device token.
#pragma once

#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace ostrel::platform {

struct PasswordStoreError {
  enum class Kind {
    Unreachable,  // no session bus, no Secret Service, or nothing answered in time
    Refused,      // the store answered and refused (locked collection, bad object, ...)
  };
  Kind kind;
  std::string text;  // the store's own words; never contains the secret

  static PasswordStoreError unreachable(std::string text) {
    return {Kind::Unreachable, std::move(text)};
  }
  static PasswordStoreError refused(std::string text) { return {Kind::Refused, std::move(text)}; }
};

template <class T>
using StoreResult = tl::expected<T, PasswordStoreError>;

// The accounts of the program's secrets, each an entry of its own under service "Ostrel".
inline constexpr const char* kDeviceTokenAccount = "device-token";
inline constexpr const char* kProxyPasswordAccount = "proxy-password";

// One secret: the entry named by service "Ostrel" and one account.
class PasswordStore {
 public:
  virtual ~PasswordStore() = default;
  // Creates or replaces the entry.
  virtual StoreResult<void> write(const std::string& secret) = 0;
  // The secret, or nullopt when there is no entry.
  virtual StoreResult<std::optional<std::string>> read() = 0;
  // Removes the entry; removing a missing entry succeeds.
  virtual StoreResult<void> remove() = 0;
};

// The freedesktop.org Secret Service over the session bus (libsecret). Every call
// gives up after `timeout_ms` so that a bus where nothing answers cannot hang the
// caller; that counts as unreachable. Safe to call from any thread.
class SecretServiceStore final : public PasswordStore {
 public:
  explicit SecretServiceStore(std::string account = kDeviceTokenAccount, int timeout_ms = 5000)
      : account_(std::move(account)), timeout_ms_(timeout_ms) {}
  StoreResult<void> write(const std::string& secret) override;
  StoreResult<std::optional<std::string>> read() override;
  StoreResult<void> remove() override;

 private:
  std::string account_;
  int timeout_ms_;
};

}  // namespace ostrel::platform
