// The step that applies the user's choice of folders left out.

#include <map>

#include <fmt/format.h>

#include "base/file_facts.h"
#include "engine/pass_steps.h"
#include "engine/transfers.h"

namespace ostrel::engine::pass_steps {
namespace {

struct Outcome {
  std::size_t trashed = 0;
  std::size_t kept = 0;
};

// Whether the file at `path` still holds what its entry recorded: its size and time, or, when
// only the time moved, its content.
bool as_synced(const PassContext& pass, std::string_view path, const EntryRecord& entry,
               const FileIdentity& now) {
  if (now.size != entry.size) return false;
  if (now.mtime == entry.mtime) return true;
  if (!entry.sha256) return false;
  const auto hashed = hash_file(pass.dir(), path);
  return hashed && hashed->sha256 == *entry.sha256 && same_version(hashed->facts, now);
}

// The file of one entry of a folder left out: to the trash when it is as synced, else left where
// it is (a failed trash too). Whether it went.
bool put_away(PassContext& pass, std::string_view path, const EntryRecord& entry, bool& left_here) {
  left_here = false;
  if (entry.missing) return false;
  const auto now = pass.dir().stat(path);
  if (!now || !*now) return false;
  left_here = true;
  if (!(*now)->is_regular || !as_synced(pass, path, entry, **now)) return false;
  if (!trash(pass, path, **now, std::nullopt)) return false;
  left_here = false;
  return true;
}

}  // namespace

SyncResult<void> apply_left_out(PassContext& pass, PassState& state) {
  if (state.left_out.empty()) return {};
  std::vector<std::string> files;
  std::vector<std::string> folders;
  for (const auto& [path, entry] : state.entries) {
    if (hidden_root_of(state.left_out, path) == nullptr &&
        !state.left_out.removed_ids.contains(entry.node_id)) {
      continue;
    }
    (entry.kind == NodeKind::folder ? folders : files).emplace_back(path);
  }
  if (files.empty() && folders.empty()) return {};

  // By the root each lies in; a file whose node moved into a folder left out has none.
  std::map<std::string, Outcome> outcomes;
  const auto outcome_of = [&](std::string_view path) -> Outcome& {
    const std::string* root = hidden_root_of(state.left_out, path);
    return outcomes[root != nullptr ? *root : std::string()];
  };
  // Each file goes before its entry: a process killed in between finds the entry of a file that
  // is gone, and drops it.
  for (const std::string& path : files) {
    const EntryRecord entry = state.entries.at(path);
    bool left_here = false;
    if (put_away(pass, path, entry, left_here)) {
      ++outcome_of(path).trashed;
      if (hidden_root_of(state.left_out, path) == nullptr) {
        pass.record_activity(path, store::ActivityKind::excluded,
                             store::ActivityDirection::to_computer);
      }
    } else if (left_here) {
      ++outcome_of(path).kept;
    }
    TRY(pass.database().tree().delete_entry(path));
  }
  std::vector<std::string_view> deepest_last(folders.begin(), folders.end());
  sort_shallowest_first(deepest_last);
  for (auto path = deepest_last.rbegin(); path != deepest_last.rend(); ++path) {
    if (is_empty_folder(pass, *path)) (void)trash(pass, *path, std::nullopt, std::nullopt);
    TRY(pass.database().tree().delete_entry(*path));
  }

  for (const auto& [root, outcome] : outcomes) {
    if (root.empty()) continue;
    pass.record_activity(root, store::ActivityKind::excluded,
                         store::ActivityDirection::to_computer);
    pass.note(
        fmt::format("Папка {} исключена из синхронизации: в корзину {}, осталось на "
                    "компьютере {}; на диске ничего не изменено",
                    pass.shown_path(root), outcome.trashed, outcome.kept));
  }
  TRY(refresh_entries(pass, state));
  // A file whose node moved into a folder left out was listed where it lay.
  rescan(pass, state);
  return {};
}

}  // namespace ostrel::engine::pass_steps
