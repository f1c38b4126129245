#include "lib/desktop/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>

#include <fmt/format.h>

#include "lib/desktop/embedded_files.h"
#include "platform/glib_ptr.h"

namespace ostrel::lib::desktop {
namespace {

constexpr const char* kTrayId = "main";
constexpr const char* kTrayTitle = "Ostrel";
constexpr TrayState kAllStates[] = {TrayState::signed_out, TrayState::synced,  TrayState::syncing,
                                    TrayState::paused,     TrayState::offline, TrayState::error,
                                    TrayState::attention};

// The icon `name` (48 px, from the program's resources) as a file in `folder`; its path.
Result<std::string> write_icon(const std::string& folder, const std::string& name) {
  const bool application = name == kIconName;
  const std::string resource =
      fmt::format("{}/48x48/{}/{}.png", kIconResourcePath, application ? "apps" : "status", name);
  BytesPtr bytes(g_resource_lookup_data(embedded_resource(), resource.c_str(),
                                        G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  if (!bytes) return fail("нет значка программы: " + name);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(folder + ": " + error.message());
  const std::string path = folder + "/" + name + ".png";
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  if (!out.flush()) return fail(path + ": не удалось записать значок");
  return path;
}

}  // namespace

struct Tray::Parts {
  Handler handler;
  GtkWidget* menu = nullptr;         // owned through a sunk reference
  GtkWidget* status_item = nullptr;  // owned by the menu
  GtkWidget* pause_item = nullptr;   // owned by the menu
  platform::GObjectPtr<AppIndicator> indicator;
  std::map<TrayState, std::string> icons;  // a name in the theme, or a file's path
};

Result<std::unique_ptr<Tray>> Tray::create(const std::string& icon_folder, Handler handler) {
  std::unique_ptr<Tray> tray(new Tray());
  tray->parts_ = std::make_unique<Parts>();
  Parts& parts = *tray->parts_;
  parts.handler = std::move(handler);

  // Installed, the icon goes by its name. The check uses a theme of its own: the default
  // one also finds the icon among the program's resources, which the tray host (another
  // process) cannot read. Otherwise the icon goes by its file's path, which tray hosts take
  // as a name too (a search path would also do, but the indicator library's fallback icon
  // reads past the end of the theme's path list when one is set).
  platform::GObjectPtr<GtkIconTheme> installed(gtk_icon_theme_new());
  for (const TrayState state : kAllStates) {
    const std::string name = tray_icon_name(state);
    parts.icons[state] = gtk_icon_theme_has_icon(installed.get(), name.c_str()) != FALSE
                             ? name
                             : TRY(write_icon(icon_folder, name));
  }
  const std::string& icon = parts.icons[TrayState::signed_out];

  parts.menu = gtk_menu_new();
  if (parts.menu == nullptr) return fail("не удалось создать меню в трее");
  g_object_ref_sink(parts.menu);
  for (const TrayItem& item : kTrayItems) {
    GtkWidget* entry = item.label == nullptr ? gtk_separator_menu_item_new()
                                             : gtk_menu_item_new_with_label(item.label);
    if (std::string_view(item.id) == "status") {
      parts.status_item = entry;
      gtk_widget_set_sensitive(entry, FALSE);
    } else if (std::string_view(item.id) == "pause") {
      parts.pause_item = entry;
    }
    if (item.label != nullptr) {
      g_object_set_data(G_OBJECT(entry), "ostrel-tray-id", const_cast<char*>(item.id));
      g_signal_connect(
          entry, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer data) noexcept {
            const auto* id =
                static_cast<const char*>(g_object_get_data(G_OBJECT(chosen), "ostrel-tray-id"));
            static_cast<Parts*>(data)->handler(id);
          }),
          &parts);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(parts.menu), entry);
  }
  gtk_widget_show_all(parts.menu);

  parts.indicator.reset(
      app_indicator_new(kTrayId, icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  if (!parts.indicator) return fail("не удалось создать значок в трее");
  app_indicator_set_icon_full(parts.indicator.get(), icon.c_str(), kTrayTitle);
  app_indicator_set_title(parts.indicator.get(), kTrayTitle);
  app_indicator_set_menu(parts.indicator.get(), GTK_MENU(parts.menu));
  app_indicator_set_status(parts.indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

void Tray::show(const TrayLook& look) {
  Parts& parts = *parts_;
  const std::string& icon = parts.icons[look.state];
  app_indicator_set_icon_full(parts.indicator.get(), icon.c_str(), look.title.c_str());
  app_indicator_set_title(parts.indicator.get(), look.title.c_str());
  gtk_menu_item_set_label(GTK_MENU_ITEM(parts.status_item), look.status_line.c_str());
  gtk_menu_item_set_label(GTK_MENU_ITEM(parts.pause_item),
                          look.paused ? "Продолжить" : "Приостановить");
  gtk_widget_set_visible(parts.pause_item, look.pause_offered);
}

Tray::~Tray() {
  if (!parts_) return;
  parts_->indicator.reset();
  if (parts_->menu != nullptr) {
    gtk_widget_destroy(parts_->menu);
    g_object_unref(parts_->menu);
  }
}

}  // namespace ostrel::lib::desktop
