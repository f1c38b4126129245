#include "lib/desktop/notices.h"

#include <algorithm>
#include <charconv>

#include <glib.h>

#include <fmt/format.h>

#include "base/size_text.h"
#include "platform/glib_ptr.h"

#include "updates/semver.h"

namespace ostrel::lib::desktop {
namespace {

// Which of Russian's three forms goes with `count`: "1 файл", "2 файла", "5 файлов".
enum class CountForm { one, few, many };

CountForm count_form(std::size_t count) {
  const std::size_t tens = count % 100;
  const std::size_t units = count % 10;
  if (tens >= 11 && tens <= 14) return CountForm::many;
  if (units == 1) return CountForm::one;
  return units >= 2 && units <= 4 ? CountForm::few : CountForm::many;
}

std::string text_of(const Json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::set<std::string> pending_paths(const Json& status) {
  std::set<std::string> paths;
  const auto pending = status.find("pending");
  if (pending == status.end() || !pending->is_array()) return paths;
  for (const Json& item : *pending) {
    if (item.is_object()) paths.insert(text_of(item, "path"));
  }
  return paths;
}

// A source's state that waits for the user until a copy of it succeeds.
bool unresolved(const std::string& state) { return state == "error" || state == "warning"; }

// A state that ends what was told: a copy succeeded, or the source starts over. A run that ends
// without reaching the disk also ends it: its next failure is a new one.
bool resolves(const std::string& state) {
  return state == "ok" || state == "waiting" || state == "offline";
}

std::string_view file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

Notice conflict_notice(const std::vector<std::string>& copies) {
  Notice notice{"conflict", "Конфликт версий", "", "sync"};
  const std::string first(file_name(copies.front()));
  notice.body =
      copies.size() == 1
          ? fmt::format("Файл изменён и здесь, и на диске. Ваша версия сохранена как «{}»", first)
          : fmt::format(
                "Файлы изменены и здесь, и на диске. Ваши версии сохранены как "
                "копии: {} (первая — «{}»)",
                copies.size(), first);
  return notice;
}

Notice trash_notice(std::size_t files, std::size_t folders) {
  Notice notice{"trash", "Удалено на диске", "", "sync"};
  if (folders == 0) {
    const bool one = count_form(files) == CountForm::one;
    notice.body =
        fmt::format("{} {} на диске и {} в корзину", count_text(files, "файл", "файла", "файлов"),
                    one ? "удалён" : "удалены", one ? "перемещён" : "перемещены");
  } else {
    std::string what = count_text(folders, "папка", "папки", "папок");
    if (files != 0) what += ", " + count_text(files, "файл", "файла", "файлов");
    notice.body = fmt::format("Удалены на диске и перемещены в корзину: {}", what);
  }
  return notice;
}

}  // namespace

std::string notification_body(std::string_view text) {
  const platform::GCharPtr escaped(
      g_markup_escape_text(text.data(), static_cast<gssize>(text.size())));
  return escaped.get();
}

std::string count_text(std::size_t count, std::string_view one, std::string_view few,
                       std::string_view many) {
  const std::string_view forms[] = {one, few, many};
  return fmt::format("{} {}", count, forms[static_cast<int>(count_form(count))]);
}

NoticeWatch::NoticeWatch(const Json& told) {
  if (!told.is_object()) return;
  const auto mass_change = told.find("mass_change");
  mass_change_told_ = mass_change != told.end() && mass_change->is_boolean() && *mass_change;
  const auto pending = told.find("pending");
  if (pending != told.end() && pending->is_array()) {
    for (const Json& path : *pending) {
      if (path.is_string()) pending_told_.insert(path.get<std::string>());
    }
  }
  const auto backup = told.find("backup");
  if (backup != told.end() && backup->is_object()) {
    for (const auto& [id, state] : backup->items()) {
      long long number = 0;
      const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
      if (error == std::errc() && end == id.data() + id.size() && state.is_string() &&
          unresolved(state.get<std::string>())) {
        backup_told_[number] = state.get<std::string>();
      }
    }
  }
}

Json NoticeWatch::told() const {
  Json backup = Json::object();
  for (const auto& [id, state] : backup_told_) backup[std::to_string(id)] = state;
  return Json{{"pending", pending_told_}, {"mass_change", mass_change_told_}, {"backup", backup}};
}

std::vector<Notice> NoticeWatch::status(const Json& record) {
  std::vector<Notice> notices;
  const std::string state = text_of(record, "state");
  std::set<std::string> pending = pending_paths(record);
  const bool first = !status_seen_;
  status_seen_ = true;

  // The guard says so again at every cycle that still finds the change: one notice until a
  // cycle ends without it.
  if (state == "warning") {
    if (!mass_change_told_ && !first) {
      notices.push_back(
          {"mass-change", text_of(record, "message"), text_of(record, "detail"), "sync"});
    }
    mass_change_told_ = true;
  } else if (state != "syncing" && !first) {
    mass_change_told_ = false;
  }

  // Deletions wait until the user decides; one not told before is news, the same ones are not.
  const bool news = std::any_of(pending.begin(), pending.end(), [&](const std::string& path) {
    return !pending_told_.contains(path);
  });
  if (news && !first) {
    notices.push_back(
        {"pending", "Удалено на компьютере",
         fmt::format("Ждут вашего решения, удалять ли и на диске: {}", pending.size()), "sync"});
  }
  // A list read during a cycle may be shorter for a moment (the guard's texts come with the list
  // from before the cycle), and the start-up record has none: only the list of a cycle's end
  // lets go of what was told.
  if (state == "syncing" || state == "warning" || first) {
    pending_told_.merge(pending);
  } else {
    pending_told_ = std::move(pending);
  }
  return notices;
}

std::vector<Notice> NoticeWatch::backup(const Json& record) {
  std::vector<Notice> notices;
  const auto sources = record.find("sources");
  if (sources == record.end() || !sources->is_array()) return notices;
  std::map<long long, std::string> told;
  for (const Json& source : *sources) {
    const auto id = source.find("id");
    if (id == source.end() || !id->is_number_integer()) continue;
    const long long number = id->get<long long>();
    const std::string state = text_of(source, "state");
    const auto before = backup_told_.find(number);
    // A source retried after a failure runs again and again fails: still the same failure.
    if (!unresolved(state)) {
      if (before != backup_told_.end() && !resolves(state)) told.insert(*before);
      continue;
    }
    told[number] = state;
    if (!backup_seen_ || (before != backup_told_.end() && before->second == state)) continue;
    const std::string about =
        fmt::format("«{}»: {}", text_of(source, "name"), text_of(source, "message"));
    notices.push_back({fmt::format("backup-{}", number),
                       state == "warning" ? kBackupWaitsTitle : kBackupFailedTitle, about,
                       "backup"});
  }
  backup_told_ = std::move(told);
  backup_seen_ = true;
  return notices;
}

std::vector<Notice> NoticeWatch::pass(const engine::PassReport& report) {
  std::vector<Notice> notices;
  if (!report.conflict_copies.empty()) notices.push_back(conflict_notice(report.conflict_copies));
  if (report.trashed_files != 0 || report.trashed_folders != 0) {
    notices.push_back(trash_notice(report.trashed_files, report.trashed_folders));
  }
  for (const engine::NewFolder& folder : report.new_folders) {
    notices.push_back(Notice{
        "new-folder:" + folder.path,
        fmt::format("Новая папка на диске: {}, {}", file_name(folder.path), size_text(folder.size)),
        "Загрузить её на компьютер или не загружать — решите в Ostrel", "sync"});
  }
  return notices;
}

std::vector<Notice> NoticeWatch::started(const std::optional<std::string>& last_version,
                                         std::string_view version) {
  if (!last_version) return {};
  const auto before = updates::parse_semver(*last_version);
  const auto now = updates::parse_semver(version);
  if (!before || !now || !(*now > *before)) return {};
  return {Notice{"update", fmt::format("Ostrel обновлён до версии {}", version), "", ""}};
}

}  // namespace ostrel::lib::desktop
