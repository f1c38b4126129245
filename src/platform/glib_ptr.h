// Owning pointers for GLib memory and objects, and GError at the boundary.
#pragma once

#include <string>

#include <glib-object.h>
#include <glib.h>

#include "base/c_handle.h"

namespace ostrel::platform {

using GCharPtr = CHandle<gchar, g_free>;
template <class T>
using GObjectPtr = CHandle<T, g_object_unref>;
using GErrorPtr = CHandle<GError, g_error_free>;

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
