/*
 * Builds the application's single window around the given content widget and shows it again after
 * a close. create_main_window sets the default icon list from the embedded resource, sizes and
 * centres the window, and paints it in the page's background colour before the page draws. It also
 * turns a close into a hide, which bring_back undoes.
 */
#include "lib/desktop/main_window.h"

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "lib/desktop/embedded_files.h"
#include "platform/glib_ptr.h"

namespace ostrel::lib::desktop {
namespace {

constexpr int kWidth = 440;
constexpr int kHeight = 680;
constexpr int kMinWidth = 380;
constexpr int kMinHeight = 560;

void set_default_icons() {
  embedded_resource();  // registered, so GdkPixbuf finds the paths
  GList* icons = nullptr;
  // For size 16 the path is kIconResourcePath + "/16x16/apps/" + kIconName + ".png"; a size whose
  // image fails to load is skipped, so the list may be shorter or empty.
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string path = std::string(kIconResourcePath) + "/" + std::to_string(size) + "x" +
                             std::to_string(size) + "/apps/" + kIconName + ".png";
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) {
      icons = g_list_append(icons, icon);
    }
  }
  gtk_window_set_default_icon_list(icons);
  // GTK keeps its own references to the list's pixbufs, so the list and the references taken here
  // are released at once.
  g_list_free_full(icons, g_object_unref);
}

// The page's background (--bg of the UI's theme, light and dark), as WebKit will choose it.
const char* page_background() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  if (settings != nullptr) {
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
  }
  const platform::GCharPtr theme_name(theme);
  const std::string_view name = theme_name ? theme_name.get() : "";
  // Dark when GTK prefers a dark theme or the theme name ends in "-dark" or ":dark", as in
  // "Adwaita-dark"; missing settings or no theme name count as light.
  const bool dark = prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
  return dark ? "#0f1a2c" : "#f5f8fd";
}

// Until the page's first frame arrives, the window shows the page's own background: never the
// black of a fresh X window nor the theme's grey.
void paint_like_the_page(GtkWindow* window, GtkWidget* content) {
  const char* colour = page_background();
  GdkRGBA rgba;
  // The same colour goes to the web view, the window's CSS and the native window, so each of the
  // three layers shows it until the page paints.
  gdk_rgba_parse(&rgba, colour);
  // Content that is not a web view gets only the window's colour.
  if (WEBKIT_IS_WEB_VIEW(content))
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(content), &rgba);

  platform::GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  // The selector matches the widget name "main", so create_main_window must name the window before
  // calling this.
  const std::string rule = std::string("window#main { background-color: ") + colour + "; }";
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  // The X server fills a newly mapped window with this before GTK draws anything.
  gtk_widget_realize(GTK_WIDGET(window));
  // The window was realized just above so that its GdkWindow exists; without that there would be
  // no native window to colour yet.
  if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window))) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(native, &rgba);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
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
  // Only a minimum size is hinted; the window has no maximum.
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), content);
  gtk_widget_show(content);
  paint_like_the_page(window, content);
  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget* closed, GdkEvent*, gpointer) noexcept -> gboolean {
                     // Returning TRUE stops the default handler from destroying the window, so it
                     // stays alive and hidden for bring_back.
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
