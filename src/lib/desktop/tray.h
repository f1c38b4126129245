// The tray icon and its menu, through the desktop's status-notifier service.
//
// Where no tray host runs, the icon stays invisible but its menu is still published
// on the session bus. Trays of this kind open the menu on a click and report no clicks
// of their own, so the menu's first item is the way back to the window. GTK thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "lib/desktop/tray_look.h"

namespace ostrel::lib::desktop {

struct TrayItem {
  const char* id;
  const char* label;  // nullptr: a separator
};

// Top to bottom. The first line shows the state and cannot be chosen; the pause item's label
// follows the state ("Приостановить" or "Продолжить").
inline constexpr TrayItem kTrayItems[] = {
    {"status", "Ostrel"},
    {"", nullptr},
    {"open", "Открыть Ostrel"},
    {"folder", "Открыть папку"},
    {"web", "Диск в браузере"},
    {"pause", "Приостановить"},
    {"", nullptr},
    {"quit", "Выйти из программы"},
};

class Tray {
 public:
  // Called with the id of the chosen item.
  using Handler = std::function<void(std::string_view id)>;

  // `icon_folder` is where the icon files are written for the tray host when the
  // desktop's icon theme lacks the application icon (a run from the build folder).
  static Result<std::unique_ptr<Tray>> create(const std::string& icon_folder, Handler handler);

  // Shows the state: the icon, the title, the menu's first line and its pause item.
  void show(const TrayLook& look);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  Tray() = default;
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace ostrel::lib::desktop
