/*
 * Runs the thread's default GLib main context until SIGINT, SIGTERM or quit(). Both signals go
 * through GLib's Unix signal sources, whose handlers quit the loop and stay installed until the
 * destructor removes them.
 */
#include "platform/signal_loop.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>

#include "base/c_handle.h"

namespace ostrel::platform {

struct SignalLoop::Loop {
  CHandle<GMainLoop, g_main_loop_unref> loop{g_main_loop_new(nullptr, FALSE)};
  guint sources[2] = {0, 0};
};

namespace {

// The idle source is dropped after one quit; the destroy notify given in quit() then releases the
// extra loop reference.
gboolean quit_loop(gpointer loop) noexcept {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

SignalLoop::SignalLoop() : loop_(std::make_unique<Loop>()) {
  const int signals[] = {SIGINT, SIGTERM};
  for (int i = 0; i < 2; ++i) {
    loop_->sources[i] = g_unix_signal_add(
        signals[i],
        +[](gpointer loop) noexcept -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          // The source stays installed, so each later signal quits the loop again.
          return G_SOURCE_CONTINUE;
        },
        loop_->loop.get());
  }
}

SignalLoop::~SignalLoop() {
  for (guint source : loop_->sources) {
    if (source != 0) g_source_remove(source);
  }
}

void SignalLoop::run() { g_main_loop_run(loop_->loop.get()); }

void SignalLoop::quit() {
  // Through the context rather than at once, so that a quit before run() is not lost.
  g_idle_add_full(G_PRIORITY_DEFAULT, quit_loop, g_main_loop_ref(loop_->loop.get()),
                  [](gpointer loop) noexcept { g_main_loop_unref(static_cast<GMainLoop*>(loop)); });
}

}  // namespace ostrel::platform
