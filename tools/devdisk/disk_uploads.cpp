// Chunked uploads: start, parts (in the part store until completion), completion with size and
// hash checks, abort.
#include <fmt/format.h>

#include <charconv>

#include "base/sha256.h"
#include "devdisk/crypto.h"
#include "devdisk/disk.h"

namespace ostrel::devdisk {
namespace {

// Stored state of one upload between start and completion. It keeps the conflict inputs so they
// can be checked again at completion, and the split into parts.
struct UploadRow {
  Id id = 0;
  Tree tree;
  std::optional<Id> parent_id;
  std::string name;
  std::int64_t size = 0;
  std::optional<std::string> sha256;
  std::optional<Id> base_version_id;
  bool if_absent = false;
  std::int64_t part_bytes = 0;
  std::int64_t parts = 0;
};

Refusal no_upload() { return Refusal(404, "Загрузка не найдена"); }

// The whole text must parse as a number: '12x' or empty text gives no id, which the caller turns
// into a 404.
std::optional<Id> parse_id(const std::string& text) {
  Id value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Only lowercase hex is accepted, so an uppercase digest is refused at start.
bool is_hex_sha256(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Conflict rules shared by start and completion: what may the upload replace?
Outcome<std::optional<Id>> upload_target(const std::optional<NodeInfo>& existing,
                                         const std::string& name, std::optional<Id> base_version_id,
                                         bool if_absent) {
  // Checks run in this order: a folder with the name, then if_absent against any existing file,
  // then a stale base version. The result is the id of the file to replace, or none for a new
  // file.
  if (existing && existing->kind != "file") {
    return tl::unexpected(Refusal(409, fmt::format("Здесь уже есть папка «{}»", name)));
  }
  if (if_absent && existing) {
    return tl::unexpected(Refusal(409, fmt::format("Файл «{}» уже есть на диске", name)));
  }
  // A base version given for a file that no longer exists is also a conflict.
  if (base_version_id && (!existing || existing->version_id != base_version_id)) {
    return tl::unexpected(
        Refusal(409, fmt::format("Файл «{}» изменился на диске: версия устарела", name)));
  }
  if (!existing) return std::optional<Id>();
  return std::optional<Id>(existing->id);
}

// Looks up an upload only among the caller's own, so another account's upload id gets the same 404
// as an unknown one.
Outcome<UploadRow> load_upload(Db& db, Id account, const std::string& upload) {
  auto id = parse_id(upload);
  if (!id) return tl::unexpected(no_upload());
  auto stmt = TRY(db.prepare(
      "SELECT id, tree_kind, owner, parent_id, name, size, sha256, base_version_id, if_absent, "
      "part_bytes, parts FROM uploads WHERE id = ?1 AND account_id = ?2"));
  stmt.bind(*id, account);
  if (!TRY(stmt.step())) return tl::unexpected(no_upload());
  UploadRow row;
  row.id = stmt.int64(0);
  row.tree = {static_cast<TreeKind>(stmt.int64(1)), stmt.int64(2)};
  row.parent_id = stmt.opt_int64(3);
  row.name = stmt.text(4);
  row.size = stmt.int64(5);
  row.sha256 = stmt.opt_text(6);
  row.base_version_id = stmt.opt_int64(7);
  row.if_absent = stmt.int64(8) != 0;
  row.part_bytes = stmt.int64(9);
  row.parts = stmt.int64(10);
  return row;
}

PartLayout layout_of(const UploadRow& row) {
  return {.upload = row.id, .parts = row.parts, .part_bytes = row.part_bytes, .size = row.size};
}

}  // namespace

// Runs every check and the conflict rules up front, then records the upload and tells the client
// how to split the file. The upload id is returned as a string.
Outcome<nlohmann::json> Disk::start_upload(const Caller& caller, const UploadRequest& request) {
  std::lock_guard lock(mutex_);
  TRY(check_node_name(request.name));
  if (request.size < 0 || request.size > contents_.max_bytes()) {
    return tl::unexpected(Refusal(400, "Недопустимый размер файла"));
  }
  if (request.sha256 && !is_hex_sha256(*request.sha256)) {
    return tl::unexpected(Refusal(400, "Контрольная сумма должна быть SHA-256 в hex"));
  }
  Tree tree = Tree::personal(caller.account);
  if (request.parent_id) {
    auto folder = TRY(visible_node(caller.account, *request.parent_id));
    if (folder.kind != "folder") return tl::unexpected(Refusal(400, "Это не папка"));
    tree = folder.tree;
  }
  TRY(check_write(caller.account, tree, request.parent_id));
  auto existing = TRY(live_child(tree, request.parent_id, request.name));
  TRY(upload_target(existing, request.name, request.base_version_id, request.if_absent));
  auto part_bytes = static_cast<std::int64_t>(options_.part_size);
  // Ceiling division: size 10 with part_bytes 4 gives 3 parts, and size 0 gives 0 parts.
  std::int64_t parts = (request.size + part_bytes - 1) / part_bytes;
  auto insert = TRY(db_.prepare(
      "INSERT INTO uploads (account_id, tree_kind, owner, parent_id, name, size, sha256, "
      "base_version_id, if_absent, part_bytes, parts, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"));
  TRY(insert
          .bind(caller.account, static_cast<int>(tree.kind), tree.owner, request.parent_id,
                request.name, request.size, request.sha256, request.base_version_id,
                request.if_absent, part_bytes, parts, now())
          .run());
  return nlohmann::json{
      {"id", std::to_string(db_.last_insert_id())}, {"part_bytes", part_bytes}, {"parts", parts}};
}

Outcome<void> Disk::put_part(const Caller& caller, const std::string& upload, std::int64_t index,
                             const std::string& bytes) {
  std::lock_guard lock(mutex_);
  auto row = TRY(load_upload(db_, caller.account, upload));
  if (index < 0 || index >= row.parts) {
    return tl::unexpected(Refusal(400, fmt::format("Части {} в этой загрузке нет", index)));
  }
  // Only the last part may be short. For size 10 and part_bytes 4, index 2 must carry min(4, 10 -
  // 8) = 2 bytes, and indexes 0 and 1 must carry 4.
  std::int64_t expected = std::min(row.part_bytes, row.size - index * row.part_bytes);
  if (static_cast<std::int64_t>(bytes.size()) != expected) {
    return tl::unexpected(Refusal(400, fmt::format("Часть {} должна занимать {} байт, пришло {}",
                                                   index, expected, bytes.size())));
  }
  // Nothing here checks the order of parts, so they may arrive in any order.
  TRY(parts_.put(db_, layout_of(row), index, bytes));
  return {};
}

Outcome<nlohmann::json> Disk::complete_upload(const Caller& caller, const std::string& upload) {
  std::lock_guard lock(mutex_);
  auto row = TRY(load_upload(db_, caller.account, upload));
  // Hashed as it is written: the parts are read once.
  auto content = TRY(contents_.begin(row.size));
  Sha256 hasher;
  // for_each_piece reports false when a part is missing. Each piece goes to both the hasher and
  // the content in a single pass.
  const bool all_parts =
      TRY(parts_.for_each_piece(db_, layout_of(row), [&](std::string_view piece) -> Result<void> {
        hasher.update(piece.data(), piece.size());
        return content.append(piece);
      }));
  if (!all_parts) return tl::unexpected(Refusal(400, "Загружены не все части файла"));
  if (content.size() != row.size) {
    return tl::unexpected(Refusal(400, fmt::format("Размер не совпадает: заявлено {}, получено {}",
                                                   row.size, content.size())));
  }
  std::string hash = hasher.hex_digest();
  // The declared hash is optional; the computed one is passed to write_file either way.
  if (row.sha256 && *row.sha256 != hash) {
    return tl::unexpected(Refusal(400, "Контрольная сумма не совпадает с содержимым"));
  }
  // The tree may have changed since the start: check again.
  TRY(check_parent(row.tree, row.parent_id));
  TRY(check_write(caller.account, row.tree, row.parent_id));
  auto existing = TRY(live_child(row.tree, row.parent_id, row.name));
  auto target = TRY(upload_target(existing, row.name, row.base_version_id, row.if_absent));
  // The file write and the removal of the upload row share one transaction.
  auto tx = TRY(Transaction::begin(db_));
  auto written = TRY(write_file(row.tree, row.parent_id, row.name, target, content, hash));
  auto drop = TRY(db_.prepare("DELETE FROM uploads WHERE id = ?1"));
  TRY(drop.bind(row.id).run());
  TRY(tx.commit());
  // Parts are dropped only after a successful commit; any earlier return leaves them in the part
  // store.
  parts_.drop(layout_of(row));
  return nlohmann::json{{"node", {{"id", written.node_id}}}, {"version_id", written.version_id}};
}

// Removes the upload row and then its parts, with no transaction. An unknown id, or one belonging
// to another account, gives a 404.
Outcome<void> Disk::abort_upload(const Caller& caller, const std::string& upload) {
  std::lock_guard lock(mutex_);
  auto row = TRY(load_upload(db_, caller.account, upload));
  auto drop = TRY(db_.prepare("DELETE FROM uploads WHERE id = ?1"));
  TRY(drop.bind(row.id).run());
  parts_.drop(layout_of(row));
  return {};
}

}  // namespace ostrel::devdisk
