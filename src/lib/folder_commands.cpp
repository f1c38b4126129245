#include "lib/folder_commands.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/name_rules.h"
#include "base/text.h"
#include "engine/pending.h"
#include "lib/app_state.h"
#include "lib/data_dir.h"
#include "store/settings_keys.h"

namespace ostrel::lib {
namespace {

// Stores the folder; another folder than the stored one starts both trees afresh, since every
// entry of the old folder would read as "deleted on this computer" in the new one.
Result<void> switch_folder(engine::Shared& shared, const std::string& canonical) {
  store::Database& db = shared.services()->state_db();
  if (TRY(db.settings().get(store::kFolderKey)) != canonical) {
    TRY(db.reset_sync());
    TRY(shared.services()->company_db().reset_sync());
  }
  return db.settings().set(store::kFolderKey, canonical);
}

// The names of a relative path, empty ones included ("a//b" has three).
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> names;
  while (true) {
    const std::size_t slash = path.find('/');
    names.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return names;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

CommandResult state(engine::Shared& shared) {
  // Fresh at every call: a restore or a deletion may have happened since the last cycle.
  engine::StatusRecord status = shared.status();
  status.pending = engine::compute_pending_list(shared);
  return status.to_json();
}

CommandResult default_folder(const char* home) { return Json(default_folder_for(home)); }

CommandResult set_folder(engine::Shared& shared, std::string_view folder) {
  const std::filesystem::path path(trim_space(folder));
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return tl::unexpected(fmt::format("Не удалось создать папку: {}", error.message()));
  const std::string canonical = std::filesystem::canonical(path, error).string();
  if (error) return tl::unexpected(error.message());

  // No cycle runs meanwhile: one still working on the old folder would write its entries into
  // the new folder's fresh state.
  Result<void> changed;
  shared.with_cycles_stopped([&] { changed = switch_folder(shared, canonical); });
  if (!changed) return tl::unexpected(changed.error().text);
  shared.paused = false;
  shared.update_status([&](engine::StatusRecord& status) { status.set_folder(canonical); });
  shared.wake();
  return Json(nullptr);
}

CommandResult open_folder(const services::Services& services, platform::Opener& opener,
                          const std::optional<std::string>& item) {
  const auto folder = services.state_db().settings().get(store::kFolderKey);
  if (!folder) return tl::unexpected(folder.error().text);
  if (!*folder) return tl::unexpected(std::string("Папка не выбрана"));
  std::filesystem::path shown(**folder);
  if (item) {
    const std::vector<std::string_view> names = split_path(*item);
    if (names.empty() || !std::all_of(names.begin(), names.end(), is_safe_name)) {
      return tl::unexpected(std::string("Нет такого пути в папке синхронизации"));
    }
    // Down the folders that hold the item, as far as they still stand; never through a link.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
      std::error_code error;
      const auto below = shown / std::string(names[i]);
      if (std::filesystem::symlink_status(below, error).type() !=
          std::filesystem::file_type::directory) {
        break;
      }
      shown = below;
    }
  }
  if (auto opened = opener.open_path(shown.string()); !opened) {
    return tl::unexpected(opened.error().text);
  }
  return Json(nullptr);
}

CommandResult activity(store::StateDatabase& state_db) {
  const auto records = state_db.activity().latest();
  if (!records) return tl::unexpected(records.error().text);
  Json list = Json::array();
  for (const store::ActivityRecord& record : *records) {
    list.push_back({{"path", record.path},
                    {"kind", store::to_text(record.kind)},
                    {"direction", store::to_text(record.direction)},
                    {"time", record.time}});
  }
  return list;
}

CommandResult open_web(const services::Services& services, platform::Opener& opener,
                       const std::optional<std::string>& page) {
  const auto stored = services.state_db().settings().get(store::kServerKey);
  if (!stored) return tl::unexpected(stored.error().text);
  const std::string server = stored->value_or(kDefaultServer);
  std::string_view rest = page ? std::string_view(*page) : std::string_view();
  while (rest.starts_with('/')) rest.remove_prefix(1);
  if (auto opened = opener.open_uri(fmt::format("{}/{}", server, rest)); !opened) {
    return tl::unexpected(opened.error().text);
  }
  return Json(nullptr);
}

CommandResult show_window(WindowDoor* window, const std::string& tab,
                          std::vector<std::string> confirm_delete) {
  if (window == nullptr) return tl::unexpected(std::string(kNoWindowText));
  if (tab != "sync" && tab != "backup" && tab != "safe") {
    return tl::unexpected(fmt::format("Нет такой вкладки: {}", tab));
  }
  window->show(WindowRequest{tab, std::move(confirm_delete)});
  return nullptr;
}

}  // namespace ostrel::lib
