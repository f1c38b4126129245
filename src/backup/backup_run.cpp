#include "backup/backup_run.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/nodes.h"
#include "backup/source_rules.h"
#include "base/rooted_dir.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "engine/file_facts.h"
#include "engine/name_rules.h"
#include "store/settings_keys.h"

namespace ostrel::backup {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyChunk = 1 << 20;
constexpr std::int64_t kGuardMinimum = 50;
constexpr auto kProgressInterval = std::chrono::milliseconds(400);

// The system's text for an errno value (strerror is not safe beside other threads).
std::string system_text(int code) { return std::generic_category().message(code); }

bool is_skipped_name(std::string_view name) {
  return engine::is_ignored(name) || name == "System Volume Information" ||
         name == "$RECYCLE.BIN" || name == engine::kWorkFolderName;
}

std::string joined(std::string_view parent, std::string_view name) {
  if (parent.empty()) return std::string(name);
  return fmt::format("{}/{}", parent, name);
}

std::int64_t mtime_of(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// Folders below this many levels of one walk are walked again from the root, so that a deep
// tree never holds one open folder per level.
constexpr int kHeldLevels = 32;

// The tag that keeps a repaired name apart from others: "~" and 8 hex digits.
constexpr std::size_t kTagBytes = 9;

// A folder still to walk: its path below the root as the file system spells it, and as stored.
struct Pending {
  std::string local;
  std::string shown;
};

class Walker {
 public:
  Walker(const RootedDir& root, const std::optional<std::string>& sync_folder, Scan& scan)
      : root_(root), sync_folder_(sync_folder), scan_(scan) {}

  void run() {
    pending_.push_back({});
    while (!pending_.empty()) {
      const Pending at = std::move(pending_.back());
      pending_.pop_back();
      auto folder = root_.open_folder(at.local, false);
      if (!folder) {
        note_unread(at.shown, folder.error().code);
        continue;
      }
      walk(folder->get(), at, 0);
    }
  }

 private:
  void note_unread(const std::string& shown, int code) {
    scan_.unread.insert_or_assign(shown, system_text(code != 0 ? code : EIO));
  }

  void walk(int folder, const Pending& at, int depth) {
    auto listed = folder_names(folder);
    if (!listed) {
      note_unread(at.shown, listed.error().code);
      return;
    }
    std::vector<std::string>& names = *listed;
    // Valid names first: a repaired name never takes the place of a real one.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      const bool a_valid = to_valid_utf8(a) == a;
      const bool b_valid = to_valid_utf8(b) == b;
      if (a_valid != b_valid) return a_valid;
      return a < b;
    });
    std::set<std::string> taken;
    for (const std::string& name : names) {
      if (is_skipped_name(to_valid_utf8(name))) continue;
      const std::string child_local = joined(at.local, name);
      if (sync_folder_ &&
          is_inside(joined(root_.path().string(), child_local), *sync_folder_)) {
        continue;
      }
      const std::string shown_name = stored_name(name);
      const std::string child_shown = joined(at.shown, shown_name);
      if (!taken.insert(shown_name).second) {
        scan_.clashes.push_back(child_shown);
        continue;
      }
      struct stat info {};
      if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since the listing: not there, like any deleted file.
        if (errno != ENOENT) note_unread(child_shown, errno);
        continue;
      }
      if (S_ISDIR(info.st_mode)) {
        Pending child{child_local, child_shown};
        if (depth + 1 >= kHeldLevels) {
          pending_.push_back(std::move(child));
          continue;
        }
        UniqueFd opened(
            ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!opened.valid()) {
          // Replaced by something else since its metadata was read: passed over.
          if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) note_unread(child_shown, errno);
          continue;
        }
        walk(opened.get(), child, depth + 1);
      } else if (S_ISREG(info.st_mode)) {
        scan_.files.insert_or_assign(
            child_shown,
            ScannedFile{static_cast<std::int64_t>(info.st_size), mtime_of(info), child_local});
      }
    }
  }

  const RootedDir& root_;
  const std::optional<std::string>& sync_folder_;
  Scan& scan_;
  std::vector<Pending> pending_;
};

struct Outcome {
  std::optional<std::int64_t> end_time;
  std::string state;
  std::string message;
  // Set when the disk refused one name (or one file) only: that file is not copied and the
  // run goes on; the text says why.
  std::optional<std::string> one_file{};
};

// The disk refused this one name or file, not the whole copy.
bool refuses_one_file(const api::ApiError& error) {
  return error.kind() == api::ApiError::Kind::Server &&
         (error.status() == 400 || error.status() == 413 || error.status() == 422);
}

Outcome outcome_of(const api::ApiError& error) {
  switch (error.kind()) {
    case api::ApiError::Kind::Unauthorized:
      return {std::nullopt, std::string(kStateOffline), "Требуется вход в программу"};
    case api::ApiError::Kind::Network:
      return {std::nullopt, std::string(kStateOffline),
              "Нет связи с диском, повторим через 15 минут"};
    default:
      return {std::nullopt, std::string(kStateError), error.display_text()};
  }
}

Outcome failed(const Error& error) { return {std::nullopt, std::string(kStateError), error.text}; }

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies the open `input` into `snapshot` (created or truncated), hashing every piece read.
// The record carries the size and time read from `input` before the copy. A failure is the
// system's error text.
Result<store::BackupFile> snapshot_file(int input, const fs::path& snapshot) {
  struct stat info {};
  if (::fstat(input, &info) != 0) return fail(system_text(errno));
  UniqueFd output(
      ::open(snapshot.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!output.valid()) return fail(system_text(errno));
  Sha256 sha;
  std::vector<unsigned char> buffer(kCopyChunk);
  // Exactly the size the file had when opened: a file that keeps growing (a log being written)
  // would otherwise be read for ever; one that shrinks is copied as far as it goes.
  std::int64_t left = static_cast<std::int64_t>(info.st_size);
  std::int64_t copied = 0;
  while (left > 0) {
    const ssize_t n = ::read(input, buffer.data(),
                             static_cast<std::size_t>(std::min<std::int64_t>(left, kCopyChunk)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_text(errno));
    if (n == 0) break;
    sha.update(buffer.data(), static_cast<std::size_t>(n));
    if (!write_all(output.get(), buffer.data(), static_cast<std::size_t>(n))) {
      return fail(system_text(errno));
    }
    left -= n;
    copied += n;
  }
  if (::close(output.release()) != 0) return fail(system_text(errno));
  return store::BackupFile{.size = copied,
                           .mtime = mtime_of(info),
                           .sha256 = sha.hex_digest(),
                           .gone = false};
}

// The state of one run: the source as read at the start of the round, and its folder cache.
class Run {
 public:
  Run(BackupState& state, const api::ApiClient& client, const store::BackupSource& source)
      : state_(state), db_(state.shared().state_db()), client_(client), source_(source) {}

  // The outcome; absent when the source was removed during the run.
  std::optional<Outcome> copy();

 private:
  // Id on the disk of the folder at `relative` below the source's folder.
  tl::expected<std::int64_t, Outcome> folder_id(const std::string& relative);
  bool source_removed() const;
  std::string failure_text(const std::string& path, const std::string& text) const {
    return fmt::format("{}: {}", path, text);
  }

  BackupState& state_;
  store::Database& db_;
  const api::ApiClient& client_;
  const store::BackupSource& source_;
  std::map<std::string, std::int64_t> folders_;
};

bool Run::source_removed() const {
  auto sources = db_.list_sources();
  // When the list cannot be read, the run goes on: a removal would be seen at the next file.
  if (!sources) return false;
  return std::none_of(sources->begin(), sources->end(),
                      [&](const store::BackupSource& s) { return s.id == source_.id; });
}

tl::expected<std::int64_t, Outcome> Run::folder_id(const std::string& relative) {
  if (auto cached = folders_.find(relative); cached != folders_.end()) return cached->second;
  std::int64_t id = 0;
  if (relative.empty()) {
    auto device = state_.device_name();
    if (!device) return tl::unexpected(failed(device.error()));
    auto top = api::create_folder(client_, kBackupRootName, std::nullopt);
    if (!top) return tl::unexpected(outcome_of(top.error()));
    auto computer = api::create_folder(client_, *device, top->id);
    if (!computer) return tl::unexpected(outcome_of(computer.error()));
    auto own = api::create_folder(client_, source_.name, computer->id);
    if (!own) return tl::unexpected(outcome_of(own.error()));
    if (auto stored = db_.set_remote_folder(source_.id, own->id); !stored) {
      return tl::unexpected(failed(stored.error()));
    }
    id = own->id;
  } else {
    const std::int64_t parent = TRY(folder_id(std::string(engine::parent_of(relative))));
    auto made = api::create_folder(client_, engine::name_of(relative), parent);
    if (!made && refuses_one_file(made.error())) {
      Outcome refused = outcome_of(made.error());
      refused.one_file = fmt::format("{}: {}", relative, made.error().display_text());
      return tl::unexpected(std::move(refused));
    }
    if (!made) return tl::unexpected(outcome_of(made.error()));
    id = made->id;
  }
  folders_.emplace(relative, id);
  return id;
}

// The source's folder, opened without following a link at its place, and only when it is still
// the folder that was added (device and inode); a source from before that was recorded gets
// its folder recorded now.
std::optional<RootedDir> open_source_root(store::Database& db, const store::BackupSource& source) {
  UniqueFd fd(::open(source.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::nullopt;
  const auto device = static_cast<std::int64_t>(info.st_dev);
  const auto inode = static_cast<std::int64_t>(info.st_ino);
  if (source.root_device && source.root_inode) {
    if (*source.root_device != device || *source.root_inode != inode) return std::nullopt;
  } else {
    // Not recorded yet: the next run checks against it; a failed write only delays that.
    (void)db.set_source_root(source.id, device, inode);
  }
  return RootedDir(source.path, std::move(fd));
}

std::optional<Outcome> Run::copy() {
  const std::int64_t id = source_.id;
  std::optional<RootedDir> root = open_source_root(db_, source_);
  if (!root) {
    return Outcome{std::nullopt, std::string(kStateError),
                   "Папка недоступна: отключён диск или папку переместили"};
  }
  auto sync_folder = db_.get_setting(store::kFolderKey);
  if (!sync_folder) return failed(sync_folder.error());
  const Scan found = walk_source(*root, *sync_folder);
  const ScanMap& scan = found.files;

  auto known = db_.load_files(id);
  if (!known) return failed(known.error());
  const std::int64_t changed = changed_files(*known, scan);
  if (is_mass_change(changed, live_files(*known)) && !state_.take_allowance(id)) {
    return Outcome{std::nullopt, std::string(kStateWarning),
                   fmt::format("Изменено сразу {} файлов. Копия этой папки приостановлена: если "
                               "это не вы, проверьте компьютер на вирусы. Прежние версии на "
                               "диске целы.",
                               changed)};
  }
  const std::vector<std::string> copies = copy_list(*known, scan);

  std::error_code made;
  fs::create_directories(state_.scratch_dir(), made);
  if (made) {
    return Outcome{std::nullopt, std::string(kStateError),
                   fmt::format("Временная папка: {}", made.message())};
  }
  const fs::path snapshot = fs::path(state_.scratch_dir()) / fmt::format("{}.snap", id);
  platform::Clock& clock = state_.shared().deps().clock;

  std::int64_t not_copied = static_cast<std::int64_t>(found.clashes.size());
  std::string last_failure;
  if (!found.clashes.empty()) {
    last_failure = failure_text(found.clashes.back(), "это имя на диске уже занято другим файлом");
  }
  for (std::size_t n = 1; n <= copies.size(); ++n) {
    const std::string& path = copies[n - 1];
    if (state_.stop_requested() || source_removed()) return std::nullopt;

    auto input = root->open_regular(scan.at(path).local);
    if (!input) {
      ++not_copied;
      last_failure = failure_text(
          path, input.error().code != 0 ? system_text(input.error().code) : input.error().text);
      continue;
    }
    auto record = snapshot_file(input->get(), snapshot);
    input = UniqueFd();
    if (!record) {
      ++not_copied;
      last_failure = failure_text(path, record.error().text);
      continue;
    }
    if (auto it = known->find(path); it != known->end() && it->second.sha256 == record->sha256) {
      if (auto put = db_.put_file(id, path, *record); !put) return failed(put.error());
      continue;
    }

    auto folder = folder_id(std::string(engine::parent_of(path)));
    if (!folder && folder.error().one_file) {
      ++not_copied;
      last_failure = *folder.error().one_file;
      continue;
    }
    if (!folder) return folder.error();
    const std::string base = fmt::format("{}: {} ({} из {})", source_.name, path, n, copies.size());
    auto timer = clock.steady_now() - std::chrono::seconds(1);
    const api::UploadProgress progress = [&](std::uint64_t sent, std::uint64_t total) {
      const auto now = clock.steady_now();
      if (now - timer <= kProgressInterval) return;
      timer = now;
      const std::uint64_t percent = total == 0 ? 100 : sent * 100 / total;
      state_.set_detail(fmt::format("{}, {}%", base, percent));
      state_.publish();
    };
    auto uploaded = api::upload_file(client_,
                                     api::UploadRequest{.parent_id = *folder,
                                                        .name = std::string(engine::name_of(path)),
                                                        .local_file = snapshot,
                                                        .sha256 = record->sha256,
                                                        .base_version_id = std::nullopt,
                                                        .if_absent = false},
                                     progress);
    std::error_code ignored;
    fs::remove(snapshot, ignored);
    if (uploaded) {
      // The upload may have taken long: a source removed meanwhile gets no new rows, which a
      // later source reusing its id would otherwise inherit.
      if (source_removed()) return std::nullopt;
      if (auto put = db_.put_file(id, path, *record); !put) return failed(put.error());
    } else if (uploaded.error().kind() == api::ApiError::Kind::Conflict ||
               refuses_one_file(uploaded.error())) {
      ++not_copied;
      last_failure = failure_text(path, uploaded.error().display_text());
    } else {
      return outcome_of(uploaded.error());
    }
  }

  if (const std::vector<std::string> gone = gone_list(*known, scan, found.unread); !gone.empty()) {
    if (auto marked = db_.mark_gone(id, gone); !marked) return failed(marked.error());
  }

  auto sources = db_.list_sources();
  if (!sources) return failed(sources.error());
  const auto self = std::find_if(sources->begin(), sources->end(),
                                 [&](const store::BackupSource& s) { return s.id == id; });
  if (self == sources->end()) return std::nullopt;
  if (!self->remote_id) {
    if (auto own = folder_id({}); !own) return own.error();
  }

  const std::int64_t now = clock.unix_seconds();
  if (not_copied == 0 && found.unread.empty()) return Outcome{now, std::string(kStateOk), {}};
  std::vector<std::string> parts;
  if (not_copied > 0) {
    parts.push_back(fmt::format("Не скопировано файлов: {}. {}", not_copied, last_failure));
  }
  if (!found.unread.empty()) {
    const auto& [folder, text] = *found.unread.begin();
    parts.push_back(fmt::format("Не прочитано папок: {}. {}: {}", found.unread.size(),
                                folder.empty() ? source_.name : folder, text));
  }
  return Outcome{now, std::string(kStateError), fmt::format("{}", fmt::join(parts, ". "))};
}

}  // namespace

std::string stored_name(std::string_view name) {
  std::string repaired = to_valid_utf8(name);
  if (repaired == name && name.size() <= engine::kMaxNameBytes) return repaired;
  const std::string tag = "~" + sha256_hex(name).substr(0, kTagBytes - 1);
  // The extension stays at the end, so the copy still opens with the right program.
  std::string extension;
  if (const std::size_t dot = repaired.rfind('.');
      dot != std::string::npos && dot > 0 && repaired.size() - dot <= 16) {
    extension = repaired.substr(dot);
    repaired.resize(dot);
  }
  const std::size_t room = engine::kMaxNameBytes - tag.size() - extension.size();
  return utf8_prefix_bytes(repaired, room) + tag + extension;
}

Scan walk_source(const RootedDir& root, const std::optional<std::string>& sync_folder) {
  Scan scan;
  if (sync_folder && is_inside(root.path().string(), *sync_folder)) return scan;
  Walker(root, sync_folder, scan).run();
  return scan;
}

Scan walk_source(const fs::path& root, const std::optional<std::string>& sync_folder) {
  auto opened = RootedDir::open(root);
  if (!opened) {
    Scan scan;
    scan.unread.emplace("", system_text(opened.error().code != 0 ? opened.error().code : EIO));
    return scan;
  }
  return walk_source(*opened, sync_folder);
}

std::int64_t live_files(const store::BackupFileMap& known) {
  return std::count_if(known.begin(), known.end(),
                       [](const auto& item) { return !item.second.gone; });
}

std::int64_t changed_files(const store::BackupFileMap& known, const ScanMap& scan) {
  std::int64_t changed = 0;
  for (const auto& [path, file] : known) {
    if (file.gone) continue;
    auto found = scan.find(path);
    if (found == scan.end()) continue;
    if (found->second.size != file.size || found->second.mtime != file.mtime) ++changed;
  }
  return changed;
}

bool is_mass_change(std::int64_t changed, std::int64_t live) {
  return changed >= kGuardMinimum && 3 * changed >= live;
}

std::vector<std::string> copy_list(const store::BackupFileMap& known, const ScanMap& scan) {
  std::vector<std::string> out;
  for (const auto& [path, file] : scan) {
    auto found = known.find(path);
    if (found == known.end() || found->second.gone || found->second.size != file.size ||
        found->second.mtime != file.mtime) {
      out.push_back(path);
    }
  }
  // The scan map is ordered byte by byte already; the list keeps that order.
  return out;
}

std::vector<std::string> gone_list(const store::BackupFileMap& known, const ScanMap& scan,
                                   const std::map<std::string, std::string>& unread) {
  const auto not_seen = [&](const std::string& path) {
    if (unread.contains("")) return true;
    return std::any_of(unread.begin(), unread.end(), [&](const auto& folder) {
      return path.size() > folder.first.size() && path.starts_with(folder.first) &&
             path[folder.first.size()] == '/';
    }) || unread.contains(path);
  };
  std::vector<std::string> out;
  for (const auto& [path, file] : known) {
    if (!file.gone && !scan.contains(path) && !not_seen(path)) out.push_back(path);
  }
  return out;
}

void run_source(BackupState& state, const api::ApiClient& client,
                const store::BackupSource& source) {
  state.forget_run_request(source.id);
  store::Database& db = state.shared().state_db();
  const std::int64_t started = state.shared().deps().clock.unix_seconds();
  // A run whose start cannot be stored would not be seen by the due rule; it still runs, and
  // its end is recorded when the database takes it.
  (void)db.start_run(source.id, started);
  state.publish();

  const std::optional<Outcome> outcome = Run(state, client, source).copy();
  if (outcome) (void)db.finish_run(source.id, outcome->end_time, outcome->state, outcome->message);
  state.set_detail({});
  state.publish();
  std::error_code ignored;
  fs::remove_all(state.scratch_dir(), ignored);
}

}  // namespace ostrel::backup
