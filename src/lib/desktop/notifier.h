// Desktop notifications for a user whose window is hidden: the records and pass reports go in
// (any thread), NoticeWatch decides what is news, and each notice goes to the desktop's
// notification service through the application. A click on one opens the window at its tab.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "engine/pass_report.h"
#include "lib/desktop/notices.h"
#include "platform/event_sink.h"

namespace ostrel::lib::desktop {

class Notifier final : public platform::EventSink {
 public:
  // `app` is registered and outlives the notifier, which outlives its main loop. `enabled` is
  // asked before each notice is shown; `open_tab` gets a clicked notice's tab. Both on the
  // GTK thread.
  Notifier(GApplication* app, std::function<bool()> enabled,
           std::function<void(const std::string& tab)> open_tab);
  ~Notifier() override;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // "status" and "backup" events. Any thread.
  void emit(std::string_view event, const Json& payload) override;
  // A pass's report. Any thread.
  void report(const engine::PassReport& report);
  // Shows the notices if notifications are on. GTK thread.
  void show(const std::vector<Notice>& notices);

 private:
  GApplication* const app_;
  const std::function<bool()> enabled_;
  const std::function<void(const std::string&)> open_tab_;
  NoticeWatch watch_;  // GTK thread only
};

}  // namespace ostrel::lib::desktop
