// The context of one sync pass over one tree (personal or company): what the pass and the
// transfers work with. The cycle builds one per pass; the pass adds what it learns as it goes.
//
// Used on the engine thread only. It refers to the engine state and the tree's database, which
// outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/api_client.h"
#include "base/rooted_dir.h"
#include "engine/pass_report.h"
#include "engine/progress.h"
#include "engine/refused_placements.h"
#include "engine/shared.h"
#include "store/database.h"

namespace ostrel::engine {

enum class Scope { personal, company_editable, company_readonly };

// Relative folder path to remote folder id.
using FolderIdMap = std::unordered_map<std::string, std::int64_t>;

// At most this many files kept in the places of folders left out are named.
inline constexpr std::size_t kLeftHereShown = 200;

// How paths of a tree are named to the user: company paths under "Файлы компании/".
std::string shown_prefix(Scope scope);

class PassContext {
 public:
  // The progress timer starts now. Every write below `root` goes through it (no symbolic link
  // is ever followed below it).
  PassContext(Shared& shared, store::Database& database, api::ApiClient client, RootedDir root,
              Scope scope, std::unordered_set<std::int64_t> readonly_ids = {},
              ProgressTimings timings = {});
  PassContext(const PassContext&) = delete;
  PassContext& operator=(const PassContext&) = delete;

  Shared& shared() const { return shared_; }
  store::Database& database() const { return database_; }
  const api::ApiClient& client() const { return client_; }
  const std::filesystem::path& root() const { return root_.path(); }
  const RootedDir& dir() const { return root_; }
  Scope scope() const { return scope_; }
  const std::unordered_set<std::int64_t>& readonly_ids() const { return readonly_ids_; }
  const ProgressTimings& timings() const { return timings_; }
  // How many transfers of the file step may be in flight at once: the setting as it was when
  // the pass began.
  std::size_t transfers() const { return transfers_; }

  // Filled from the remote tree at the start of the pass and by every folder the pass creates.
  FolderIdMap& folder_ids() { return folder_ids_; }
  const FolderIdMap& folder_ids() const { return folder_ids_; }

  // root + the relative path.
  std::filesystem::path local_path(std::string_view relative) const;
  // The paused flag, or a request to stop the cycle (a change of the sync folder).
  bool paused() const { return shared_.stop_asked(); }

  // The files the last scan found in the places of folders left out (at most kLeftHereShown).
  std::vector<LeftOutFile>& left_here() { return left_here_; }
  const std::vector<LeftOutFile>& left_here() const { return left_here_; }

  // Downloads refused a place, as the tree's earlier passes left them.
  RefusedPlacements& refused() { return refused_; }

  // A path the pass left alone: `text` is kept (once) for the status detail; an empty text is
  // not kept. Paths in it are as the user sees them (see shown_path).
  void note(std::string text);
  // The same for the text of one path (relative to the tree), which the file manager shows in
  // error and the activity records as failed in `direction`.
  void note(std::string text, std::string_view relative,
            store::ActivityDirection direction = store::ActivityDirection::local);
  const std::vector<std::string>& notes() const { return notes_; }
  // The paths noted, as the user sees them.
  const std::vector<std::string>& noted_paths() const { return noted_paths_; }
  // The tree this pass goes over, as the path states name it.
  Tree tree() const { return scope_ == Scope::personal ? Tree::personal : Tree::company; }
  // A tree path as the user sees it: company paths under "Файлы компании/".
  std::string shown_path(std::string_view relative) const;

  // What the pass did that the user should hear of: a conflict copy made at `relative`, an item
  // moved to the trash.
  void record_conflict_copy(std::string_view relative);
  void record_trashed(bool folder);
  void record_new_folder(std::string_view relative, std::int64_t size);
  const PassReport& report() const { return report_; }

  // What the pass did to one path (relative to the tree), stamped with the clock's time. Kept
  // in memory until flush_activity, which a full batch calls by itself.
  void record_activity(std::string_view relative, store::ActivityKind kind,
                       store::ActivityDirection direction);
  // Writes what was recorded to state.db in one transaction and emits "activity" (with a null
  // payload) when anything was written. A failed write drops the records: they are only shown.
  void flush_activity();

  // Puts `text` into the status detail and emits "status", unless the previous text of this
  // pass was shown at most the text interval ago; then the text is dropped.
  void set_progress(const std::string& text);

  // Shared by the pass's transfers while they show themselves, from any thread.
  ProgressGate& transfer_gate() { return transfer_gate_; }

  // The scope rule before every write to the server: anything in the personal tree; nothing in
  // a read-only company tree; in an editable company tree nothing directly in the company root,
  // and nothing below a top-level folder known to be read-only.
  bool can_write(std::string_view path) const;

 private:
  Shared& shared_;
  store::Database& database_;
  const api::ApiClient client_;
  const RootedDir root_;
  const Scope scope_;
  const std::unordered_set<std::int64_t> readonly_ids_;
  const ProgressTimings timings_;
  const std::size_t transfers_;
  ProgressThrottle progress_;
  ProgressGate transfer_gate_;
  FolderIdMap folder_ids_;
  std::vector<std::string> notes_;
  std::vector<std::string> noted_paths_;
  PassReport report_;
  std::vector<store::ActivityRecord> activity_;
  RefusedPlacements refused_;
  std::vector<LeftOutFile> left_here_;
};

}  // namespace ostrel::engine
