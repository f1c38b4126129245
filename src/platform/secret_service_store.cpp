/*
 * Keeps one secret per account in the Secret Service through libsecret's blocking calls, matched
 * by the attributes service and account under one schema. Each call builds a CancelAfter whose
 * watchdog thread cancels that call's GCancellable once the timeout passes, so a silent bus ends
 * the call instead of blocking it. Failures go through classify, which separates transport and
 * bus-activation errors (unreachable) from everything else (refused).
 */
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/glib_ptr.h"
#include "platform/password_store.h"

namespace ostrel::platform {
namespace {

const SecretSchema* token_schema() {
  // SECRET_SCHEMA_DONT_MATCH_NAME lets lookups match on the two attributes alone rather than the
  // schema name; the nullptr entry ends the attribute list.
  static const SecretSchema schema = {"ru.ostrel.desktop.DeviceToken",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

constexpr const char* kService = "Ostrel";

// Cancels its GCancellable when `timeout_ms` pass before it is destroyed.
class CancelAfter {
 public:
  explicit CancelAfter(int timeout_ms) : cancellable_(g_cancellable_new()) {
    // The watchdog waits until done_ is set or the timeout passes, and only a timeout cancels.
    // Example: with timeout_ms 5000, a call that returns after 200 ms wakes the thread at 200 ms
    // with done_ true, so nothing is cancelled.
    watchdog_ = std::thread([this, timeout_ms] {
      std::unique_lock lock(mutex_);
      if (!done_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [this] { return done_; })) {
        g_cancellable_cancel(cancellable_.get());
      }
    });
  }
  // done_ is set under the lock before the notify, so the watchdog either sees it in its predicate
  // or is woken. join then waits for the thread, which uses this object's members, before they are
  // destroyed.
  ~CancelAfter() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    watchdog_.join();
  }
  CancelAfter(const CancelAfter&) = delete;
  CancelAfter& operator=(const CancelAfter&) = delete;

  GCancellable* get() const { return cancellable_.get(); }

 private:
  GObjectPtr<GCancellable> cancellable_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;  // guarded by mutex_
  std::thread watchdog_;
};

// Transport failures mean no store is reachable; anything the store itself says is
// a refusal.
PasswordStoreError classify(const GError* error) {
  // G_IO_ERROR covers transport failures, including the watchdog's cancellation, so a timeout
  // counts as unreachable.
  std::string text = error->message != nullptr ? error->message : "";
  if (error->domain == G_IO_ERROR) return PasswordStoreError::unreachable(std::move(text));
  if (error->domain == G_DBUS_ERROR) {
    // These bus errors mean no Secret Service answered or none could be started; any other D-Bus
    // code is the service's own answer.
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_NO_NETWORK:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return PasswordStoreError::unreachable(std::move(text));
      default:
        break;
    }
  }
  return PasswordStoreError::refused(std::move(text));
}

}  // namespace

StoreResult<void> SecretServiceStore::write(const std::string& secret) {
  CancelAfter cancel(timeout_ms_);
  GErrorOut error;
  bool ok = secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, "Ostrel",
                                       secret.c_str(), cancel.get(), error.out(), "service",
                                       kService, "account", account_.c_str(), nullptr);
  if (!ok) {
    // A false result with no GError still counts as a refusal, with a text of its own.
    if (error) return tl::unexpected(classify(error.get()));
    return tl::unexpected(PasswordStoreError::refused("the store did not save the entry"));
  }
  return {};
}

StoreResult<std::optional<std::string>> SecretServiceStore::read() {
  CancelAfter cancel(timeout_ms_);
  GErrorOut error;
  gchar* found = secret_password_lookup_sync(token_schema(), cancel.get(), error.out(), "service",
                                             kService, "account", account_.c_str(), nullptr);
  // The error is checked before the result, so a failed lookup never reads as a missing entry;
  // with no error, nullptr means there is no entry.
  if (error) return tl::unexpected(classify(error.get()));
  if (found == nullptr) return std::optional<std::string>();
  std::string secret(found);
  secret_password_free(found);
  return std::optional<std::string>(std::move(secret));
}

StoreResult<void> SecretServiceStore::remove() {
  CancelAfter cancel(timeout_ms_);
  GErrorOut error;
  secret_password_clear_sync(token_schema(), cancel.get(), error.out(), "service", kService,
                             "account", account_.c_str(), nullptr);
  // Only a GError counts as failure, because the boolean result is not checked, so clearing
  // nothing succeeds.
  if (error) return tl::unexpected(classify(error.get()));
  return {};
}

}  // namespace ostrel::platform
