// libcurl handles for HttpClient: one-time library set-up and a pool of reusable easy handles.
//
// A libcurl easy handle keeps its connections alive after a transfer, so handing idle handles
// from one request to the next reuses connections across every copy of an HttpClient. Each
// handle serves one transfer at a time: libcurl does not support one connection cache shared
// by concurrent threads, so only the name-lookup and TLS-session caches are shared (with locks).
#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "base/c_handle.h"
#include "base/result.h"

namespace ostrel::api::detail {

using EasyHandle = CHandle<CURL, curl_easy_cleanup>;
using HeaderList = CHandle<curl_slist, curl_slist_free_all>;

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  // An easy handle on loan; goes back to the pool when destroyed.
  class Lease {
   public:
    Lease(std::shared_ptr<ConnectionPool> pool, EasyHandle handle) noexcept
        : pool_(std::move(pool)), handle_(std::move(handle)) {}
    ~Lease() { pool_->give_back(std::move(handle_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    CURL* get() const noexcept { return handle_.get(); }

   private:
    std::shared_ptr<ConnectionPool> pool_;
    EasyHandle handle_;
  };

  // Fails with "HTTP-клиент" when libcurl or its TLS layer cannot be set up.
  static Result<std::shared_ptr<ConnectionPool>> create();
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A handle with every option reset, joined to the shared caches. Any thread may call.
  Result<Lease> acquire();

 private:
  ConnectionPool() = default;
  void give_back(EasyHandle handle) noexcept;

  static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* pool) noexcept;
  static void unlock_share(CURL*, curl_lock_data data, void* pool) noexcept;

  // Enough for the threads that talk to the service at once (the most transfers in flight, 16,
  // and two more); more idle handles are closed. Fewer would make every transfer beyond them
  // open a new connection. A pool keeps no more than it ever had in use at once.
  static constexpr std::size_t kMaxIdleHandles = 18;

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
  std::mutex idle_mutex_;
  std::vector<EasyHandle> idle_;  // guarded by idle_mutex_
};

}  // namespace ostrel::api::detail
