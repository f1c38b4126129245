// The native file dialog the UI opens to pick a folder or files.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "base/json.h"

namespace ostrel::lib::desktop {

struct DialogRequest {
  bool directory = false;  // folders rather than files
  bool multiple = false;
  std::string title;
};

// Shows the dialog over `parent` without blocking and calls `done` on the GTK thread
// with a path (one pick), a list of paths (`multiple`) or null (cancelled). GTK thread.
void open_file_dialog(GtkWindow* parent, const DialogRequest& request,
                      std::function<void(Json)> done);

}  // namespace ostrel::lib::desktop
