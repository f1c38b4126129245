/*
 * Opens local paths and addresses with the desktop's default handlers through GIO; a path is first
 * turned into a file URI, then launched like any other address.
 */
#include <gio/gio.h>

#include "platform/glib_ptr.h"
#include "platform/opener.h"

namespace ostrel::platform {

Result<void> GioOpener::open_path(const std::string& path) {
  GErrorOut error;
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
  if (!uri) return fail(error.message());
  return open_uri(uri.get());
}

Result<void> GioOpener::open_uri(const std::string& uri) {
  GErrorOut error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) {
    return fail(error.message());
  }
  return {};
}

}  // namespace ostrel::platform
