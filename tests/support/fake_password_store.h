// A password store in memory, with switches for the two ways a real one fails.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/password_store.h"

namespace ostrel::testing {

class FakePasswordStore final : public platform::PasswordStore {
 public:
  // While set, every call fails with this error.
  void fail_with(std::optional<platform::PasswordStoreError> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
  }
  std::optional<std::string> secret() const {
    std::lock_guard lock(mutex_);
    return secret_;
  }
  void set_secret(std::optional<std::string> secret) {
    std::lock_guard lock(mutex_);
    secret_ = std::move(secret);
  }

  platform::StoreResult<void> write(const std::string& secret) override {
    std::lock_guard lock(mutex_);
    if (failure_) return tl::unexpected(*failure_);
    secret_ = secret;
    return {};
  }
  platform::StoreResult<std::optional<std::string>> read() override {
    std::lock_guard lock(mutex_);
    if (failure_) return tl::unexpected(*failure_);
    return secret_;
  }
  platform::StoreResult<void> remove() override {
    std::lock_guard lock(mutex_);
    if (failure_) return tl::unexpected(*failure_);
    secret_.reset();
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> secret_;                    // guarded by mutex_
  std::optional<platform::PasswordStoreError> failure_;  // guarded by mutex_
};

}  // namespace ostrel::testing
