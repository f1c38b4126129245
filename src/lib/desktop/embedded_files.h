// The files built into the program: the UI (page, script, styles, fonts, images) and
// the application icon in every size. Served to the web view from memory.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/c_handle.h"

namespace ostrel::lib::desktop {

// The UI's own scheme: no other program or page can load from it.
inline constexpr const char* kUiScheme = "ostrel";
// The page the window opens; every UI address begins with kUiOrigin and "/".
inline constexpr std::string_view kUiOrigin = "ostrel://app";
inline constexpr const char* kStartPage = "ostrel://app/index.html";

// Everything from the program itself; images also as data: addresses; inline styles;
// no connections at all (the command channel is not one).
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; connect-src 'none'";

// The GResource path under which the icons lie in hicolor theme layout
// ("48x48/apps/ru.ostrel.desktop.png").
inline constexpr const char* kIconResourcePath = "/ru/ostrel/desktop/icons";
inline constexpr const char* kIconName = "ru.ostrel.desktop";

using BytesPtr = CHandle<GBytes, g_bytes_unref>;

struct UiFile {
  BytesPtr bytes;
  std::string content_type;
};

// The UI file for the path of a UI address ("/" is the page itself). Nothing for a
// path outside the UI or one that names no file.
std::optional<UiFile> find_ui_file(std::string_view path);

// The content type sent for a file name, by its extension.
std::string content_type_for(std::string_view name);

// The built-in resource (icons included), registered once for GTK's own lookups.
GResource* embedded_resource();

}  // namespace ostrel::lib::desktop
