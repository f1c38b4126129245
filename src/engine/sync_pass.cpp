#include "engine/sync_pass.h"

#include <errno.h>

#include <array>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/entries.h"
#include "engine/mass_change_guard.h"
#include "engine/pass_steps.h"
#include "engine/path_states.h"
#include "engine/transfers.h"

namespace ostrel::engine {
namespace pass_steps {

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
  if (unreadable.empty()) return;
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
  memory->keep(KeptTree{
      .personal = is_personal(pass),
      .remote = {std::move(state.remote), state.too_long_names, std::move(state.without_place)},
      .remote_read_at = state.remote_read_at,
      .entries = std::move(state.entries),
      .entries_read_at = state.entries_read_at,
      .refused = std::move(pass.refused())});
}

// The remote path map, built again unless the database is as it was when it was built.
SyncResult<void> refresh_remote(PassContext& pass, PassState& state) {
  const std::int64_t changes = pass.database().change_count();
  if (state.remote_read_at == changes) return {};
  static constexpr std::array<std::string_view, 3> kPersonalExclusions = {
      kWorkFolderName, kPersonalRootExclusions[0], kPersonalRootExclusions[1]};
  static constexpr std::array<std::string_view, 1> kCompanyExclusions = {kWorkFolderName};
  const std::span<const std::string_view> exclusions =
      is_personal(pass) ? std::span<const std::string_view>(kPersonalExclusions)
                        : std::span<const std::string_view>(kCompanyExclusions);
  state.remote = RemotePathMap();  // never two copies in memory
  state.remote_read_at.reset();
  RemoteTree remote = TRY(build_remote_path_map(pass.database(), exclusions));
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
  show_states(pass, state, done.has_value());
  remember(pass, std::move(state));
  // Also after a failure: what was done stays done.
  pass.shared().report_pass(pass.report());
  return done;
}

}  // namespace ostrel::engine
