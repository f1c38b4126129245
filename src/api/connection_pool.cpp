#include "api/connection_pool.h"

#include <mutex>

namespace ostrel::api::detail {
namespace {

constexpr const char* kClientFailure = "HTTP-клиент";

// libcurl's global set-up (TLS included) must run once before any handle exists.
bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    ready = info != nullptr && (info->features & CURL_VERSION_SSL) != 0;
  });
  return ready;
}

}  // namespace

Result<std::shared_ptr<ConnectionPool>> ConnectionPool::create() {
  if (!curl_ready()) return fail(kClientFailure);
  std::shared_ptr<ConnectionPool> pool(new ConnectionPool());
  pool->share_ = curl_share_init();
  if (pool->share_ == nullptr) return fail(kClientFailure);
  CURLSH* share = pool->share_;
  const bool configured =
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &ConnectionPool::lock_share) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ConnectionPool::unlock_share) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_USERDATA, pool.get()) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!configured) return fail(kClientFailure);
  return pool;
}

ConnectionPool::~ConnectionPool() {
  // Handles attached to the share must go first, or the share refuses to close.
  idle_.clear();
  if (share_ != nullptr) curl_share_cleanup(share_);
}

Result<ConnectionPool::Lease> ConnectionPool::acquire() {
  EasyHandle handle;
  {
    std::lock_guard lock(idle_mutex_);
    if (!idle_.empty()) {
      handle = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!handle) {
    handle.reset(curl_easy_init());
    if (!handle || curl_easy_setopt(handle.get(), CURLOPT_SHARE, share_) != CURLE_OK) {
      return fail(kClientFailure);
    }
  }
  return tl::expected<Lease, Error>(tl::in_place, shared_from_this(), std::move(handle));
}

void ConnectionPool::give_back(EasyHandle handle) noexcept {
  if (!handle) return;
  // Drops the finished request's options (and its pointers into caller memory); live
  // connections and the share stay with the handle.
  curl_easy_reset(handle.get());
  try {
    std::lock_guard lock(idle_mutex_);
    if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(handle));
  } catch (...) {
    // Closing the handle instead of keeping it loses nothing but a warm connection.
  }
}

void ConnectionPool::lock_share(CURL*, curl_lock_data data, curl_lock_access, void* pool) noexcept {
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) {
    static_cast<ConnectionPool*>(pool)->share_locks_[data].lock();
  }
}

void ConnectionPool::unlock_share(CURL*, curl_lock_data data, void* pool) noexcept {
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) {
    static_cast<ConnectionPool*>(pool)->share_locks_[data].unlock();
  }
}

}  // namespace ostrel::api::detail
