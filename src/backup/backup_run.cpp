#include "backup/backup_run.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/nodes.h"
#include "backup/source_rules.h"
#include "base/fd_io.h"
#include "base/file_facts.h"
#include "base/private_files.h"
#include "base/progress_gate.h"
#include "base/rooted_dir.h"
#include "base/sha256.h"
#include "base/system_text.h"
#include "base/unique_fd.h"
#include "base/work_pool.h"
#include "store/settings_keys.h"

namespace ostrel::backup {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyChunk = 1 << 20;
// Files up to this size are copied into memory rather than into a scratch file: a file's
// creation and removal cost more than copying a small one.
constexpr std::int64_t kMemorySnapshot = 4 << 20;
constexpr auto kProgressInterval = std::chrono::milliseconds(400);

// The disk refused this one name or file, not the whole copy.
bool refuses_one_file(const api::ApiError& error) {
  return error.kind() == api::ApiError::Kind::Server &&
         (error.status() == 400 || error.status() == 413 || error.status() == 422);
}

Outcome outcome_of(const api::ApiError& error) {
  switch (error.kind()) {
    case api::ApiError::Kind::Unauthorized:
      return {std::nullopt, store::SourceState::offline, "Требуется вход в программу"};
    case api::ApiError::Kind::Network:
      return {std::nullopt, store::SourceState::offline,
              "Нет связи с диском, повторим через 15 минут"};
    default:
      return {std::nullopt, store::SourceState::error, error.display_text()};
  }
}

Outcome failed(const Error& error) { return {std::nullopt, store::SourceState::error, error.text}; }

// A run that ends before its last file: with an outcome, or without one (stopped, or its source
// removed).
struct Early {
  std::optional<Outcome> outcome;
};

// A folder the disk would not make: the run's end, or, when the disk refused that one name, only
// the files below it are skipped (`refused` is "path: why").
struct FolderError {
  Outcome outcome;
  std::optional<std::pair<std::string, std::string>> refused{};
};

// Copies the open `input`, whose size and time when opened are `info`, into the empty `output`
// through `buffer`, hashing every piece read. The record carries the time of `info`. A failure
// is the system's error text.
Result<store::BackupFile> snapshot_file(int input, const struct stat& info, int output,
                                        std::span<unsigned char> buffer) {
  Sha256 sha;
  // Exactly the size the file had when opened: a file that keeps growing (a log being written)
  // would otherwise be read for ever; one that shrinks is copied as far as it goes.
  std::int64_t left = static_cast<std::int64_t>(info.st_size);
  std::int64_t copied = 0;
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, buffer.size()));
    const ssize_t n = read_some(input, std::as_writable_bytes(buffer.first(want)));
    if (n < 0) return fail(system_text(errno));
    if (n == 0) break;
    const auto piece = buffer.first(static_cast<std::size_t>(n));
    sha.update(piece.data(), piece.size());
    if (auto written = write_all(output, std::as_bytes(piece)); !written) {
      return fail(system_text(written.error()));
    }
    left -= n;
    copied += n;
  }
  return store::BackupFile{
      .size = copied, .mtime = identity_of(info).mtime, .sha256 = sha.hex_digest(), .gone = false};
}

// One file's snapshot: a memory file for a small file, otherwise a scratch file of its own, which
// goes with the snapshot (a large file's snapshot takes disk space as large).
class Snapshot {
 public:
  Snapshot(UniqueFd fd, fs::path scratch) : fd_(std::move(fd)), scratch_(std::move(scratch)) {}
  Snapshot(Snapshot&& other) noexcept
      : fd_(std::move(other.fd_)), scratch_(std::exchange(other.scratch_, {})) {}
  Snapshot& operator=(Snapshot&& other) noexcept {
    remove();
    fd_ = std::move(other.fd_);
    scratch_ = std::exchange(other.scratch_, {});
    return *this;
  }
  ~Snapshot() { remove(); }

  int fd() const { return fd_.get(); }
  // The memory file, for the next small file; none for a scratch file.
  UniqueFd take_memory() {
    if (!scratch_.empty()) return {};
    return std::move(fd_);
  }

 private:
  void remove() {
    if (scratch_.empty()) return;
    fd_ = UniqueFd();
    std::error_code ignored;
    fs::remove(std::exchange(scratch_, {}), ignored);
  }

  UniqueFd fd_;
  fs::path scratch_;  // empty for a memory file
};

// Where the progress of a run's uploads goes: the detail line, no more often than once per
// interval whichever upload moved. Shared by the uploads in flight; any thread.
struct ProgressLine {
  BackupState& state;
  const platform::Clock& clock;
  ProgressGate gate;

  void show(const std::string& base, std::uint64_t sent, std::uint64_t size) {
    // One interval for the whole run: each publication reads the totals of every source.
    if (!gate.open(clock.steady_now(), kProgressInterval)) return;
    const std::uint64_t percent = size == 0 ? 100 : sent * 100 / size;
    state.set_detail(fmt::format("{}, {}%", base, percent));
  }
};

// One upload of a snapshot, prepared on the backup thread, run on a worker with its own clone of
// the client, and landed back on the backup thread.
struct Copy {
  api::ApiClient client;
  ProgressLine* progress;
  std::string path;
  store::BackupFile record;
  Snapshot snapshot;
  std::int64_t folder = 0;
  std::string shown;  // "{source}: {path} ({n} из {total})"
  tl::expected<api::UploadDone, api::ApiError> uploaded =
      tl::unexpected(api::ApiError::network("not run"));

  void operator()() {
    uploaded = api::upload_open_file(
        client, snapshot.fd(),
        api::UploadRequest{.parent_id = folder,
                           .name = std::string(name_of(path)),
                           .local_file = {},
                           .sha256 = record.sha256,
                           .base_version_id = std::nullopt,
                           .if_absent = false},
        [this](std::uint64_t sent, std::uint64_t size) { progress->show(shown, sent, size); });
  }
};

// The source's folder, opened without following a link at its place, and only when it is still
// the folder that was added (device and inode); a source from before that was recorded gets
// its folder recorded now.
std::optional<RootedDir> open_source_root(store::StateDatabase& db,
                                          const store::BackupSource& source) {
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
    (void)db.backup().set_source_root(source.id, device, inode);
  }
  return RootedDir(source.path, std::move(fd));
}

// Carries out the plan of one run: the source as read at the start of the round, its
// cancellation, and its folder cache. Decisions, folders, records and skipped notes happen on the
// backup thread; only the uploads go to the pool.
class Run {
 public:
  Run(BackupState& state, const api::ApiClient& client, const store::BackupSource& source)
      : state_(state),
        db_(state.services().state_db()),
        client_(client),
        source_(source),
        cancellation_(state.cancellation(source.id)),
        progress_{state, state.services().clock(), {}} {}

  // The outcome; absent when stopped or when the source was removed during the run.
  std::optional<Outcome> copy();

 private:
  // The plan's copies in order, then its gone marks and the source's own folder.
  tl::expected<void, Early> carry_out(const RootedDir& root, const RunPlan& plan,
                                      const Scan& found);
  // The plan's copies, at most the "transfers" setting's number of uploads in flight. The first
  // end of the run stops new copies; those in flight still land and are recorded.
  tl::expected<void, Early> copy_all(const RootedDir& root, const RunPlan& plan, const Scan& found);
  // One planned file (the `n`th of `total`): snapshot, then recorded, noted as skipped, or handed
  // to `pool` for its upload.
  tl::expected<void, Early> copy_file(WorkPool<Copy>& pool, const RootedDir& root,
                                      const std::string& path, const ScannedFile& file,
                                      std::size_t n, std::size_t total);
  // An empty snapshot for the `n`th file, of `size` bytes; a failure is the system's error text.
  Result<Snapshot> open_snapshot(std::int64_t size, std::size_t n);
  // Keeps a snapshot's memory file, emptied, for the next small file.
  void give_back(Snapshot snapshot);
  // An upload back from the pool: recorded, noted as skipped, or the run's end.
  void land(Copy&& copy);
  // Records `path` as copied unless the source was removed.
  tl::expected<void, Early> put(const std::string& path, const store::BackupFile& record);
  // Id on the disk of the folder at `relative` below the source's folder.
  tl::expected<std::int64_t, FolderError> folder_id(const std::string& relative);
  // Whether the run must end before its next file, without an outcome.
  bool should_stop() const {
    return state_.stop_requested() || state_.held() || cancellation_->cancelled();
  }

  BackupState& state_;
  store::StateDatabase& db_;
  const api::ApiClient& client_;
  const store::BackupSource& source_;
  const std::shared_ptr<Cancellation> cancellation_;
  std::map<std::string, std::int64_t> folders_;
  std::vector<UniqueFd> spare_memory_;  // memory files of snapshots that are done
  std::vector<unsigned char> buffer_;
  const store::BackupFileMap* known_ = nullptr;
  Skipped skipped_;
  std::optional<Early> ended_;  // the first end of the run met while copying
  ProgressLine progress_;
};

tl::expected<std::int64_t, FolderError> Run::folder_id(const std::string& relative) {
  if (auto cached = folders_.find(relative); cached != folders_.end()) return cached->second;
  std::int64_t id = 0;
  if (relative.empty()) {
    auto device = state_.device_name();
    if (!device) return tl::unexpected(FolderError{failed(device.error())});
    auto top = api::create_folder(client_, kBackupRootName, std::nullopt);
    if (!top) return tl::unexpected(FolderError{outcome_of(top.error())});
    auto computer = api::create_folder(client_, *device, top->id);
    if (!computer) return tl::unexpected(FolderError{outcome_of(computer.error())});
    auto own = api::create_folder(client_, source_.name, computer->id);
    if (!own) return tl::unexpected(FolderError{outcome_of(own.error())});
    if (auto stored = db_.backup().set_remote_folder(source_.id, own->id); !stored) {
      return tl::unexpected(FolderError{failed(stored.error())});
    }
    id = own->id;
  } else {
    const std::int64_t parent = TRY(folder_id(std::string(parent_of(relative))));
    auto made = api::create_folder(client_, name_of(relative), parent);
    if (!made && refuses_one_file(made.error())) {
      return tl::unexpected(
          FolderError{outcome_of(made.error()), std::pair(relative, made.error().display_text())});
    }
    if (!made) return tl::unexpected(FolderError{outcome_of(made.error())});
    id = made->id;
  }
  folders_.emplace(relative, id);
  return id;
}

tl::expected<void, Early> Run::put(const std::string& path, const store::BackupFile& record) {
  const auto written = cancellation_->unless_cancelled(
      [&] { return db_.backup().put_file(source_.id, path, record); });
  if (!written) return tl::unexpected(Early{});
  if (!*written) return tl::unexpected(Early{failed(written->error())});
  return {};
}

Result<Snapshot> Run::open_snapshot(std::int64_t size, std::size_t n) {
  if (size <= kMemorySnapshot) {
    UniqueFd memory;
    if (!spare_memory_.empty()) {
      memory = std::move(spare_memory_.back());
      spare_memory_.pop_back();
    } else {
      // Without it (an old kernel), small files take a scratch file too.
      memory = UniqueFd(::memfd_create("ostrel-snapshot", MFD_CLOEXEC));
    }
    if (memory.valid()) return Snapshot(std::move(memory), {});
  }
  // The user's alone, as the file it copies may be; one left by a killed run may be wider.
  fs::path scratch = fs::path(state_.scratch_dir()) / fmt::format("{}-{}.snap", source_.id, n);
  UniqueFd file(::open(scratch.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return fail(system_text(errno));
  Snapshot snapshot(std::move(file), std::move(scratch));
  if (::fchmod(snapshot.fd(), 0600) != 0) return fail(system_text(errno));
  return snapshot;
}

void Run::give_back(Snapshot snapshot) {
  UniqueFd memory = snapshot.take_memory();
  // Emptied now, so that a spare holds no memory; one that cannot be emptied is let go.
  if (memory.valid() && ::ftruncate(memory.get(), 0) == 0 &&
      ::lseek(memory.get(), 0, SEEK_SET) == 0) {
    spare_memory_.push_back(std::move(memory));
  }
}

tl::expected<void, Early> Run::copy_file(WorkPool<Copy>& pool, const RootedDir& root,
                                         const std::string& path, const ScannedFile& file,
                                         std::size_t n, std::size_t total) {
  auto input = root.open_regular(file.local);
  if (!input) {
    skipped_.note(path,
                  input.error().code != 0 ? system_text(input.error().code) : input.error().text);
    return {};
  }
  struct stat info {};
  if (::fstat(input->get(), &info) != 0) {
    skipped_.note(path, system_text(errno));
    return {};
  }
  auto snapshot = open_snapshot(static_cast<std::int64_t>(info.st_size), n);
  if (!snapshot) {
    skipped_.note(path, snapshot.error().text);
    return {};
  }
  if (buffer_.empty()) buffer_.resize(kCopyChunk);
  auto record = snapshot_file(input->get(), info, snapshot->fd(), buffer_);
  input = UniqueFd();
  if (!record) {
    skipped_.note(path, record.error().text);
    give_back(std::move(*snapshot));
    return {};
  }
  // The same content as recorded: its new size or time is recorded, nothing is uploaded.
  if (auto it = known_->find(path); it != known_->end() && it->second.sha256 == record->sha256) {
    give_back(std::move(*snapshot));
    return put(path, *record);
  }
  auto folder = folder_id(std::string(parent_of(path)));
  if (!folder && folder.error().refused) {
    const auto& [refused, why] = *folder.error().refused;
    skipped_.note(refused, why);
    give_back(std::move(*snapshot));
    return {};
  }
  if (!folder) return tl::unexpected(Early{folder.error().outcome});
  // What landed while the snapshot was made may have ended the run: this copy does not start.
  pool.wait_for_room();
  if (ended_) {
    give_back(std::move(*snapshot));
    return tl::unexpected(Early{});
  }
  pool.submit(Copy{.client = client_,
                   .progress = &progress_,
                   .path = path,
                   .record = *record,
                   .snapshot = std::move(*snapshot),
                   .folder = *folder,
                   .shown = fmt::format("{}: {} ({} из {})", source_.name, path, n, total)});
  return {};
}

void Run::land(Copy&& copy) {
  Copy done = std::move(copy);
  give_back(std::move(done.snapshot));
  // The upload may have taken long: a source removed meanwhile gets no new rows.
  tl::expected<void, Early> landed;
  if (done.uploaded) {
    landed = put(done.path, done.record);
  } else if (done.uploaded.error().kind() == api::ApiError::Kind::Conflict ||
             refuses_one_file(done.uploaded.error())) {
    skipped_.note(done.path, done.uploaded.error().display_text());
  } else {
    landed = tl::unexpected(Early{outcome_of(done.uploaded.error())});
  }
  if (!landed && !ended_) ended_ = std::move(landed).error();
}

tl::expected<void, Early> Run::copy_all(const RootedDir& root, const RunPlan& plan,
                                        const Scan& found) {
  const auto transfers = db_.settings().read_transfers().value_or(store::kDefaultTransfers);
  WorkPool<Copy> pool(static_cast<std::size_t>(transfers),
                      [this](Copy&& copy) { land(std::move(copy)); });
  const std::size_t total = plan.copies.size();
  bool stopped = false;  // before a file that was left to copy
  for (std::size_t n = 1; n <= total && !ended_; ++n) {
    // Room first: what lands meanwhile may end the run before this file is read.
    stopped = should_stop();
    if (!stopped) pool.wait_for_room();
    stopped = stopped || should_stop();
    if (stopped || ended_) break;
    const std::string& path = plan.copies[n - 1];
    if (auto copied = copy_file(pool, root, path, found.files.at(path), n, total); !copied) {
      if (!ended_) ended_ = std::move(copied).error();
    }
  }
  pool.wait_all();
  if (ended_) return tl::unexpected(std::move(*ended_));
  if (stopped) return tl::unexpected(Early{});
  return {};
}

tl::expected<void, Early> Run::carry_out(const RootedDir& root, const RunPlan& plan,
                                         const Scan& found) {
  if (auto made = make_private_folder(state_.scratch_dir()); !made) {
    return tl::unexpected(
        Early{Outcome{std::nullopt, store::SourceState::error,
                      fmt::format("Временная папка: {}", system_text(made.error()))}});
  }
  skipped_ = clashes_skipped(found.clashes);
  TRY(copy_all(root, plan, found));
  if (!plan.gone.empty()) {
    if (auto marked = db_.backup().mark_gone(source_.id, plan.gone); !marked) {
      return tl::unexpected(Early{failed(marked.error())});
    }
  }
  // An empty source still gets its folder on the disk: read again, as the database may have
  // let go of it meanwhile.
  auto self = db_.backup().find_source(source_.id);
  if (!self) return tl::unexpected(Early{failed(self.error())});
  if (!*self) return tl::unexpected(Early{});
  if (!(*self)->remote_id) {
    if (auto own = folder_id({}); !own) return tl::unexpected(Early{own.error().outcome});
  }
  return {};
}

std::optional<Outcome> Run::copy() {
  std::optional<RootedDir> root = open_source_root(db_, source_);
  if (!root) {
    return Outcome{std::nullopt, store::SourceState::error,
                   "Папка недоступна: отключён диск или папку переместили"};
  }
  auto sync_folder = db_.settings().get(store::kFolderKey);
  if (!sync_folder) return failed(sync_folder.error());
  const Scan found = walk_source(*root, *sync_folder);
  auto known = db_.backup().load_files(source_.id);
  if (!known) return failed(known.error());
  known_ = &*known;

  const RunPlan plan = plan_run(*known, found, state_.allowed(source_.id));
  if (plan.guard == Guard::Stopped) return guard_outcome(plan.changed);
  if (plan.guard == Guard::Allowed) state_.take_allowance(source_.id);
  if (auto done = carry_out(*root, plan, found); !done) return done.error().outcome;
  return finished_outcome(state_.services().clock().unix_seconds(), skipped_, found.unread,
                          source_.name);
}

}  // namespace

void run_source(BackupState& state, const api::ApiClient& client,
                const store::BackupSource& source) {
  state.forget_run_request(source.id);
  store::StateDatabase& db = state.services().state_db();
  const std::int64_t started = state.services().clock().unix_seconds();
  // A run whose start cannot be stored would not be seen by the due rule; it still runs, and
  // its end is recorded when the database takes it.
  (void)db.backup().start_run(source.id, started);
  state.publish();

  const std::optional<Outcome> outcome = Run(state, client, source).copy();
  if (outcome) {
    (void)db.backup().finish_run(source.id, outcome->end_time, outcome->state, outcome->message);
  } else if (state.held() && !state.stop_requested() &&
             !state.cancellation(source.id)->cancelled()) {
    // Stopped by the network's pause: waiting, and asked for again, so that it goes on as soon
    // as the pause ends rather than when its retry comes due.
    (void)db.backup().finish_run(source.id, std::nullopt, store::SourceState::waiting, "");
    state.request_run({source.id});
  }
  state.set_detail({});
  std::error_code ignored;
  fs::remove_all(state.scratch_dir(), ignored);
}

}  // namespace ostrel::backup
