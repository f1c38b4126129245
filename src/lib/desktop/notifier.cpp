/*
 * Connects NoticeWatch to the application's desktop notifications. Records and reports arrive on
 * any thread and are posted to the GTK thread, where the watch decides what is news. Status and
 * backup results go through tell, which saves the watch's told() state whenever it changed; pass
 * reports go straight to show. An "open-tab" action registered on the application carries a
 * clicked notice's tab back to open_tab.
 */
#include "lib/desktop/notifier.h"

#include "lib/desktop/main_thread.h"
#include "platform/glib_ptr.h"

namespace ostrel::lib::desktop {
namespace {

constexpr const char* kOpenTabAction = "open-tab";

}  // namespace

Notifier::Notifier(GApplication* app, const Json& told, std::function<void(const Json&)> keep_told,
                   std::function<bool()> wanted,
                   std::function<void(const std::string& tab)> open_tab)
    : app_(app),
      keep_told_(std::move(keep_told)),
      wanted_(std::move(wanted)),
      open_tab_(std::move(open_tab)),
      watch_(told),
      told_(watch_.told()) {
  platform::GObjectPtr<GSimpleAction> action(
      g_simple_action_new(kOpenTabAction, G_VARIANT_TYPE_STRING));
  g_signal_connect(action.get(), "activate",
                   G_CALLBACK(+[](GSimpleAction*, GVariant* tab, gpointer self) noexcept {
                     // The target is the string set for each notice in show, so a notice with no
                     // tab arrives here as "".
                     static_cast<Notifier*>(self)->open_tab_(g_variant_get_string(tab, nullptr));
                   }),
                   this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action.get()));
}

Notifier::~Notifier() { g_action_map_remove_action(G_ACTION_MAP(app_), kOpenTabAction); }

void Notifier::emit(std::string_view event, const Json& payload) {
  if (event == "status") {
    // The payload is copied into the task because the caller's Json need not live until the task
    // runs on the GTK thread.
    post_to_main([this, payload] { tell(watch_.status(payload)); });
  } else if (event == "backup") {
    post_to_main([this, payload] { tell(watch_.backup(payload)); });
  }
}

void Notifier::report(const engine::PassReport& report) {
  if (report.empty()) return;
  // Pass reports change nothing that is kept, so they skip tell and go straight to show.
  post_to_main([this, report] { show(NoticeWatch::pass(report)); });
}

void Notifier::tell(const std::vector<Notice>& notices) {
  Json told = watch_.told();
  // Compared with what keep_told_ last got, so an unchanged state is not saved again after every
  // record.
  if (told != told_) {
    told_ = std::move(told);
    keep_told_(told_);
  }
  show(notices);
}

void Notifier::show(const std::vector<Notice>& notices) {
  // When not wanted, the notices are dropped, not queued; what counts as told is still kept by
  // tell.
  if (notices.empty() || !wanted_()) return;
  for (const Notice& notice : notices) {
    platform::GObjectPtr<GNotification> shown(g_notification_new(notice.title.c_str()));
    if (!notice.body.empty()) {
      g_notification_set_body(shown.get(), notification_body(notice.body).c_str());
    }
    platform::GObjectPtr<GIcon> icon(g_themed_icon_new("ru.ostrel.desktop"));
    g_notification_set_icon(shown.get(), icon.get());
    const std::string action = std::string("app.") + kOpenTabAction;
    g_notification_set_default_action_and_target(shown.get(), action.c_str(), "s",
                                                 notice.tab.c_str());
    g_application_send_notification(app_, notice.id.c_str(), shown.get());
  }
}

}  // namespace ostrel::lib::desktop
