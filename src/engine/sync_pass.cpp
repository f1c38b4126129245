#include "engine/sync_pass.h"

#include <errno.h>

#include <array>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "engine/entries.h"
#include "engine/left_out.h"
#include "engine/mass_change_guard.h"
#include "engine/pass_steps.h"
#include "engine/path_states.h"
#include "engine/transfers.h"
#include "store/settings_keys.h"

namespace ostrel::engine {
namespace pass_steps {

namespace {

// Takes what lies in the places of folders left out out of the listing, naming its files for the
// user.
void hide_left_out(PassContext& pass, PassState& state) {
  std::vector<LeftOutFile>& kept = pass.left_here();
  kept.clear();
  if (state.left_out.hidden_roots.empty()) return;
  std::unordered_map<std::string_view, std::string_view> folder_of;  // hidden root -> disk path
  for (const LeftOutFolder& folder : state.left_out.excluded) {
    folder_of.emplace(folder.local_path, folder.current_path);
    folder_of.emplace(folder.current_path, folder.current_path);
  }
  state.local.remove_if([&](const LocalListing::Row& row) {
    const std::string* root = hidden_root_of(state.left_out, row.path);
    if (root == nullptr) return false;
    const auto folder = folder_of.find(*root);
    // A waiting folder's place holds what was there before it came: nothing of the user's here.
    if (!row.record.is_dir && folder != folder_of.end() && kept.size() < kLeftHereShown) {
      kept.push_back({pass.shown_path(row.path),
                      folder->second.empty() ? std::string() : pass.shown_path(folder->second)});
    }
    return true;
  });
}

}  // namespace

SyncResult<void> refresh_entries(PassContext& pass, PassState& state) {
  // Read before loading: a write in between only causes one more load later.
  const std::int64_t changes = pass.database().change_count();
  if (state.entries_read_at == changes) return {};
  state.entries = EntryTable();  // never two copies in memory
  state.entries_read_at.reset();
  state.entries = TRY(load_entry_table(pass.database()));
  state.entries_read_at = changes;
  return {};
}

void rescan(PassContext& pass, PassState& state) {
  // About as many items as the last listing, or as there are entries; a little room to grow.
  std::size_t expected = std::max(state.local.size(), state.entries.size());
  expected += expected / 8;
  state.local = LocalListing();  // never two listings in memory
  std::vector<std::string> unreadable;
  state.local =
      scan(pass.root(), pass.scope() == Scope::personal ? ScanKind::personal : ScanKind::company,
           expected, &unreadable);
  if (unreadable.empty()) {
    hide_left_out(pass, state);
    return;
  }
  // What a folder this user may not read holds is taken to be as last synced: nothing in it is
  // missed, uploaded or moved, and what would be written into it is refused by the folder itself.
  for (const std::string& folder : unreadable) {
    pass.note(path_error(EACCES, pass.shown_path(folder)).text, folder);
    // The scan lists nothing below it.
    const std::string below = folder + "/";
    for (auto entry = state.entries.lower_bound(below);
         entry != state.entries.end() && entry->path.starts_with(below); ++entry) {
      const EntryRecord& record = entry->record;
      if (record.missing) continue;
      state.local.add(entry->path, LocalItem{.size = record.size,
                                             .mtime = record.mtime,
                                             .is_dir = record.kind == NodeKind::folder});
    }
  }
  state.local.seal();
  hide_left_out(pass, state);
}

}  // namespace pass_steps

namespace {

using pass_steps::PassState;

bool is_personal(const PassContext& pass) { return pass.scope() == Scope::personal; }

// What the last pass over this tree kept, when there is a memory for it.
PassState recall(PassContext& pass) {
  PassState state;
  TreeMemory* memory = pass.shared().tree_memory(pass.database());
  if (memory == nullptr) return state;
  KeptTree kept = memory->take();
  if (kept.personal == is_personal(pass)) {
    state.remote = std::move(kept.remote.paths);
    state.too_long_names = kept.remote.too_long_names;
    state.without_place = std::move(kept.remote.without_place);
    state.left_out = std::move(kept.remote.left_out);
    state.remote_read_at = kept.remote_read_at;
  }
  state.entries = std::move(kept.entries);
  state.entries_read_at = kept.entries_read_at;
  pass.refused() = std::move(kept.refused);
  return state;
}

// What the pass leaves for the file manager: nothing moving any more, the paths it noted in
// error (only added to, when it ended early), and the entries it holds as the synced paths.
void show_states(PassContext& pass, const PassState& state, bool whole_pass) {
  PathStates& states = pass.shared().path_states();
  states.replace_marks(pass.tree(), Mark::syncing, {});
  if (whole_pass) {
    states.replace_marks(pass.tree(), Mark::error, pass.noted_paths());
  } else {
    for (const std::string& path : pass.noted_paths()) states.add_mark(path, Mark::error);
  }
  if (state.entries_read_at) states.set_synced(pass.tree(), state.entries, state.entries_read_at);
}

// Hands the remote path map and the entries to the next pass; the rest goes.
void remember(PassContext& pass, PassState&& state) {
  TreeMemory* memory = pass.shared().tree_memory(pass.database());
  if (memory == nullptr) return;
  state.local = LocalListing();
  memory->keep(KeptTree{.personal = is_personal(pass),
                        .remote = {std::move(state.remote), state.too_long_names,
                                   std::move(state.without_place), std::move(state.left_out)},
                        .remote_read_at = state.remote_read_at,
                        .entries = std::move(state.entries),
                        .entries_read_at = state.entries_read_at,
                        .refused = std::move(pass.refused())});
}

// The remote path map, built again unless the database is as it was when it was built.
SyncResult<void> refresh_remote(PassContext& pass, PassState& state) {
  const std::int64_t changes = pass.database().change_count();
  if (state.remote_read_at == changes) return {};
  state.remote = RemotePathMap();  // never two copies in memory
  state.remote_read_at.reset();
  RemoteTree remote =
      TRY(build_remote_path_map(pass.database(), tree_exclusions(is_personal(pass))));
  const auto choices = TRY(pass.database().folder_choices().load());
  state.left_out = leave_out(remote.paths, choices);
  state.remote = std::move(remote.paths);
  state.too_long_names = remote.too_long_names;
  state.without_place = std::move(remote.without_place);
  state.remote_read_at = changes;
  return {};
}

SyncResult<void> run_steps(PassContext& pass, PassState& state) {
  using namespace pass_steps;
  TRY(refresh_remote(pass, state));
  if (state.too_long_names > 0) {
    pass.note(fmt::format("Не записано на компьютер имён длиннее {} байт: {}", kMaxNameBytes,
                          state.too_long_names));
  }
  for (const std::string& path : state.without_place) {
    pass.note(fmt::format("Не записано на компьютер: {} — на диске это лежит не в папке",
                          pass.shown_path(path)));
  }
  TRY(refresh_entries(pass, state));
  rescan(pass, state);
  if (TRY(hold_new_folders(pass, state))) {
    TRY(refresh_remote(pass, state));
    rescan(pass, state);
  }
  TRY(apply_left_out(pass, state));
  TRY(apply_remote_moves(pass, state));
  fill_folder_ids(pass, state);
  TRY(guard_mass_change(pass, state.entries, state.local));
  move_aside_folders_in_the_way(pass, state);
  TRY(apply_local_moves(pass, state));
  pass.flush_activity();  // the window shows the moves before the transfers begin
  TRY(sync_remote_folders(pass, state));
  TRY(create_local_folders(pass, state));
  TRY(sync_files(pass, state));
  pass.flush_activity();
  TRY(clear_vanished_folders(pass, state));
  return {};
}

}  // namespace

SyncResult<void> run_pass(PassContext& pass) {
  // Whatever a killed or failed download left behind; no download runs outside a pass.
  clear_temp_area(pass);
  PassState state = recall(pass);
  SyncResult<void> done = run_steps(pass, state);
  pass.flush_activity();
  std::vector<WaitingFolderItem> waiting;
  for (const WaitingFolder& folder : state.left_out.waiting) {
    waiting.push_back(
        {pass.shown_path(folder.path), std::string(name_of(folder.path)), folder.size});
  }
  pass.shared().keep_left_here(pass.tree(), pass.left_here(), std::move(waiting));
  if (done) {
    // From now on a new large folder on the disk is asked about. Written once: a write would
    // make the next pass read the tables again. A failed read or write asks later.
    auto once = pass.database().settings().get(store::kSyncedOnceKey);
    if (once && !*once) (void)pass.database().settings().set(store::kSyncedOnceKey, "1");
  }
  show_states(pass, state, done.has_value());
  remember(pass, std::move(state));
  // Also after a failure: what was done stays done.
  pass.shared().report_pass(pass.report());
  return done;
}

}  // namespace ostrel::engine
