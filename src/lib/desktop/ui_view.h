// The web view that shows the UI.
//
// It has a web context of its own: storage (the tab the UI remembers) in the data
// directory, the UI's files served from memory under the UI scheme with the content
// policy, no navigation away from the UI, the message handler for the command channel.
// WebDriver may drive it only when `automation` is set. GTK thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace ostrel::lib::desktop {

struct UiViewOptions {
  std::string data_dir;
  bool automation = false;
};

// A new view (a floating reference, as GTK widgets are) that has started loading the UI.
WebKitWebView* create_ui_view(const UiViewOptions& options);

}  // namespace ostrel::lib::desktop
