/*
 * Checks decide_file and needs_local_hash against a table of cases. Each case combines an optional
 * server record, an optional synced entry, an optional local item and an optional local hash, and
 * gives the action expected and whether a hash must be computed first. Every case is built around
 * node 42, whose synced entry is version 7, hash kOld, size 10 and mtime 1000. A second test
 * covers an entry that has no stored hash.
 */
#include <gtest/gtest.h>

#include "engine/file_decision.h"

namespace ostrel::engine {
namespace {

using Kind = FileAction::Kind;

// Three distinct 64-character hash values, the length of a hex SHA-256 digest.
const std::string kOld = std::string(64, 'a');  // content at the last sync
const std::string kNew = std::string(64, 'b');  // content changed on the computer
const std::string kOther = std::string(64, 'c');

// The entry as recorded at the last sync. Only the version and the missing and restore flags vary
// between cases.
EntryRecord entry(std::optional<int64_t> version = 7, bool missing = false, bool restore = false) {
  EntryRecord e;
  e.node_id = 42;
  e.kind = NodeKind::file;
  e.version_id = version;
  e.sha256 = kOld;
  e.size = 10;
  e.mtime = 1000;
  e.missing = missing;
  e.restore = restore;
  return e;
}

// A server file record. Leaving sha256 empty models a server that reports no hash.
RemoteRecord file_item(int64_t id, std::optional<int64_t> version,
                       std::optional<std::string_view> sha256, int64_t size) {
  RemoteRecord item;
  item.id = id;
  item.kind = NodeKind::file;
  item.version_id = version;
  item.sha256 = sha256;
  item.size = size;
  return item;
}

// needs_hash is what needs_local_hash must answer. hash is passed to decide_file as the local
// content's hash.
struct Case {
  const char* name;
  std::optional<RemoteRecord> remote;
  std::optional<EntryRecord> e;
  std::optional<LocalItem> local;
  std::optional<std::string> hash;  // the local hash, when the caller computed one
  bool needs_hash;
  FileAction expected;
};

TEST(DecideFile, Table) {
  // The expected actions read as {kind, node id, version, hash}. An empty {} means nothing to do.
  const RemoteRecord same = file_item(42, 7, kOld, 10);            // not changed on the server
  const RemoteRecord changed = file_item(42, 8, kOther, 12);       // new version on the server
  const RemoteRecord changed_to_new = file_item(42, 8, kNew, 11);  // the server got the same edit
  // untouched matches the entry's size 10 and mtime 1000. edited differs in both, and touched only
  // in mtime.
  const LocalItem untouched{10, 1000, false};
  const LocalItem edited{11, 2000, false};
  const LocalItem touched{10, 2000, false};  // time changed, content not

  // Worked row: for "edited here only", the server still holds version 7 with kOld. The local size
  // 11 and mtime 2000 differ from the entry, so a hash is needed. kNew differs from kOld, so the
  // result is UploadVersion on node 42 over base version 7, carrying kNew.
  const Case cases[] = {
      {"edited here only: new version on top of the synced one",
       same,
       entry(),
       edited,
       kNew,
       true,
       {Kind::UploadVersion, 42, 7, kNew}},
      {"edited on both sides to the same content: just record it",
       changed_to_new,
       entry(),
       edited,
       kNew,
       true,
       {Kind::WriteEntry, 42, 8, kNew}},
      {"edited on both sides differently: conflict copy",
       changed,
       entry(),
       edited,
       kNew,
       true,
       {Kind::ConflictCopy, 42, 8, std::nullopt}},
      {"changed on the server only: download",
       changed,
       entry(),
       untouched,
       std::nullopt,
       false,
       {Kind::Download, 42, 8, std::nullopt}},
      {"touched without a content change: record the new time",
       same,
       entry(),
       touched,
       kOld,
       true,
       {Kind::WriteEntry, 42, 7, kOld}},
      {"nothing changed", same, entry(), untouched, std::nullopt, false, {}},
      {"missing item that came back unchanged: in sync again",
       same,
       entry(7, true),
       untouched,
       std::nullopt,
       false,
       {Kind::WriteEntry, 42, 7, kOld}},
      {"restore asked: download",
       same,
       entry(7, true, true),
       std::nullopt,
       std::nullopt,
       false,
       {Kind::Download, 42, 7, std::nullopt}},
      {"missing, waiting for the user",
       changed,
       entry(7, true),
       std::nullopt,
       std::nullopt,
       false,
       {}},
      {"deleted here but changed on the server: download",
       changed,
       entry(),
       std::nullopt,
       std::nullopt,
       false,
       {Kind::Download, 42, 8, std::nullopt}},
      {"deleted here: never deleted on the server, marked missing",
       same,
       entry(),
       std::nullopt,
       std::nullopt,
       false,
       {Kind::MarkMissing}},
      {"new on the server: download",
       changed,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       false,
       {Kind::Download, 42, 8, std::nullopt}},
      {"same file on both sides, never synced: adopt",
       changed,
       std::nullopt,
       edited,
       kOther,
       true,
       {Kind::WriteEntry, 42, 8, kOther}},
      {"different files under one new name: conflict copy",
       changed,
       std::nullopt,
       edited,
       kNew,
       true,
       {Kind::ConflictCopy, 42, 8, std::nullopt}},
      {"server gives no hash, sizes equal: check download",
       file_item(42, 8, std::nullopt, 11),
       std::nullopt,
       edited,
       kNew,
       true,
       {Kind::CheckDownload, 42, 8, kNew}},
      {"server gives no hash, sizes differ: conflict copy",
       file_item(42, 8, std::nullopt, 99),
       std::nullopt,
       edited,
       kNew,
       true,
       {Kind::ConflictCopy, 42, 8, std::nullopt}},
      {"gone on the server, unchanged here: to the trash",
       std::nullopt,
       entry(),
       untouched,
       std::nullopt,
       false,
       {Kind::TrashAndDeleteEntry}},
      {"gone on the server, changed here: keep the file, forget the entry",
       std::nullopt,
       entry(),
       edited,
       std::nullopt,
       false,
       {Kind::DeleteEntry}},
      {"gone on both sides",
       std::nullopt,
       entry(),
       std::nullopt,
       std::nullopt,
       false,
       {Kind::DeleteEntry}},
      {"new here: upload, created only if absent",
       std::nullopt,
       std::nullopt,
       edited,
       kNew,
       true,
       {Kind::UploadNew, 0, std::nullopt, kNew}},
  };
  for (const auto& c : cases) {
    // Absent sides become null pointers. The pointers stay valid because each case outlives its
    // loop iteration.
    FileViews views{c.remote ? &*c.remote : nullptr, c.e ? &*c.e : nullptr,
                    c.local ? &*c.local : nullptr};
    // This is checked before deciding, since the caller computes a hash only when needs_local_hash
    // asks for one.
    EXPECT_EQ(needs_local_hash(views), c.needs_hash) << c.name;
    FileAction got = decide_file(views, c.hash);
    // The kind is compared on its own first, so a failure names the wrong kind even when other
    // fields differ too.
    EXPECT_EQ(got.kind, c.expected.kind) << c.name;
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// Without a stored hash there is nothing to compare the local kOld against. The differing mtime
// alone therefore counts as an edit, giving UploadVersion.
TEST(DecideFile, EntryWithoutHashCountsAsChangedWhenMetadataDiffer) {
  EntryRecord e = entry();
  e.sha256.reset();
  RemoteRecord same = file_item(42, 7, kOld, 10);
  LocalItem touched{10, 2000, false};
  FileViews views{&same, &e, &touched};
  ASSERT_TRUE(needs_local_hash(views));
  EXPECT_EQ(decide_file(views, kOld).kind, Kind::UploadVersion);
}

}  // namespace
}  // namespace ostrel::engine
