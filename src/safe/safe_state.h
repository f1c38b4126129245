// The Safe state: the open Safe's key material, or nothing while the Safe is closed.
//
// Key bytes live only in SafeKey, which overwrites them with zeros when it is
// closed or destroyed. Safe for concurrent use from any thread; the lock is held
// only to open, read or close.
#pragma once

#include <openssl/crypto.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace ostrel::safe {

// The 32-byte master key; never copied, wiped on close and destruction.
class SafeKey {
 public:
  static constexpr size_t kSize = 32;

  explicit SafeKey(const std::array<unsigned char, kSize>& bytes) : bytes_(bytes) {}
  SafeKey(SafeKey&& other) noexcept : bytes_(other.bytes_) { other.close(); }
  SafeKey& operator=(SafeKey&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.close();
    }
    return *this;
  }
  SafeKey(const SafeKey&) = delete;
  SafeKey& operator=(const SafeKey&) = delete;
  ~SafeKey() { close(); }

  const std::array<unsigned char, kSize>& bytes() const noexcept { return bytes_; }

  // Overwrites the key with zeros.
  void close() noexcept { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

 private:
  std::array<unsigned char, kSize> bytes_;
};

// An unlocked Safe.
struct OpenSafe {
  SafeKey key;
  std::int64_t root_id = 0;
  std::chrono::steady_clock::time_point last_use;
};

class SafeState {
 public:
  SafeState() = default;
  SafeState(const SafeState&) = delete;
  SafeState& operator=(const SafeState&) = delete;

  // Replaces any Safe opened before (whose key is wiped).
  void open(OpenSafe safe) {
    std::lock_guard lock(mutex_);
    close_locked();
    open_.emplace(std::move(safe));
  }

  // Wipes the key and forgets the open Safe; a closed Safe stays closed.
  void close() {
    std::lock_guard lock(mutex_);
    close_locked();
  }

  bool is_open() const {
    std::lock_guard lock(mutex_);
    return open_.has_value();
  }

 private:
  void close_locked() {
    if (!open_) return;
    open_->key.close();
    open_.reset();
  }

  mutable std::mutex mutex_;
  std::optional<OpenSafe> open_;  // guarded by mutex_
};

}  // namespace ostrel::safe
