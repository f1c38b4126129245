/*
 * Keeps two desktop choices in the settings store: session autostart and notifications.
 * set_autostart changes the platform entry first and records "on" or "off" only after that
 * succeeds. autostart_after_sign_in reads that record and calls set_autostart only when nothing
 * was recorded. The notification calls use the setting alone.
 */
#include "lib/autostart_commands.h"

#include <fmt/format.h>

#include "store/settings_keys.h"

namespace ostrel::lib {

CommandResult autostart_state(const platform::AutostartEntry& entry) {
  return Json{{"enabled", entry.enabled()}};
}

CommandResult set_autostart(store::Database& state_db, const platform::AutostartEntry& entry,
                            bool enabled) {
  auto changed = enabled ? entry.enable() : entry.disable();
  if (!changed) {
    return tl::unexpected(fmt::format("Не удалось изменить автозапуск: {}", changed.error().text));
  }
  // Reached only after the entry has changed; if this write fails, the entry stays changed and the
  // caller gets the store's error text.
  if (auto kept = state_db.settings().set(store::kAutostartKey, enabled ? "on" : "off"); !kept) {
    return tl::unexpected(kept.error().text);
  }
  return autostart_state(entry);
}

void autostart_after_sign_in(store::Database& state_db, const platform::AutostartEntry& entry) {
  auto choice = state_db.settings().get(store::kAutostartKey);
  // A choice that cannot be read is left alone rather than overruled.
  if (!choice || *choice) return;
  if (auto turned_on = set_autostart(state_db, entry, true); !turned_on) {
    fmt::print(stderr, "{}\n", turned_on.error().text);
  }
}

bool notifications_enabled(store::Database& state_db) {
  const auto choice = state_db.settings().get(store::kNotificationsKey);
  // A failed read, no stored value, and any text other than "off" all count as on.
  return !choice || !*choice || **choice != "off";
}

CommandResult notifications_state(store::Database& state_db) {
  return Json{{"enabled", notifications_enabled(state_db)}};
}

CommandResult set_notifications(store::Database& state_db, bool enabled) {
  if (auto kept = state_db.settings().set(store::kNotificationsKey, enabled ? "on" : "off");
      !kept) {
    return tl::unexpected(kept.error().text);
  }
  return notifications_state(state_db);
}

}  // namespace ostrel::lib
