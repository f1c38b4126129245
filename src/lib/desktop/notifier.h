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
  // `app` is registered and outlives the notifier, which outlives its main loop. `told` is what
  // an earlier run had told (NoticeWatch::told); `keep_told` gets it again whenever it changes.
  // `wanted` is asked before notices are shown (the user's setting, a window out of sight);
  // `open_tab` gets a clicked notice's tab. All three on the GTK thread.
  Notifier(GApplication* app, const Json& told, std::function<void(const Json&)> keep_told,
           std::function<bool()> wanted, std::function<void(const std::string& tab)> open_tab);
  ~Notifier() override;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // "status" and "backup" events. Any thread.
  void emit(std::string_view event, const Json& payload) override;
  // A pass's report. Any thread.
  void report(const engine::PassReport& report);
  // Shows the notices if they are wanted now. GTK thread.
  void show(const std::vector<Notice>& notices);

 private:
  // Keeps what is now told, then shows the notices. GTK thread.
  void tell(const std::vector<Notice>& notices);

  GApplication* const app_;
  const std::function<void(const Json&)> keep_told_;
  const std::function<bool()> wanted_;
  const std::function<void(const std::string&)> open_tab_;
  NoticeWatch watch_;  // GTK thread only
  Json told_;          // GTK thread only: what keep_told_ last got
};

}  // namespace ostrel::lib::desktop
