#include "lib/desktop/main_window.h"

#include <string>

#include "lib/desktop/embedded_files.h"

namespace ostrel::lib::desktop {
namespace {

constexpr int kWidth = 440;
constexpr int kHeight = 680;
constexpr int kMinWidth = 380;
constexpr int kMinHeight = 560;

void set_default_icons() {
  embedded_resource();  // registered, so GdkPixbuf finds the paths
  GList* icons = nullptr;
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string path = std::string(kIconResourcePath) + "/" + std::to_string(size) + "x" +
                             std::to_string(size) + "/apps/" + kIconName + ".png";
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) {
      icons = g_list_append(icons, icon);
    }
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

GtkWindow* create_main_window(GtkApplication* app, GtkWidget* content) {
  set_default_icons();
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window, "Ostrel");
  gtk_window_set_role(window, "main");
  gtk_widget_set_name(GTK_WIDGET(window), "main");
  gtk_window_set_default_size(window, kWidth, kHeight);
  GdkGeometry limits{};
  limits.min_width = kMinWidth;
  limits.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), content);
  gtk_widget_show(content);
  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget* closed, GdkEvent*, gpointer) noexcept -> gboolean {
                     gtk_widget_hide(closed);
                     return TRUE;
                   }),
                   nullptr);
  return window;
}

void bring_back(GtkWindow* window) {
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

}  // namespace ostrel::lib::desktop
