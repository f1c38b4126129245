/*
 * Lets the user exclude or include folders of the personal tree or of the company tree, and lists
 * choices and child folders for display. Each request reads a tree's remote path map and its
 * stored folder choices, then resolves a shown path to a folder node. choose() checks every path
 * before writing anything, then writes one batch per tree and wakes the engine. A path equal to
 * the company root name, or starting with it plus "/", belongs to the company tree with that
 * prefix removed; every other path is personal.
 */
#include "engine/folder_selection.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "base/file_facts.h"
#include "base/name_rules.h"
#include "engine/left_out.h"
#include "engine/pending.h"
#include "engine/remote_map.h"

namespace ostrel::engine {
namespace {

// Shown company paths carry this prefix; paths relative to the company tree do not.
const std::string kCompanyPrefix = std::string(kCompanyRoot) + "/";

// One tree as the choices see it: its whole map (nothing left out) and its choices.
struct ChoiceTree {
  store::Database* database = nullptr;
  bool personal = true;
  RemotePathMap map;
  std::vector<store::FolderChoiceRow> choices;

  // Linear search over the choices; the first row with the id wins.
  const store::FolderChoiceRow* choice_of(std::int64_t id) const {
    for (const auto& row : choices) {
      if (row.node_id == id) return &row;
    }
    return nullptr;
  }
  // Any choice other than included counts as out, so a waiting folder is out too.
  bool is_out(std::int64_t id) const {
    const auto* row = choice_of(id);
    return row != nullptr && row->choice != store::FolderChoice::included;
  }
  // Turns a tree-relative path back into the form the user sees; for example, company "Docs"
  // becomes the root name plus "/Docs".
  std::string shown(std::string_view relative) const {
    return personal ? std::string(relative) : kCompanyPrefix + std::string(relative);
  }
};

Result<ChoiceTree> read_tree(Shared& shared, bool personal) {
  ChoiceTree view;
  // The view keeps a pointer into the shared services' database; it does not own it.
  view.database = personal ? &shared.services()->state_db() : &shared.services()->company_db();
  view.personal = personal;
  // Only the paths of the built map are kept.
  view.map = TRY(build_remote_path_map(*view.database, tree_exclusions(personal))).paths;
  view.choices = TRY(view.database->folder_choices().load());
  return view;
}

// A folder a path names, and the nearest folder above it that is out.
struct ChosenFolder {
  std::string relative;
  std::int64_t id = 0;
  std::optional<std::string> out_above;
};

Result<ChosenFolder> find_folder(const ChoiceTree& tree, const std::string& shown,
                                 std::string relative) {
  // An empty relative path is the tree's own root, which cannot be chosen.
  if (relative.empty()) {
    if (tree.personal) return fail("Папку синхронизации целиком исключить нельзя");
    return fail(
        fmt::format("Папку «{}» целиком исключить нельзя: выберите папки в ней", kCompanyRoot));
  }
  const RemoteRecord* record = tree.map.find(relative);
  if (record == nullptr) return fail(fmt::format("На диске нет папки {}", shown));
  if (record->kind != NodeKind::folder) {
    return fail(fmt::format("{} — это файл: исключить из синхронизации можно только папку", shown));
  }
  ChosenFolder found{relative, record->id, std::nullopt};
  // Walks every ancestor up to the top, and each out one overwrites out_above, so the topmost
  // remains. For "a/b/c" with both "a" and "a/b" out, "a" is kept.
  for (std::string_view above = parent_of(relative); !above.empty(); above = parent_of(above)) {
    const RemoteRecord* folder = tree.map.find(above);
    // Only folders above are checked, not the chosen folder itself.
    if (folder != nullptr && tree.is_out(folder->id)) found.out_above = tree.shown(above);
  }
  return found;
}

// Where the folder's synced files lie here: where its entry is (the disk may have moved it since).
Result<std::string> local_place(store::Database& database, const ChosenFolder& folder) {
  std::optional<std::string> at;
  // Scans every entry; if several match, the last one read wins, and with none the remote relative
  // path is used.
  TRY(database.tree().read_entries([&](const store::EntryView& entry) {
    if (entry.node_id == folder.id && entry.kind == NodeKind::folder) at = std::string(entry.path);
  }));
  return at.value_or(folder.relative);
}

using ChoiceOf = std::function<Result<std::optional<store::FolderChoiceRow>>(
    const ChoiceTree&, const std::string& shown, const ChosenFolder&)>;

// Finds every path's folder first, then writes each tree's choices in one transaction.
Result<void> choose(Shared& shared, const std::vector<std::string>& paths, const ChoiceOf& row_of) {
  // Each tree is read at most once per request and reused for all of its paths.
  std::map<bool, std::optional<ChoiceTree>> trees;  // by "personal"
  std::map<bool, std::vector<store::FolderChoiceRow>> rows;
  for (const std::string& shown : paths) {
    // These spellings of the personal root are refused before any tree is read.
    if (shown.empty() || shown == "/" || shown == ".") {
      return fail("Папку синхронизации целиком исключить нельзя");
    }
    // Only the exact root name or a path with the prefix goes to the company tree; the root name
    // followed directly by another letter stays personal.
    const bool personal = !(shown == kCompanyRoot || shown.starts_with(kCompanyPrefix));
    std::optional<ChoiceTree>& tree = trees[personal];
    if (!tree) tree = TRY(read_tree(shared, personal));
    const std::string relative = personal                ? shown
                                 : shown == kCompanyRoot ? std::string()
                                                         : shown.substr(kCompanyPrefix.size());
    const ChosenFolder found = TRY(find_folder(*tree, shown, relative));
    // A row_of result with no row means there is nothing to write for that path; it is not an
    // error.
    if (auto row = TRY(row_of(*tree, shown, found))) rows[personal].push_back(std::move(*row));
  }
  // Writing starts only after every path has passed, so one bad path leaves both trees untouched.
  // A failure in the second tree's write can still follow a first tree already written.
  for (const auto& [personal, tree_rows] : rows) {
    // The tree exists, because a row is added only after its tree was read.
    TRY(trees[personal]->database->folder_choices().choose(tree_rows));
  }
  // The engine is woken only once every write has succeeded.
  shared.wake();
  return {};
}

}  // namespace

Result<void> exclude_folders(Shared& shared, const std::vector<std::string>& paths) {
  return choose(shared, paths,
                [](const ChoiceTree& tree, const std::string&,
                   const ChosenFolder& found) -> Result<std::optional<store::FolderChoiceRow>> {
                  // No row is written for a folder that already lies inside an out folder, nor for
                  // one that is already excluded.
                  if (found.out_above) return std::nullopt;
                  const auto* now = tree.choice_of(found.id);
                  if (now != nullptr && now->choice == store::FolderChoice::excluded) {
                    return std::nullopt;
                  }
                  // The excluded row records where the folder's files lie locally, taken from its
                  // entry when there is one.
                  return store::FolderChoiceRow{
                      .node_id = found.id,
                      .choice = store::FolderChoice::excluded,
                      .local_path = TRY(local_place(*tree.database, found)),
                      .size = 0};
                });
}

Result<void> include_folders(Shared& shared, const std::vector<std::string>& paths) {
  return choose(
      shared, paths,
      [](const ChoiceTree&, const std::string& shown,
         const ChosenFolder& found) -> Result<std::optional<store::FolderChoiceRow>> {
        // Including a folder under an out one is refused, naming the topmost out ancestor.
        if (found.out_above) {
          return fail(fmt::format("Папка {} лежит в исключённой папке {}: сначала включите её",
                                  shown, *found.out_above));
        }
        // An included row carries no local path.
        return store::FolderChoiceRow{.node_id = found.id,
                                      .choice = store::FolderChoice::included,
                                      .local_path = {},
                                      .size = 0};
      });
}

Result<Json> folder_choices(Shared& shared) {
  Json folders = Json::array();
  Json waiting = Json::array();
  for (const bool personal : {true, false}) {
    const ChoiceTree tree = TRY(read_tree(shared, personal));
    // A tree without choices is skipped before its folder index is built.
    if (tree.choices.empty()) continue;
    std::unordered_map<std::int64_t, std::string_view> path_of;
    // The views point into tree.map, which lives for this whole loop round.
    for (const auto& [path, record] : tree.map) {
      if (record.kind == NodeKind::folder) path_of.emplace(record.id, path);
    }
    for (const auto& row : tree.choices) {
      const auto at = path_of.find(row.node_id);
      // An excluded folder no longer on the server is still listed, with a null path; a waiting
      // folder without a path is dropped.
      const Json path = at != path_of.end() ? Json(tree.shown(at->second)) : Json(nullptr);
      if (row.choice == store::FolderChoice::excluded) {
        folders.push_back({{"path", path}, {"local_path", tree.shown(row.local_path)}});
      } else if (row.choice == store::FolderChoice::waiting && at != path_of.end()) {
        waiting.push_back(
            {{"path", path}, {"name", std::string(name_of(at->second))}, {"size", row.size}});
      }
    }
  }
  // Compares the JSON text of the paths: a string starts with a quote, which sorts before the
  // "null" of a missing path, so missing paths go last.
  const auto by_path = [](const Json& a, const Json& b) {
    return a["path"].dump() < b["path"].dump();
  };
  std::sort(folders.begin(), folders.end(), by_path);
  std::sort(waiting.begin(), waiting.end(), by_path);
  return Json{{"folders", std::move(folders)}, {"waiting", std::move(waiting)}};
}

Result<Json> folder_children(Shared& shared, const std::string& path) {
  // The same split into company and personal as in choose(); an empty path lists the personal top
  // level.
  const bool personal = !(path == kCompanyRoot || path.starts_with(kCompanyPrefix));
  const std::string relative = personal               ? path
                               : path == kCompanyRoot ? std::string()
                                                      : path.substr(kCompanyPrefix.size());
  const ChoiceTree tree = TRY(read_tree(shared, personal));
  // The root itself, with an empty relative path, needs no check.
  if (!relative.empty()) {
    const RemoteRecord* folder = tree.map.find(relative);
    if (folder == nullptr || folder->kind != NodeKind::folder) {
      return fail(fmt::format("На диске нет папки {}", path));
    }
  }
  std::vector<std::pair<std::string_view, const RemoteRecord*>> children;
  std::unordered_map<std::string_view, bool> has_children;
  // One pass over every folder. A folder is a child when its parent equals the asked path, and any
  // folder with a non-empty parent marks that parent as having children.
  for (const auto& [child, record] : tree.map) {
    if (record.kind != NodeKind::folder) continue;
    const std::string_view parent = parent_of(child);
    if (parent == relative) children.emplace_back(child, &record);
    if (!parent.empty()) has_children[parent] = true;
  }
  Json out = Json::array();
  for (const auto& [child, record] : children) {
    const auto* row = tree.choice_of(record->id);
    out.push_back({{"name", std::string(name_of(child))},
                   {"path", tree.shown(child)},
                   {"excluded", row != nullptr && row->choice == store::FolderChoice::excluded},
                   {"waiting", row != nullptr && row->choice == store::FolderChoice::waiting},
                   {"has_children", has_children.contains(child)}});
  }
  // Only the personal top level, and only when the status shows a company, gets an extra item for
  // the company root, always marked as having children.
  if (path.empty() && shared.status().company) {
    out.push_back({{"name", std::string(kCompanyRoot)},
                   {"path", std::string(kCompanyRoot)},
                   {"excluded", false},
                   {"waiting", false},
                   {"has_children", true},
                   {"company_root", true}});
  }
  return out;
}

}  // namespace ostrel::engine
