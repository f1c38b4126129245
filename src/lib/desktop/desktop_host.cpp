#include "lib/desktop/desktop_host.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/program_version.h"
#include "lib/autostart_commands.h"
#include "lib/data_dir.h"
#include "lib/desktop/file_dialog.h"
#include "lib/desktop/main_thread.h"
#include "lib/desktop/main_window.h"
#include "lib/desktop/notifier.h"
#include "lib/desktop/page_channel.h"
#include "lib/desktop/tray.h"
#include "lib/desktop/tray_look.h"
#include "lib/desktop/ui_view.h"
#include "lib/host_core.h"
#include "platform/glib_ptr.h"
#include "store/settings_keys.h"

namespace ostrel::lib::desktop {
namespace {

constexpr const char* kNoDisplayText =
    "нет экрана: без окна Ostrel запускается командой ostrel --headless";
// How deep what the notices told is nested, as kept in state.db.
constexpr std::size_t kToldDepth = 4;
// The longest the window waits for the page's first screen before it shows anyway.
constexpr std::chrono::milliseconds kPageWait{3000};

// The records the tray shows, kept as the events bring them (any thread); the tray itself is
// changed on the GTK thread.
class TrayFeed final : public platform::EventSink {
 public:
  explicit TrayFeed(std::function<void()> changed) : changed_(std::move(changed)) {}

  void emit(std::string_view event, const Json& payload) override {
    {
      std::lock_guard lock(mutex_);
      if (event == "status") {
        status_ = payload;
      } else if (event == "backup") {
        backup_ = backup_alarm(payload);
      } else {
        return;
      }
    }
    changed_();
  }

  TrayLook look() const {
    std::lock_guard lock(mutex_);
    return tray_look(status_, backup_);
  }

 private:
  const std::function<void()> changed_;
  mutable std::mutex mutex_;
  Json status_ = Json::object();            // guarded by mutex_
  BackupAlarm backup_ = BackupAlarm::none;  // guarded by mutex_
};

class DesktopHost final : public WindowDoor {
 public:
  explicit DesktopHost(const DesktopOptions& options)
      : options_(options),
        app_(gtk_application_new(
            kAppId, options.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS)) {
    g_signal_connect_swapped(app_.get(), "startup",
                             G_CALLBACK(+[](DesktopHost* host) noexcept { host->start(); }), this);
    g_signal_connect_swapped(app_.get(), "activate",
                             G_CALLBACK(+[](DesktopHost* host) noexcept { host->show_window(); }),
                             this);
  }

  int run() {
    // From the start: a signal during start-up still ends the program the ordinary way.
    for (const int signal : {SIGINT, SIGTERM}) {
      g_unix_signal_add(
          signal,
          +[](gpointer host) noexcept -> gboolean {
            static_cast<DesktopHost*>(host)->quit();
            return G_SOURCE_CONTINUE;
          },
          this);
    }
    if (options_.background && runs_elsewhere()) return 0;
    const int status = g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
    stop();
    if (restart_) return report_failed_restart(core_->restart_into_update());
    return exit_code_ != 0 ? exit_code_ : status;
  }

 private:
  // Primary instance only: the window, then start-up, then the tray; the loop then
  // delivers the page's first messages.
  void start() {
    auto started = [&]() -> Result<void> {
      const std::string data_dir = TRY(resolve_data_dir());
      WebKitWebView* view = create_ui_view({data_dir, options_.automation});
      window_ = create_main_window(app_.get(), GTK_WIDGET(view));
      return start_core(view);
    }();
    if (!started) {
      report_start_failure(started.error().text);
      exit_code_ = 1;
      g_application_quit(G_APPLICATION(app_.get()));
      return;
    }
    fmt::print("Ostrel {} работает; папка данных {}; сокет управления {}\n", program_version(),
               core_->data_dir(), core_->socket_path());
    std::fflush(stdout);
  }

  Result<void> start_core(WebKitWebView* view) {
    core_ = TRY(HostCore::start(HostOptions{options_.seed_server, this}));
    channel_ = std::make_unique<PageChannel>(view, core_->dispatcher(), host_commands());
    core_->add_event_target(*channel_);
    tray_feed_.emit("status", core_->app().shared->status().to_json());
    tray_feed_.emit("backup", core_->app().backup->record());
    core_->add_event_target(tray_feed_);
    start_notices();
    core_->on_update_installed([this] {
      g_idle_add(
          +[](gpointer host) noexcept -> gboolean {
            static_cast<DesktopHost*>(host)->restart_ = true;
            static_cast<DesktopHost*>(host)->quit();
            return G_SOURCE_REMOVE;
          },
          this);
    });
    // The first cycles compete with the web process for the processor: with the window to show,
    // they start with its first screen, which comes within kPageWait (show_window's bound).
    if (options_.background) core_->start_engine();
    const std::string icons =
        std::filesystem::path(core_->socket_path()).parent_path().string() + "/icons";
    tray_ = TRY(Tray::create(icons, [this](std::string_view id) { on_tray_item(id); }));
    tray_->show(tray_feed_.look());

    if (options_.automation) {
      // WebDriver closes the window when its session ends.
      g_signal_connect_swapped(view, "close",
                               G_CALLBACK(+[](DesktopHost* host) noexcept { host->quit(); }), this);
    }
    return {};
  }

  // What the user should hear of with the window out of sight; the records of the start and
  // what the last run told are what is already known.
  void start_notices() {
    store::Database& state_db = core_->app().services->state_db();
    notifier_ = std::make_unique<Notifier>(
        G_APPLICATION(app_.get()), told_notices(state_db),
        [&state_db](const Json& told) {
          // Not kept: the next start may tell it once more.
          (void)state_db.settings().set(store::kNoticesToldKey, told.dump());
        },
        [this, &state_db] { return notifications_enabled(state_db) && !window_in_front(); },
        [this](const std::string& tab) { open_at(tab); });
    notifier_->emit("status", core_->app().shared->status().to_json());
    notifier_->emit("backup", core_->app().backup->record());
    core_->add_event_target(*notifier_);
    core_->app().shared->set_pass_listener(
        [this](const engine::PassReport& report) { notifier_->report(report); });

    // A version that cannot be read or kept costs one notice at most.
    const auto last_version = state_db.settings().get(store::kLastVersionKey);
    if (last_version) notifier_->show(NoticeWatch::started(*last_version, program_version()));
    if (!last_version || *last_version != program_version()) {
      (void)state_db.settings().set(store::kLastVersionKey, program_version());
    }
  }

  // What an earlier run told; nothing when it cannot be read.
  static Json told_notices(store::Database& state_db) {
    const auto kept = state_db.settings().get(store::kNoticesToldKey);
    if (!kept || !*kept) return Json::object();
    auto told = parse_outside_json(**kept, kToldDepth);
    return told ? *std::move(told) : Json::object();
  }

  // The user looks at the window, whose page shows what a notice would say.
  bool window_in_front() const {
    return window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(window_)) &&
           gtk_window_is_active(window_);
  }

  // A notice was clicked: the window, at the notice's tab.
  void open_at(const std::string& tab) {
    if (!tab.empty() && channel_) channel_->emit("show_tab", Json{{"tab", tab}});
    show_window();
  }

  // A command asks for the window (the file manager's menu): on the main thread.
  void show(WindowRequest request) override {
    post_to_main([this, request = std::move(request)] {
      if (channel_) {
        channel_->emit("show_tab", Json{{"tab", request.tab},
                                        {"confirmDelete", request.confirm_delete},
                                        {"syncOnce", request.ask_sync_once}});
      }
      show_window();
    });
  }

  std::vector<HostCommand> host_commands() {
    using enum ArgType;
    return {HostCommand{"page_ready",
                        {},
                        [this](const Args&, Answer answer) {
                          page_ready();
                          answer(Reply{true, nullptr});
                        }},
            HostCommand{"dialog_open",
                        {{"directory", Boolean}, {"multiple", Boolean}, {"title", String}},
                        [this](const Args& args, Answer answer) {
                          open_file_dialog(window_,
                                           {args.boolean("directory"), args.boolean("multiple"),
                                            args.str("title")},
                                           [answer](Json picked) {
                                             answer(Reply{true, std::move(picked)});
                                           });
                        }}};
  }

  void show_window() {
    // The activation that every start brings is not the user's in the background.
    if (hidden_start_) {
      hidden_start_ = false;
      return;
    }
    if (!core_ || window_ == nullptr) return;
    if (page_ready_) {
      bring_back(window_);
      return;
    }
    // Never an empty window: it appears once the page has its first screen, or after a
    // while in any case, so that a page that never says so still shows.
    if (show_when_ready_) return;
    show_when_ready_ = true;
    page_wait_ = g_timeout_add(
        kPageWait.count(),
        +[](gpointer host) noexcept -> gboolean {
          static_cast<DesktopHost*>(host)->page_wait_ = 0;
          static_cast<DesktopHost*>(host)->page_ready();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // The page has laid out its first screen.
  void page_ready() {
    if (page_ready_) return;
    page_ready_ = true;
    if (page_wait_ != 0) g_source_remove(page_wait_);
    page_wait_ = 0;
    if (show_when_ready_ && window_ != nullptr) bring_back(window_);
    if (core_ && !quitting_) core_->start_engine();
  }

  // True when another instance of the program already serves this session. A failed
  // registration is left for the ordinary run to report.
  bool runs_elsewhere() {
    if (options_.automation) return false;
    if (!g_application_register(G_APPLICATION(app_.get()), nullptr, nullptr)) return false;
    return g_application_get_is_remote(G_APPLICATION(app_.get()));
  }

  void on_tray_item(std::string_view id) {
    const auto ignore = [](Reply) {};
    if (id == "open") {
      show_window();
    } else if (id == "folder") {
      core_->dispatcher().call("open_folder", Json::object(), ignore);
    } else if (id == "web") {
      core_->dispatcher().call("open_web", Json{{"page", nullptr}}, ignore);
    } else if (id == "pause") {
      core_->dispatcher().call("pause", Json{{"paused", !tray_feed_.look().paused}}, ignore);
    } else if (id == "quit") {
      quit();
    }
  }

  void quit() {
    if (quitting_) return;
    quitting_ = true;
    // Transfers break off now, while the loop winds down.
    if (core_) cancel_transfers(core_->app());
    g_application_quit(G_APPLICATION(app_.get()));
  }

  void stop() {
    if (page_wait_ != 0) g_source_remove(page_wait_);
    page_wait_ = 0;
    if (core_) core_->remove_event_target(tray_feed_);
    if (core_ && notifier_) {
      core_->app().shared->set_pass_listener(nullptr);
      core_->remove_event_target(*notifier_);
    }
    if (core_ && channel_) core_->remove_event_target(*channel_);
    channel_.reset();
    tray_.reset();
    if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
    window_ = nullptr;
    if (core_) core_->stop();
  }

  const DesktopOptions options_;
  platform::GObjectPtr<GtkApplication> app_;
  int exit_code_ = 0;
  bool quitting_ = false;
  bool restart_ = false;  // an installed update waits for the program to stop
  bool hidden_start_ = options_.background;
  bool page_ready_ = false;       // the page has said it has its first screen
  bool show_when_ready_ = false;  // the window waits for that to appear
  guint page_wait_ = 0;           // the timer that shows it anyway
  std::unique_ptr<HostCore> core_;
  // Each change shows the newest look at the GTK thread's next turn.
  TrayFeed tray_feed_{[this] {
    post_to_main([this] {
      if (tray_) tray_->show(tray_feed_.look());
    });
  }};
  GtkWindow* window_ = nullptr;  // owned by GTK's window list until destroyed
  std::unique_ptr<PageChannel> channel_;
  std::unique_ptr<Tray> tray_;
  // Kept until the host ends: tasks it posted may still be waiting in the loop.
  std::unique_ptr<Notifier> notifier_;
};

}  // namespace

int run_desktop(const DesktopOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    report_start_failure(kNoDisplayText);
    return 1;
  }
  DesktopHost host(options);
  return host.run();
}

}  // namespace ostrel::lib::desktop
