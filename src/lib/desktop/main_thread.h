// Handing work to the GTK thread (the thread that runs GLib's default main context).
#pragma once

#include <glib.h>

#include <functional>
#include <memory>

namespace ostrel::lib::desktop {

// Runs `task` on the GTK thread at its next turn, never at once, in the order posted.
// Safe from any thread. A task still waiting when the main loop has ended never runs.
inline void post_to_main(std::function<void()> task) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) noexcept -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace ostrel::lib::desktop
