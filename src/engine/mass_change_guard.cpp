#include "engine/mass_change_guard.h"

#include <fmt/format.h>

#include "engine/status.h"

namespace ostrel::engine {

std::string mass_change_message(std::size_t count) {
  return fmt::format("Изменено сразу {} файлов", count);
}

std::size_t count_changed_files(const EntryTable& entries, const LocalListing& local) {
  // Both in path order: one walk through each.
  std::size_t count = 0;
  auto file = local.begin();
  for (const auto& [path, entry] : entries) {
    if (entry.kind != NodeKind::file || entry.missing) continue;
    int order = -1;
    while (file != local.end() && (order = file->path.compare(path)) < 0) ++file;
    if (order != 0 || file->record.is_dir) continue;
    if (file->record.size != entry.size || file->record.mtime != entry.mtime) ++count;
  }
  return count;
}

SyncResult<void> guard_mass_change(PassContext& pass, const EntryTable& entries,
                                   const LocalListing& local) {
  const std::size_t count = count_changed_files(entries, local);
  if (count <= kMassChangeLimit) return {};
  Shared& shared = pass.shared();
  if (shared.mass_change_allowed.load()) return {};
  shared.paused.store(true);
  shared.update_status([&](StatusRecord& status) {
    status.state = kStateWarning;
    status.message = mass_change_message(count);
    status.detail = kMassChangeDetail;
  });
  return tl::unexpected(SyncError::paused());
}

}  // namespace ostrel::engine
