// The changes feeds against an in-process devdisk over real HTTP, into real SQLite files.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "api/api_client.h"
#include "api/json_record.h"
#include "devdisk/devdisk.h"
#include "engine/feeds.h"
#include "store/database.h"
#include "support/temp_dir.h"

namespace ostrel::engine {
namespace {

using devdisk::Id;
using devdisk::Tree;

// The reply to the login request. fetch<LoginReply> decodes it through the from_json below, which
// reads only the token.
struct LoginReply {
  std::string token;
};
void from_json(const nlohmann::json& j, LoginReply& reply) {
  api::read_key(j, "token", reply.token);
}

// Route keys counted by disk->request_count. The faults below match the full /api/v1 path instead.
constexpr char kPersonalRoute[] = "GET /sync/changes";
constexpr char kCompanyRoute[] = "GET /sync/company/changes";

class EngineFeedsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With a page size of 2, the five-node personal tree comes in three pages: 2, 2 and 1.
    auto started = devdisk::Server::start({.page_size = 2, .kdf_iterations = 1000});
    ASSERT_TRUE(started) << started.error().text;
    disk = std::move(*started);
    alice = disk->create_account("alice@example.com", "password1", "Алиса").value();

    // The empty-token client only logs in. Every feed call then uses the second client, built with
    // the token that login returned.
    auto anonymous = api::ApiClient::create(disk->url(), "");
    ASSERT_TRUE(anonymous);
    auto login = anonymous->fetch<LoginReply>(api::Method::Post, "/devices/login",
                                              api::JsonBody{{{"email", "alice@example.com"},
                                                             {"password", "password1"},
                                                             {"totp", nullptr},
                                                             {"name", "test-pc"},
                                                             {"platform", "linux"}}});
    ASSERT_TRUE(login) << login.error().display_text();
    client =
        std::make_unique<api::ApiClient>(api::ApiClient::create(disk->url(), login->token).value());

    // Two separate SQLite files in the temporary folder: the personal mirror and cursor in
    // state.db, and the company tree in company.db.
    state_db = store::StateDatabase::open((dir / "state.db").string()).value();
    company_db = store::Database::open((dir / "company.db").string()).value();
  }

  // Five nodes: three top-level folders, a file inside the first, one below that.
  void make_personal_tree() {
    Tree mine = Tree::personal(alice);
    docs = disk->make_folder(mine, std::nullopt, "Документы").value();
    disk->make_folder(mine, std::nullopt, "Фото").value();
    disk->make_folder(mine, std::nullopt, "Музыка").value();
    Id sub = disk->make_folder(mine, docs, "Отчёты").value();
    disk->put_file(mine, sub, "итоги.txt", "итоги года").value();
  }

  // The live nodes of the server's tree, as the mirror should hold them.
  std::vector<store::RemoteNode> server_nodes(Tree tree) {
    // Walks the tree with an explicit stack, starting from the root (no parent) and pushing each
    // folder to visit its children. Every row gets the deleted flag false, because children lists
    // only what exists now. Sorting by id makes the walk order irrelevant when comparing.
    std::vector<store::RemoteNode> out;
    std::vector<std::optional<Id>> parents{std::nullopt};
    while (!parents.empty()) {
      auto parent = parents.back();
      parents.pop_back();
      const auto children = disk->children(tree, parent).value();
      for (const auto& n : children) {
        out.push_back({n.id, n.parent_id, node_kind_from(n.kind), n.name, n.version_id, n.sha256,
                       n.size, false});
        if (n.kind == "folder") parents.push_back(n.id);
      }
    }
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.id < b.id; });
    return out;
  }

  static std::vector<store::RemoteNode> mirror(store::Database& db) {
    // The same id order as server_nodes, so the two vectors compare element by element.
    auto nodes = load_remote_tree(db.tree()).value();
    std::sort(nodes.begin(), nodes.end(), [](auto& a, auto& b) { return a.id < b.id; });
    return nodes;
  }

  testing::TempDir dir;
  std::unique_ptr<devdisk::Server> disk;
  Id alice = 0;
  Id docs = 0;
  std::unique_ptr<api::ApiClient> client;
  std::shared_ptr<store::StateDatabase> state_db;
  std::shared_ptr<store::Database> company_db;
};

TEST_F(EngineFeedsTest, PersonalFeedPagesUntilNoMoreAndThenOnlyFetchesChanges) {
  make_personal_tree();
  ASSERT_TRUE(fetch_personal_feed(*state_db, *client));
  EXPECT_EQ(disk->request_count(kPersonalRoute), 3);  // pages of 2, 2 and 1
  EXPECT_EQ(mirror(*state_db), server_nodes(Tree::personal(alice)));
  // The cursor stored after the last page. Later fetches must start from it.
  const std::int64_t cursor = state_db->settings().read_cursor().value();
  EXPECT_GT(cursor, 0);

  // A quiet tree costs one request and moves nothing.
  disk->reset_counters();
  // A repeat fetch on an unchanged tree: one request, and the cursor stays where it was.
  ASSERT_TRUE(fetch_personal_feed(*state_db, *client));
  EXPECT_EQ(disk->request_count(kPersonalRoute), 1);
  EXPECT_EQ(state_db->settings().read_cursor(), cursor);

  // A rename and a deletion arrive as changes; the deleted folder's rows stay, marked.
  ASSERT_TRUE(disk->rename_node(docs, "Документы 2025"));
  // "Музыка" is deleted after docs is renamed. Both must show up as changes after the stored
  // cursor.
  Id music = disk->find_path(Tree::personal(alice), "Музыка").value()->id;
  ASSERT_TRUE(disk->delete_node(music));
  ASSERT_TRUE(fetch_personal_feed(*state_db, *client));
  EXPECT_EQ(mirror(*state_db), server_nodes(Tree::personal(alice)));
  // The changes move the cursor past its earlier value.
  EXPECT_GT(state_db->settings().read_cursor().value(), cursor);
}

TEST_F(EngineFeedsTest, FailureMidFeedKeepsEarlierPagesAndTheNextFetchResumesFromThem) {
  make_personal_tree();
  // The first page passes untouched, the second is refused.
  disk->add_fault({.method = "GET",
                   .path_glob = "/api/v1/sync/changes",
                   .action = devdisk::FaultRule::Action::delay});
  // This 503 carries a JSON detail, and the test checks that the detail becomes the error's text.
  disk->add_fault({.method = "GET",
                   .path_glob = "/api/v1/sync/changes",
                   .status = 503,
                   .body = R"({"detail": "Сервис недоступен"})"});

  auto failed = fetch_personal_feed(*state_db, *client);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), SyncError::Kind::Server);
  EXPECT_EQ(failed.error().text(), "Сервис недоступен");
  // The two nodes of the first page stay in the mirror, together with that page's cursor, even
  // though the fetch as a whole failed.
  EXPECT_EQ(load_remote_tree(state_db->tree()).value().size(), 2u);
  const std::int64_t first_page_cursor = state_db->settings().read_cursor().value();
  EXPECT_GT(first_page_cursor, 0);

  disk->reset_counters();
  ASSERT_TRUE(fetch_personal_feed(*state_db, *client));
  EXPECT_EQ(disk->request_count(kPersonalRoute), 2);  // the two pages after the first
  EXPECT_EQ(mirror(*state_db), server_nodes(Tree::personal(alice)));
}

TEST_F(EngineFeedsTest, UnreadableCursorTextsStartTheFeedFromTheBeginning) {
  make_personal_tree();
  ASSERT_TRUE(fetch_personal_feed(*state_db, *client));
  // Empty text, lone signs, trailing letters, a leading space, hex, and a number too large for
  // int64. Each must be read as no cursor at all.
  for (const char* text : {"", "-", "+", "12a", " 5", "0x10", "99999999999999999999"}) {
    SCOPED_TRACE(std::string("cursor text '") + text + "'");
    // The raw text is written straight under the cursor key, skipping whatever the feed itself
    // would store.
    ASSERT_TRUE(state_db->settings().set(store::kCursorKey, text));
    disk->reset_counters();
    ASSERT_TRUE(fetch_personal_feed(*state_db, *client));
    EXPECT_EQ(disk->request_count(kPersonalRoute), 3);  // the whole tree again
    EXPECT_EQ(mirror(*state_db), server_nodes(Tree::personal(alice)));
  }
}

// A service that answers "more" without moving the cursor and without bringing anything would be
// asked again for ever: that page ends the feed like a broken reply, so the cycle shows the
// offline state and the usual retry comes. The fault stops after 200 replies, so a client that
// keeps asking ends too, and fails here rather than hanging.
TEST_F(EngineFeedsTest, APageThatNeitherMovesNorBringsAnythingEndsTheFeedAsOffline) {
  struct Case {
    const char* route;
    const char* glob;
    const char* body;
  };
  // Both bodies claim more pages while bringing no items and keeping cursor 0. The company body
  // also carries its usual fields, so only the empty, unmoving page can be what ends the feed.
  const Case cases[] = {
      {kPersonalRoute, "/api/v1/sync/changes", R"({"items": [], "cursor": 0, "more": true})"},
      {kCompanyRoute, "/api/v1/sync/company/changes",
       R"({"items": [], "cursor": 0, "more": true, "company": "ООО Ромашка", "scope": "все",
           "editable": true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    // Faults and counters are cleared per case, so the second case starts without the first one's
    // fault or requests.
    disk->clear_faults();
    disk->reset_counters();
    disk->add_fault(
        {.method = "GET", .path_glob = c.glob, .times = 200, .status = 200, .body = c.body});
    // The company feed yields optional company info. map drops it so both feeds give a
    // SyncResult<void>.
    const SyncResult<void> fetched =
        c.route == std::string(kPersonalRoute)
            ? fetch_personal_feed(*state_db, *client)
            : fetch_company_feed(*company_db, *client).map([](auto&&) {});
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), SyncError::Kind::Network);
    // One request shows the feed stopped at the first such page instead of asking again.
    EXPECT_EQ(disk->request_count(c.route), 1);
  }
}

TEST_F(EngineFeedsTest, CompanyFeed404MeansNoCompanyAndLeavesTheDatabaseAlone) {
  // A stored row and cursor 41 written before the fetch. A 404 must leave both exactly as they
  // are.
  const store::RemoteNode old_row{
      7, std::nullopt, NodeKind::folder, "Старое", std::nullopt, std::nullopt, 0, false};
  ASSERT_TRUE(company_db->tree().write_tree(std::span(&old_row, 1), 41));

  auto result = fetch_company_feed(*company_db, *client);
  ASSERT_TRUE(result) << result.error().display_text();
  // A successful result holding no company. The base fixture never adds Alice to one, so the
  // server answers 404.
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_EQ(company_db->settings().read_cursor(), 41);
  EXPECT_EQ(load_remote_tree(company_db->tree()).value(), std::vector{old_row});
  EXPECT_EQ(company_db->settings().get(store::kScopeKey), std::nullopt);

  // Any other refusal is an error, not "no company".
  disk->add_fault({.method = "GET", .path_glob = "/api/v1/sync/company/changes", .status = 500});
  auto failed = fetch_company_feed(*company_db, *client);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), SyncError::Kind::Server);
}

// Alice is a member of a company with scope "все". It has two top-level folders, the first holding
// one file, and the second made read-only. Its three nodes come in two pages.
class EngineCompanyFeedTest : public EngineFeedsTest {
 protected:
  void SetUp() override {
    EngineFeedsTest::SetUp();
    company = disk->create_company("ООО Ромашка", true).value();
    ASSERT_TRUE(disk->add_company_member(company, alice));
    ASSERT_TRUE(disk->set_company_scope(company, "все"));
    Tree tree = Tree::company(company);
    shared = disk->make_folder(tree, std::nullopt, "Общие").value();
    locked = disk->make_folder(tree, std::nullopt, "Бухгалтерия").value();
    disk->put_file(tree, shared, "прайс.xlsx", "цены").value();
    ASSERT_TRUE(disk->set_folder_readonly(locked, true));
  }
  Id company = 0;
  Id shared = 0;
  Id locked = 0;
};

TEST_F(EngineCompanyFeedTest, FirstScopeIsStoredAndItsPagesWrittenWithoutRefetching) {
  auto info = fetch_company_feed(*company_db, *client);
  ASSERT_TRUE(info) << info.error().display_text();
  ASSERT_TRUE(info->has_value());
  // The company's name, its editable flag, and the ids of its read-only folders, here only
  // "Бухгалтерия".
  EXPECT_EQ(**info, (CompanyInfo{"ООО Ромашка", true, {locked}}));
  EXPECT_EQ(disk->request_count(kCompanyRoute), 2);  // pages of 2 and 1, nothing fetched twice
  EXPECT_EQ(company_db->settings().get(store::kScopeKey), "все");
  EXPECT_EQ(mirror(*company_db), server_nodes(Tree::company(company)));
  // The company fetch writes nothing into the personal mirror.
  EXPECT_TRUE(load_remote_tree(state_db->tree()).value().empty());
}

TEST_F(EngineCompanyFeedTest, ScopeChangeAfterEarlierPagesEmptiesTheMirrorAndRefetchesFromZero) {
  ASSERT_TRUE(fetch_company_feed(*company_db, *client));
  ASSERT_NE(company_db->settings().read_cursor(), 0);
  // A row the new view does not contain, and an entry, which a scope change keeps.
  const store::RemoteNode stale{9999, std::nullopt, NodeKind::file, "старый.txt", 1, "ab",
                                2,    false};
  ASSERT_TRUE(company_db->tree().write_tree(std::span(&stale, 1),
                                            company_db->settings().read_cursor().value()));
  const store::Entry entry{shared, NodeKind::folder, std::nullopt, std::nullopt, 0, 0, false,
                           false};
  ASSERT_TRUE(company_db->tree().put_entry("Общие", entry));

  // Both the scope and the editable flag change on the server before the next fetch.
  ASSERT_TRUE(disk->set_company_scope(company, "отдел продаж"));
  ASSERT_TRUE(disk->set_company_editable(company, false));
  disk->reset_counters();
  auto info = fetch_company_feed(*company_db, *client);
  ASSERT_TRUE(info) << info.error().display_text();
  ASSERT_TRUE(info->has_value());
  EXPECT_FALSE((*info)->editable);
  // One reply discarded, then the whole tree from cursor 0.
  EXPECT_EQ(disk->request_count(kCompanyRoute), 3);
  EXPECT_EQ(company_db->settings().get(store::kScopeKey), "отдел продаж");
  // After the refetch the mirror equals the server's tree, so the stale row 9999 is gone.
  EXPECT_EQ(mirror(*company_db), server_nodes(Tree::company(company)));
  // The entry for "Общие" survives the scope change unchanged.
  EXPECT_EQ(load_entries(company_db->tree()).value().at("Общие"), entry);
}

}  // namespace
}  // namespace ostrel::engine
