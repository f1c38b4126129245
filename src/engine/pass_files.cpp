// The file step: every file path is decided from its three views (file_decision.h), then the
// action is carried out here.
#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/file_facts.h"
#include "base/work_pool.h"
#include "engine/conflict_name.h"
#include "engine/entries.h"
#include "engine/file_decision.h"
#include "engine/pass_steps.h"
#include "engine/path_states.h"
#include "engine/transfers.h"

namespace ostrel::engine::pass_steps {
namespace {

using Kind = FileAction::Kind;
using Direction = store::ActivityDirection;

// Moves forward through one of the pass's tables, standing only on rows whose record `accept`
// takes. The file step walks its three tables side by side with these instead of gathering and
// sorting every path and looking each one up again.
template <class Table, class Accept>
class ForwardCursor {
 public:
  ForwardCursor(const Table& table, Accept accept)
      : at_(table.begin()), end_(table.end()), accept_(accept) {
    settle();
  }

  // The path the cursor stands on, or null at the end.
  const std::string_view* path() const { return at_ == end_ ? nullptr : &at_->path; }

  // The record at `path` (null when there is none), leaving the cursor past it. Paths must
  // increase from call to call. Rows stay where they are, so `path` may be one of their paths.
  const typename Table::record_type* take(std::string_view path) {
    int order = -1;
    while (at_ != end_ && (order = at_->path.compare(path)) < 0) advance();
    if (order != 0) return nullptr;
    const auto* record = &at_->record;
    advance();
    return record;
  }

 private:
  void advance() {
    ++at_;
    settle();
  }
  void settle() {
    while (at_ != end_ && !accept_(at_->record)) ++at_;
  }

  typename Table::const_iterator at_;
  const typename Table::const_iterator end_;
  Accept accept_;
};

const std::string_view* smallest(std::initializer_list<const std::string_view*> paths) {
  const std::string_view* least = nullptr;
  for (const std::string_view* path : paths) {
    if (path != nullptr && (least == nullptr || *path < *least)) least = path;
  }
  return least;
}

// Every path of a server file, a local file or a file entry, once, in byte order, with its three
// views, until `visit` returns false. The entry view is of any kind: a folder entry at a file path
// is for the decision to weigh.
template <class Visit>
void walk_file_paths(const PassState& state, Visit visit) {
  ForwardCursor remote(state.remote,
                       [](const RemoteRecord& item) { return item.kind == NodeKind::file; });
  ForwardCursor local(state.local, [](const LocalItem& item) { return !item.is_dir; });
  ForwardCursor file_entries(state.entries,
                             [](const EntryRecord& entry) { return entry.kind == NodeKind::file; });
  ForwardCursor any_entries(state.entries, [](const EntryRecord&) { return true; });
  while (const std::string_view* next =
             smallest({remote.path(), local.path(), file_entries.path()})) {
    const std::string_view path = *next;
    const FileViews views{
        .remote = remote.take(path), .entry = any_entries.take(path), .local = local.take(path)};
    file_entries.take(path);
    if (!visit(path, views)) return;
  }
}

// The paths the file step is about to transfer, as the user sees them, told without reading a
// file: a local file that changed is taken to go up until its hash says otherwise.
std::vector<std::string> queued_transfers(const PassContext& pass, const PassState& state) {
  std::vector<std::string> queued;
  walk_file_paths(state, [&](std::string_view path, const FileViews& views) {
    bool moves = needs_local_hash(views);
    if (!moves) {
      const Kind kind = decide_file(views, std::nullopt).kind;
      moves = kind == Kind::Download || kind == Kind::ConflictCopy || kind == Kind::CheckDownload ||
              kind == Kind::UploadNew || kind == Kind::UploadVersion;
    }
    if (moves) queued.push_back(pass.shown_path(path));
    return true;
  });
  return queued;
}

// The local file's hash, and the descriptor it was read from, which an upload of that content
// reads again instead of opening the file once more. A hash taken while looking for local moves
// comes without one.
struct LocalContent {
  HashedFile hashed;
  UniqueFd file;
};

SyncResult<std::optional<LocalContent>> local_content_if_needed(PassContext& pass,
                                                                const PassState& state,
                                                                std::string_view path,
                                                                const FileViews& views) {
  if (!needs_local_hash(views)) return std::nullopt;
  if (const auto cached = state.hash_cache.find(std::string(path));
      cached != state.hash_cache.end()) {
    return LocalContent{cached->second, UniqueFd()};
  }
  UniqueFd file = TRY(pass.dir().open_regular(path));
  HashedFile hashed = TRY(hash_open_file(file.get(), pass.shown_path(path)));
  return LocalContent{std::move(hashed), std::move(file)};
}

// The descriptor to upload from, when there is one; the upload takes it.
UniqueFd read_from(std::optional<LocalContent>& content) {
  return content ? std::move(content->file) : UniqueFd();
}

bool is_error(const SyncResult<void>& result, SyncError::Kind kind) {
  return !result && result.error().kind() == kind;
}

// What an action makes of its transfer's outcome, on the engine thread.
using Then = std::function<SyncResult<void>(SyncResult<void>)>;

// The transfers of the file step: at most the pass's number in flight, their outcomes applied on
// the engine thread, and the first error that ends the step. After it, nothing new starts; what
// is in flight still lands and is recorded.
class StepTransfers {
 public:
  // `before_first` runs once, before the step's first transfer begins.
  StepTransfers(PassContext& pass, std::function<void()> before_first)
      : pass_(pass),
        before_first_(std::move(before_first)),
        pool_(pass.transfers(), [this](Job&& job) { apply(std::move(job)); }) {}

  // Begins a transfer with `begin` once there is room for it, unless the step has failed
  // meanwhile, and starts it; its outcome, through `then` when given, is settled later on this
  // thread (at once when one transfer at a time is allowed). When it fails to begin or there is
  // nothing to start, `then` hears that now.
  // `path` shows as syncing until the outcome is settled.
  SyncResult<void> start(std::string_view path, Direction direction,
                         const std::function<SyncResult<TransferPtr>()>& begin, Then then = {}) {
    if (before_first_) std::exchange(before_first_, {})();
    pool_.wait_for_room();
    if (failed()) return {};
    std::string shown = pass_.shown_path(path);
    states().add_mark(shown, Mark::syncing);
    SyncResult<TransferPtr> begun = begin();
    if (!begun || *begun == nullptr) {
      SyncResult<void> outcome;
      if (!begun) outcome = tl::unexpected(std::move(begun).error());
      outcome = then ? then(std::move(outcome)) : outcome;
      states().remove_mark(shown, Mark::syncing);
      return skip_path(pass_, path, std::move(outcome), direction);
    }
    pool_.submit(
        Job{std::string(path), std::move(shown), direction, std::move(*begun), std::move(then)});
    return {};
  }

  // The outcome of the work on one path: a Skipped path keeps its note (a failure in
  // `direction`), the first other error ends the step.
  void settle(std::string_view path, SyncResult<void> outcome,
              Direction direction = Direction::local) {
    outcome = skip_path(pass_, path, std::move(outcome), direction);
    if (!outcome && !error_) error_ = std::move(outcome).error();
  }
  bool failed() const { return error_.has_value(); }

  // Waits for every transfer in flight and applies it; the first error.
  SyncResult<void> finish() {
    pool_.wait_all();
    if (error_) return tl::unexpected(*error_);
    return {};
  }

 private:
  struct Job {
    std::string path;
    std::string shown;
    Direction direction;
    TransferPtr transfer;
    Then then;
    void operator()() { transfer->run(); }
  };

  PathStates& states() const { return pass_.shared().path_states(); }

  void apply(Job&& job) {
    SyncResult<void> outcome = job.transfer->finish(pass_);
    job.transfer.reset();  // its display and temporary file go now
    if (job.then) outcome = job.then(std::move(outcome));
    states().remove_mark(job.shown, Mark::syncing, outcome.has_value());
    settle(job.path, std::move(outcome), job.direction);
  }

  PassContext& pass_;
  std::function<void()> before_first_;
  std::optional<SyncError> error_;
  WorkPool<Job> pool_;  // last: its workers end before the rest goes
};

// Records the local file as in sync with the action's node, version and hash, with the size and
// time of the content hashed in this step, or else of the file as the scan saw it.
SyncResult<void> record(PassContext& pass, std::string_view path, const FileAction& action,
                        const LocalItem& local, const std::optional<LocalContent>& content) {
  const std::int64_t size = content ? content->hashed.facts.size : local.size;
  const std::int64_t mtime = content ? content->hashed.facts.mtime : local.mtime;
  TRY(write_entry(pass.database(), path, action.node_id, NodeKind::file, action.version_id,
                  action.sha256, size, mtime));
  return {};
}

SyncResult<void> carry_out(PassContext& pass, std::string_view path, const FileViews& views,
                           std::optional<LocalContent>& content, const FileAction& action,
                           StepTransfers& transfers) {
  const auto seen = views.local ? std::optional(identity_of(*views.local)) : std::nullopt;
  switch (action.kind) {
    case Kind::Nothing:
      return {};
    case Kind::UploadVersion: {
      if (!content) return tl::unexpected(SyncError::message("upload without a hash"));
      const RemoteItem remote = remote_item(path, *views.remote);
      return transfers.start(
          path, Direction::to_disk,
          [&] {
            return begin_upload(pass, path, content->hashed, action.version_id, false,
                                read_from(content));
          },
          [&pass, path = std::string(path), remote](SyncResult<void> sent) -> SyncResult<void> {
            if (is_error(sent, SyncError::Kind::Conflict)) return conflict_copy(pass, path, remote);
            return sent;
          });
    }
    case Kind::UploadNew: {
      if (!can_create(pass, path)) return {};
      if (!content) return tl::unexpected(SyncError::message("upload without a hash"));
      return transfers.start(
          path, Direction::to_disk,
          [&] {
            return begin_upload(pass, path, content->hashed, std::nullopt, true,
                                read_from(content));
          },
          [&pass, path = std::string(path)](SyncResult<void> sent) -> SyncResult<void> {
            // Not synced this time; nothing is left behind. A name the disk holds already (one
            // it compares without case, say) is refused on every pass: the user hears of it.
            if (is_error(sent, SyncError::Kind::Conflict)) {
              return tl::unexpected(SyncError::skipped(fmt::format(
                  "Не загружено на диск: {} — там уже есть такое имя", pass.shown_path(path))));
            }
            if (is_error(sent, SyncError::Kind::Forbidden)) return {};
            return sent;
          });
    }
    case Kind::Download:
      return transfers.start(path, Direction::to_computer, [&] {
        return begin_download(pass, path, remote_item(path, *views.remote), seen);
      });
    case Kind::ConflictCopy:
      return transfers.start(path, Direction::to_computer, [&] {
        return begin_conflict_copy(pass, path, remote_item(path, *views.remote));
      });
    case Kind::CheckDownload: {
      const RemoteItem remote = remote_item(path, *views.remote);
      const std::string remote_hash = TRY(check_download(pass, path, remote));
      if (remote_hash != action.sha256) return conflict_copy(pass, path, remote);
      return record(pass, path, action, *views.local, content);
    }
    case Kind::WriteEntry:
      return record(pass, path, action, *views.local, content);
    case Kind::MarkMissing:
      TRY(mark_missing(pass.database(), path));
      return {};
    case Kind::TrashAndDeleteEntry:
      if (trash(pass, path, seen)) pass.record_trashed(false);
      TRY(pass.database().tree().delete_entry(path));
      return {};
    case Kind::DeleteEntry:
      TRY(pass.database().tree().delete_entry(path));
      return {};
  }
  return {};
}

}  // namespace

void move_aside_folders_in_the_way(PassContext& pass, PassState& state) {
  std::vector<std::string> in_the_way;
  for (const auto& [path, item] : state.local) {
    const RemoteRecord* remote = state.remote.find(path);
    if (remote == nullptr) continue;
    if (item.is_dir) {
      if (remote->kind != NodeKind::file) continue;
      const FileViews views{.remote = remote, .entry = state.entries.find(path), .local = nullptr};
      if (decide_file(views, std::nullopt).kind == Kind::Download) in_the_way.emplace_back(path);
    } else if (remote->kind == NodeKind::folder) {
      // A file where the server's folder is to be made (no entry, or one to restore): the
      // folder takes the name, the file a conflict copy's, and both reach both sides.
      const EntryRecord* entry = state.entries.find(path);
      if (entry == nullptr || entry->restore) in_the_way.emplace_back(path);
    }
  }
  if (in_the_way.empty()) return;
  const std::string stamp = conflict_stamp(pass.shared().services()->clock().wall_now());
  // One that fails stays in the way and its download is skipped, as before.
  for (const std::string& path : in_the_way) {
    const std::string copy = conflict_copy_path(path, stamp);
    if (pass.dir().rename(path, copy, false)) pass.record_conflict_copy(copy);
  }
  rescan(pass, state);
}

SyncResult<void> sync_files(PassContext& pass, PassState& state) {
  // What waits its turn shows as syncing too; found by a walk of its own, so only a step that
  // moves something pays for it, never a quiet pass.
  StepTransfers transfers(pass, [&] {
    pass.shared().path_states().replace_marks(pass.tree(), Mark::syncing,
                                              queued_transfers(pass, state));
  });
  walk_file_paths(state, [&](std::string_view path, const FileViews& views) {
    if (transfers.failed()) return false;
    if (pass.paused()) {
      transfers.settle(path, tl::unexpected(SyncError::paused()));
      return false;
    }
    transfers.settle(path, [&]() -> SyncResult<void> {
      std::optional<LocalContent> content = TRY(local_content_if_needed(pass, state, path, views));
      const auto hash = content ? std::optional(content->hashed.sha256) : std::nullopt;
      return carry_out(pass, path, views, content, decide_file(views, hash), transfers);
    }());
    return true;
  });
  TRY(transfers.finish());
  return refresh_entries(pass, state);
}

}  // namespace ostrel::engine::pass_steps
