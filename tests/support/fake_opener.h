// An opener that records what it was asked to open, and can refuse.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/opener.h"

namespace ostrel::testing {

class FakeOpener final : public platform::Opener {
 public:
  // While set, every call fails with this text.
  void fail_with(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

  Result<void> open_path(const std::string& path) override { return open("path:" + path); }
  Result<void> open_uri(const std::string& uri) override { return open("uri:" + uri); }

 private:
  Result<void> open(std::string what) {
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    opened_.push_back(std::move(what));
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<std::string> opened_;     // guarded by mutex_
  std::optional<std::string> failure_;  // guarded by mutex_
};

}  // namespace ostrel::testing
