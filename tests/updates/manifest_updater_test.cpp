#include <gtest/gtest.h>

#include "base/program_version.h"
#include "updates_fixture.h"

namespace ostrel::updates {
namespace {

using testing::UpdatesTest;

class ManifestUpdaterTest : public UpdatesTest {};

TEST_F(ManifestUpdaterTest, AsksWithTheProgramsUserAgentAndPicksThePackageOfItsKind) {
  publish("0.5.0", "\x1f\x8b archive");
  auto updates = facility();
  const auto update = updates->check();
  ASSERT_TRUE(update) << update.error().text;
  ASSERT_TRUE(*update);
  EXPECT_EQ((*update)->url, server.package_url("ostrel-0.5.0.tar.gz"));
  EXPECT_EQ((*update)->notes, "Исправления");
  const auto seen = server.last();
  EXPECT_EQ(seen.path, "/downloads/latest.json");
  EXPECT_EQ(seen.header("User-Agent"), "Ostrel desktop/" + std::string(program_version()));

  const auto package = updates->download(**update);
  ASSERT_TRUE(package) << package.error().text;
  EXPECT_EQ(*package, "\x1f\x8b archive");
  EXPECT_EQ(server.last().header("User-Agent"), "Ostrel desktop/" + std::string(program_version()));
}

TEST_F(ManifestUpdaterTest, FailuresOfTheServerAreNamed) {
  server.set_manifest(R"({"version": "0.5.0", "url": ")" + server.package_url("gone") +
                      R"(", "signature": "s"})");
  auto updates = facility();
  const auto update = updates->check().value().value();
  EXPECT_EQ(updates->download(update).error().text, "сервер обновлений ответил кодом 404");

  auto elsewhere = facility("0.4.1", server.endpoint() + "/nothing");
  EXPECT_EQ(elsewhere->check().error().text, "сервер обновлений ответил кодом 404");
}

TEST_F(ManifestUpdaterTest, NothingIsAskedOfAnAddressWithoutTls) {
  auto plain = facility("0.4.1", "http://updates.example/downloads/latest.json");
  EXPECT_EQ(plain->check().error().text, "адрес обновлений должен начинаться с https://");
}

TEST_F(ManifestUpdaterTest, AKeyThatCannotCheckAnythingStopsTheCheckBeforeItAsks) {
  auto http = api::HttpClient::create();
  ASSERT_TRUE(http);
  ManifestUpdater broken(UpdaterConfig{server.endpoint(), "bm90IGEga2V5", "0.4.1", "linux-x86_64"},
                         std::move(*http),
                         std::make_unique<testing::RecordingInstaller>("archive", log));
  EXPECT_EQ(broken.check().error().text, "ключ обновлений не читается");
  EXPECT_EQ(broken.install(Update{}, "x").error().text, "ключ обновлений не читается");
  EXPECT_EQ(server.manifest_requests(), 0);
}

TEST_F(ManifestUpdaterTest, TheSignatureIsCheckedBeforeTheInstallerSeesAByte) {
  const std::string package = "\x1f\x8b signed";
  auto updates = facility();
  Update update{"0.5.0", "", std::nullopt, "", signer.manifest_signature(package)};
  EXPECT_EQ(updates->install(update, package + " and more").error().text, kBadSignatureText);
  EXPECT_TRUE(installed().empty());
  update.signature = signer.sign(package, /*legacy=*/true);  // the file's own text is read too
  ASSERT_TRUE(updates->install(update, package));
  EXPECT_EQ(installed(), std::vector<std::string>{package});
}

}  // namespace
}  // namespace ostrel::updates
