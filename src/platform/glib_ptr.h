// Owning pointers for GLib memory and objects, and GError at the boundary.
#pragma once

#include <memory>
#include <string>

#include <glib-object.h>
#include <glib.h>

namespace ostrel::platform {

struct GFreeDeleter {
  void operator()(void* p) const noexcept { g_free(p); }
};
struct GObjectDeleter {
  void operator()(void* p) const noexcept { g_object_unref(p); }
};
struct GErrorDeleter {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};

using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Hands a GError** to a GLib call and owns what it leaves behind:
//   GErrorOut error; g_file_trash(file, nullptr, error.out());
class GErrorOut {
 public:
  GError** out() noexcept { return &raw_; }
  ~GErrorOut() {
    if (raw_ != nullptr) g_error_free(raw_);
  }
  GErrorOut() = default;
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;

  explicit operator bool() const noexcept { return raw_ != nullptr; }
  const GError* get() const noexcept { return raw_; }
  std::string message() const { return raw_ != nullptr ? raw_->message : std::string(); }

 private:
  GError* raw_ = nullptr;
};

}  // namespace ostrel::platform
