// The one window: label "main", title "Ostrel", 440 × 680 (at least 380 × 560),
// centred, the desktop's own frame. Closing it only hides it. GTK thread.
#pragma once

#include <gtk/gtk.h>

namespace ostrel::lib::desktop {

// A new window of `app` holding `content`, not shown yet. Also makes the application
// icon every window's default icon.
GtkWindow* create_main_window(GtkApplication* app, GtkWidget* content);

// Un-minimises, shows and focuses the window, in that order.
void bring_back(GtkWindow* window);

}  // namespace ostrel::lib::desktop
