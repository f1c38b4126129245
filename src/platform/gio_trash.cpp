/*
 * Moves a path into the desktop trash through GIO, returning GLib's own error message when the
 * move fails.
 */
#include <gio/gio.h>

#include "platform/glib_ptr.h"
#include "platform/trash.h"

namespace ostrel::platform {

Result<void> GioTrash::trash(const std::string& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GErrorOut error;
  if (!g_file_trash(file.get(), nullptr, error.out())) return fail(error.message());
  return {};
}

}  // namespace ostrel::platform
