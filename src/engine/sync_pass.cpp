#include "engine/sync_pass.h"

#include <array>
#include <span>

#include <fmt/format.h>

#include "engine/mass_change_guard.h"
#include "engine/pass_steps.h"
#include "engine/transfers.h"

namespace ostrel::engine {
namespace pass_steps {

SyncResult<void> refresh_entries(PassContext& pass, PassState& state) {
  // Read before loading: a write in between only causes one more load later.
  const std::int64_t changes = pass.database().change_count();
  if (changes == state.entries_loaded_at) return {};
  state.entries.clear();  // never two copies in memory
  state.entries = TRY(pass.database().load_entries());
  state.entries_loaded_at = changes;
  return {};
}

void rescan(PassContext& pass, PassState& state) {
  state.local =
      scan(pass.root(), pass.scope() == Scope::personal ? ScanKind::personal : ScanKind::company);
}

}  // namespace pass_steps

SyncResult<void> run_pass(PassContext& pass) {
  using namespace pass_steps;
  PassState state;
  // Whatever a killed or failed download left behind; no download runs outside a pass.
  clear_temp_area(pass);
  static constexpr std::array<std::string_view, 3> kPersonalExclusions = {
      kWorkFolderName, kPersonalRootExclusions[0], kPersonalRootExclusions[1]};
  static constexpr std::array<std::string_view, 1> kCompanyExclusions = {kWorkFolderName};
  const std::span<const std::string_view> exclusions =
      pass.scope() == Scope::personal ? std::span<const std::string_view>(kPersonalExclusions)
                                      : std::span<const std::string_view>(kCompanyExclusions);
  RemoteTree remote = TRY(build_remote_path_map(pass.database(), exclusions));
  state.remote = std::move(remote.paths);
  if (remote.too_long_names > 0) {
    pass.note(fmt::format("Не записано на компьютер имён длиннее {} байт: {}", kMaxNameBytes,
                          remote.too_long_names));
  }
  TRY(refresh_entries(pass, state));
  rescan(pass, state);

  TRY(apply_remote_moves(pass, state));
  fill_folder_ids(pass, state);
  TRY(guard_mass_change(pass, state.entries, state.local));
  TRY(apply_local_moves(pass, state));
  TRY(sync_remote_folders(pass, state));
  TRY(create_local_folders(pass, state));
  TRY(sync_files(pass, state));
  TRY(clear_vanished_folders(pass, state));
  return {};
}

}  // namespace ostrel::engine
