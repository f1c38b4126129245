#include "lib/desktop/notices.h"

#include <fmt/format.h>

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

std::size_t pending_count(const Json& status) {
  const auto pending = status.find("pending");
  return pending != status.end() && pending->is_array() ? pending->size() : 0;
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

std::string count_text(std::size_t count, std::string_view one, std::string_view few,
                       std::string_view many) {
  const std::string_view forms[] = {one, few, many};
  return fmt::format("{} {}", count, forms[static_cast<int>(count_form(count))]);
}

std::vector<Notice> NoticeWatch::status(const Json& record) {
  std::vector<Notice> notices;
  const std::string state = text_of(record, "state");
  const std::size_t pending = pending_count(record);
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
  } else if (state != "syncing") {
    mass_change_told_ = false;
  }

  // Deletions wait until the user decides; more of them are news, the same ones are not.
  if (pending > pending_told_ && !first) {
    notices.push_back({"pending", "Удалено на компьютере",
                       fmt::format("Ждут вашего решения, удалять ли и на диске: {}", pending),
                       "sync"});
  }
  // A list read during a cycle may be shorter for a moment; only a settled one lowers the mark.
  if (pending > pending_told_ || state != "syncing") pending_told_ = pending;
  return notices;
}

std::vector<Notice> NoticeWatch::backup(const Json& record) {
  std::vector<Notice> notices;
  const auto sources = record.find("sources");
  if (sources == record.end() || !sources->is_array()) return notices;
  std::map<long long, std::string> states;
  for (const Json& source : *sources) {
    const auto id = source.find("id");
    if (id == source.end() || !id->is_number_integer()) continue;
    const std::string state = text_of(source, "state");
    const auto before = backup_states_.find(id->get<long long>());
    const bool changed = before == backup_states_.end() || before->second != state;
    states[id->get<long long>()] = state;
    if (!backup_seen_ || !changed) continue;
    const std::string about =
        fmt::format("«{}»: {}", text_of(source, "name"), text_of(source, "message"));
    const std::string notice_id = fmt::format("backup-{}", id->get<long long>());
    if (state == "warning") {
      notices.push_back({notice_id, "Резервная копия ждёт вашего решения", about, "backup"});
    } else if (state == "error") {
      notices.push_back({notice_id, "Резервная копия не удалась", about, "backup"});
    }
  }
  backup_states_ = std::move(states);
  backup_seen_ = true;
  return notices;
}

std::vector<Notice> NoticeWatch::pass(const engine::PassReport& report) {
  std::vector<Notice> notices;
  if (!report.conflict_copies.empty()) notices.push_back(conflict_notice(report.conflict_copies));
  if (report.trashed_files != 0 || report.trashed_folders != 0) {
    notices.push_back(trash_notice(report.trashed_files, report.trashed_folders));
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
