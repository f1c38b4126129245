// The ApiClient of the signed-in device, as the application's shared state holds it.
//
// Callers take a clone and work with it after the lock is released, so no request runs under
// the lock; sign-out alone holds it across its calls (with_lock). Safe for concurrent use from
// any thread.
#pragma once

#include <mutex>
#include <optional>

#include "api/api_client.h"
#include "base/result.h"

namespace ostrel::api {

class CurrentClient {
 public:
  CurrentClient() = default;
  CurrentClient(const CurrentClient&) = delete;
  CurrentClient& operator=(const CurrentClient&) = delete;

  void set(ApiClient client) {
    std::lock_guard lock(mutex_);
    client_ = std::move(client);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    client_.reset();
  }
  bool signed_in() const {
    std::lock_guard lock(mutex_);
    return client_.has_value();
  }

  // A clone sharing the held client's connections; "Требуется вход" when nobody is signed in.
  // A clone stays usable after clear().
  Result<ApiClient> clone() const {
    std::lock_guard lock(mutex_);
    if (!client_) return fail("Требуется вход");
    return *client_;
  }

  // Runs f(std::optional<ApiClient>&) with the lock held for its whole run, network calls
  // included; for sign-out only, so that no other caller sees the client half signed out.
  template <class F>
  decltype(auto) with_lock(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(client_);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<ApiClient> client_;  // guarded by mutex_
};

}  // namespace ostrel::api
