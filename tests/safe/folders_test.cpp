// Listing, making and renaming inside the Safe, against names as the disk stores them.
#include <gtest/gtest.h>

#include "safe_fixture.h"
#include "vault/names.h"
#include "vault/unlock.h"

namespace ostrel::safe {
namespace {

using testing::SafeTest;
using Strings = std::vector<std::string>;

// The order shown is Latin names before Cyrillic ones, each group ignoring case (alpha before
// Zeta, архив before Бумаги). The child whose stored name does not decrypt is shown as the single
// name … at the end.
TEST_F(SafeTest, ListingDecryptsSortsAndLeavesTheTopFolderOutOfThePath) {
  open_safe();
  for (const char* name : {"яблоко", "Бумаги", "архив", "Zeta", "alpha"}) {
    ASSERT_TRUE(safe_mkdir(deps, root, name)) << name;
  }
  // A child whose stored name is not one this Safe wrote.
  const auto stranger = disk->make_folder(devdisk::Tree::vault(alice), root, "plain-name").value();
  const auto docs = id_of("Бумаги");
  ASSERT_TRUE(safe_mkdir(deps, docs, "Внутри"));
  const auto inner = id_of("Внутри", docs);

  EXPECT_EQ(shown(), (Strings{"folder:alpha", "folder:Zeta", "folder:архив", "folder:Бумаги",
                              "folder:яблоко", "folder:…"}));
  // At the top the path is empty: the top folder itself never appears in it.
  auto top = safe_list(deps, std::nullopt).value();
  EXPECT_EQ(top["folder_id"], root);
  EXPECT_EQ(top["path"], Json::array());
  EXPECT_EQ(top["items"].back()["id"], stranger);
  // Each item carries exactly six fields, and folders report size 0.
  EXPECT_EQ(top["items"][0].size(), 6u);
  EXPECT_EQ(top["items"][0]["size"], 0);

  // The path runs from the first folder below the top down to the listed folder itself.
  auto deep = safe_list(deps, inner).value();
  EXPECT_EQ(deep["folder_id"], inner);
  EXPECT_EQ(deep["root_id"], root);
  EXPECT_EQ(deep["path"],
            (Json::parse(R"([{"id": )" + std::to_string(docs) + R"(, "name": "Бумаги"}, {"id": )" +
                         std::to_string(inner) + R"(, "name": "Внутри"}])")));
  EXPECT_EQ(deep["items"], Json::array());
}

// Folders come first; files follow, sorted by name ignoring case, so A.txt comes before b.txt.
TEST_F(SafeTest, FilesListWithPlainAndStoredSizesAfterFolders) {
  open_safe();
  ASSERT_TRUE(safe_mkdir(deps, root, "папка"));
  const auto a = write_local("b.txt", std::string(1000, 'x'));
  const auto b = write_local("A.txt", "");
  ASSERT_EQ(safe_upload(deps, root, {a.string(), b.string()}), Json(2));
  auto listing = safe_list(deps, std::nullopt).value();
  const auto& items = listing["items"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["kind"], "folder");
  EXPECT_EQ(items[1]["name"], "A.txt");
  EXPECT_EQ(items[1]["size"], 0);
  // An empty file is stored as 88 bytes and 1000 bytes as 1088, the same addition in both cases.
  EXPECT_EQ(items[1]["stored_size"], 88);
  EXPECT_EQ(items[2]["name"], "b.txt");
  EXPECT_EQ(items[2]["size"], 1000);
  EXPECT_EQ(items[2]["stored_size"], 1088);
  EXPECT_TRUE(items[2]["updated_at"].is_string());
}

TEST_F(SafeTest, MakingAFolderRefusesTakenAndBadNames) {
  open_safe();
  // Surrounding spaces are trimmed before the name is encrypted and compared.
  ASSERT_TRUE(safe_mkdir(deps, root, "  Отчёты  "));
  EXPECT_EQ(shown(), Strings{"folder:Отчёты"});
  // Names are compared ignoring case, so the upper-case form clashes with the folder just made.
  EXPECT_EQ(safe_mkdir(deps, root, "ОТЧЁТЫ").error().text, kNameTakenText);

  // A child that does not decrypt blocks the name "…" only.
  disk->make_folder(devdisk::Tree::vault(alice), root, "plain-name").value();
  // The undecryptable child is listed as …, so only that name clashes with it; its raw stored name
  // is never compared, so plain-name can still be made.
  EXPECT_EQ(safe_mkdir(deps, root, "…").error().text, kNameTakenText);
  EXPECT_TRUE(safe_mkdir(deps, root, "plain-name"));

  // 161 characters is over the length the Safe accepts, and this refusal quotes the whole name in
  // its text.
  const std::string too_long(161, 'a');
  const std::pair<std::string, std::string> refused[] = {
      {"   ", vault::kBadNameText},
      {"a/b", vault::kBadNameText},
      {"a\\b", vault::kBadNameText},
      {"..", vault::kBadNameText},
      {too_long, "Имя «" + too_long + "» слишком длинное для «Сейфа»"},
  };
  for (const auto& [name, text] : refused) {
    EXPECT_EQ(safe_mkdir(deps, root, name).error().text, text);
  }
  // Three children remain: Отчёты, the plain-name child and the new folder named plain-name; none
  // of the refused names reached the disk.
  EXPECT_EQ(disk->children(devdisk::Tree::vault(alice), root).value().size(), 3u);
}

TEST_F(SafeTest, RenamingAllowsACaseChangeButNotAnotherChildsName) {
  open_safe();
  ASSERT_TRUE(safe_mkdir(deps, root, "отчёт"));
  ASSERT_TRUE(safe_mkdir(deps, root, "план"));
  const auto report = id_of("отчёт");
  const auto stored_before = disk->node(report).value()->name;

  // Renaming to a case change of the node's own name is allowed, and the name is encrypted anew,
  // so the stored name changes.
  ASSERT_TRUE(safe_rename(deps, root, report, "Отчёт"));
  EXPECT_EQ(shown(), (Strings{"folder:Отчёт", "folder:план"}));
  EXPECT_NE(disk->node(report).value()->name, stored_before);
  // Another child's name, even in other letters, is refused with the same text as for mkdir.
  EXPECT_EQ(safe_rename(deps, root, report, "ПЛАН").error().text, kNameTakenText);
  EXPECT_EQ(safe_rename(deps, root, report, "").error().text, vault::kBadNameText);

  // A child whose name does not decrypt can be given a readable one.
  const auto stranger = disk->make_folder(devdisk::Tree::vault(alice), root, "plain-name").value();
  ASSERT_TRUE(safe_rename(deps, root, stranger, "Найдено"));
  EXPECT_EQ(shown(), (Strings{"folder:Найдено", "folder:Отчёт", "folder:план"}));

  // The disk's refusal comes through as its text.
  auto missing = safe_rename(deps, root, 999'999, "новое");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().text.empty());
}

}  // namespace
}  // namespace ostrel::safe
