/*
 * Tests ManifestUpdater against the loopback update server of the UpdatesTest fixture. check()
 * fetches the manifest and yields a result holding an optional Update, download() fetches the
 * package it names into the downloads folder, and install() verifies the signature before the
 * recording installer is given the file. publish() serves a release and facility() builds an
 * updater for a given current version and endpoint. Tests that need their own HTTP client, proxy
 * or limits build ManifestUpdater directly with an UpdaterConfig. Every failure is checked through
 * error().text, the message the user would read.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/program_version.h"
#include "base/sha256.h"
#include "support/loopback_proxy.h"
#include "support/other_user.h"
#include "updates_fixture.h"

namespace ostrel::updates {
namespace {

namespace fs = std::filesystem;
using testing::UpdatesTest;

class ManifestUpdaterTest : public UpdatesTest {};

TEST_F(ManifestUpdaterTest, AsksWithTheProgramsUserAgentAndPicksThePackageOfItsKind) {
  publish("0.5.0", "\x1f\x8b archive");
  auto updates = facility();
  // The outer result says the request and the reading went through; the inner optional says a
  // newer release was offered, so both are asserted before dereferencing.
  const auto update = updates->check();
  ASSERT_TRUE(update) << update.error().text;
  ASSERT_TRUE(*update);
  EXPECT_EQ((*update)->url, server.package_url("ostrel-0.5.0.tar.gz"));
  EXPECT_EQ((*update)->notes, "Исправления");
  // server.last() holds only the most recent request, so it is read here before download() makes
  // another.
  const auto seen = server.last();
  EXPECT_EQ(seen.path, "/downloads/latest.json");
  EXPECT_EQ(seen.header("User-Agent"), "Ostrel desktop/" + std::string(program_version()));

  const auto package = updates->download(**update);
  ASSERT_TRUE(package) << package.error().text;
  EXPECT_EQ(testing::read_file(package->path()), "\x1f\x8b archive");
  // The package request carries the same User-Agent as the manifest request.
  EXPECT_EQ(server.last().header("User-Agent"), "Ostrel desktop/" + std::string(program_version()));
}

// The manifest and the package come through the program's proxy, and a refusing proxy is told.
TEST_F(ManifestUpdaterTest, TheCheckAndThePackageGoThroughTheProxy) {
  publish("0.5.0", "\x1f\x8b archive");
  // The proxy demands these credentials and counts the requests it lets through.
  ostrel::testing::LoopbackProxy proxy(ostrel::testing::LoopbackProxy::Kind::http, "ivan", "pw");
  api::ProxyChoice choice{
      api::ProxyMode::manual, api::ProxyKind::http, "127.0.0.1", proxy.port(), "ivan", "pw"};
  // The client holds the switch itself, so a later set() reaches requests made by the same
  // updater.
  auto through = std::make_shared<api::ProxySwitch>(choice);
  auto http = api::HttpClient::create({.proxy = through});
  ASSERT_TRUE(http);
  ManifestUpdater updates(UpdaterConfig{server.endpoint(), signer.public_key(), "0.4.1",
                                        "linux-x86_64", temp / "downloads"},
                          std::move(*http),
                          std::make_unique<testing::RecordingInstaller>("archive", log));
  const auto update = updates.check();
  ASSERT_TRUE(update) << update.error().text;
  ASSERT_TRUE(*update);
  const auto package = updates.download(**update);
  ASSERT_TRUE(package) << package.error().text;
  // Two requests passed: the manifest and the package.
  EXPECT_EQ(proxy.passed(), 2);

  // Only the password changes; the next check must fail with the text that names a refusing proxy.
  choice.password = "wrong";
  through->set(choice);
  const auto refused = updates.check();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find(api::kProxyRefusedText), std::string::npos)
      << refused.error().text;
  // The refused request is not counted, so the total stays at two.
  EXPECT_EQ(proxy.passed(), 2);
}

TEST_F(ManifestUpdaterTest, FailuresOfTheServerAreNamed) {
  // The package URL names a file the server never got, so the package route answers 404 while the
  // manifest itself is read.
  server.set_manifest(R"({"version": "0.5.0", "url": ")" + server.package_url("gone") +
                      R"(", "signature": "s"})");
  auto updates = facility();
  // The double value() throws if the check failed or found no update, which ends the test.
  const auto update = updates->check().value().value();
  EXPECT_EQ(updates->download(update).error().text, "сервер обновлений ответил кодом 404");

  // The same server with an unrouted path gives the manifest request its own 404 and the same
  // message.
  auto elsewhere = facility("0.4.1", server.endpoint() + "/nothing");
  EXPECT_EQ(elsewhere->check().error().text, "сервер обновлений ответил кодом 404");
}

TEST_F(ManifestUpdaterTest, AManifestOverOneMebibyteIsRefused) {
  const std::string head = R"({"version": "0.5.0", "url": ")" + server.package_url("p") +
                           R"(", "signature": "s", "notes": ")";
  // Builds a manifest of exactly `size` bytes: the head, filler and the closing quote and brace (2
  // bytes). For size 1048576 the filler is 1048576 - head.size() - 2. `size` must exceed
  // head.size() + 2, or the subtraction wraps.
  const auto manifest_of_size = [&](size_t size) {
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  auto updates = facility();
  // Exactly 1 MiB is still read and yields an update; one byte more is refused.
  server.set_manifest(manifest_of_size(1 << 20));
  const auto at_limit = updates->check();
  ASSERT_TRUE(at_limit) << at_limit.error().text;
  EXPECT_TRUE(at_limit->has_value());

  server.set_manifest(manifest_of_size((1 << 20) + 1));
  const auto over = updates->check();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "ответ сервера обновлений больше 1 МБ");
}

TEST_F(ManifestUpdaterTest, NothingIsAskedOfAnAddressWithoutTls) {
  auto plain = facility("0.4.1", "http://updates.example/downloads/latest.json");
  EXPECT_EQ(plain->check().error().text, "адрес обновлений должен начинаться с https://");
}

TEST_F(ManifestUpdaterTest, AKeyThatCannotCheckAnythingStopsTheCheckBeforeItAsks) {
  auto http = api::HttpClient::create();
  ASSERT_TRUE(http);
  ManifestUpdater broken(
      UpdaterConfig{server.endpoint(), "bm90IGEga2V5", "0.4.1", "linux-x86_64", temp / "d"},
      std::move(*http), std::make_unique<testing::RecordingInstaller>("archive", log));
  EXPECT_EQ(broken.check().error().text, "ключ обновлений не читается");
  EXPECT_EQ(broken.install(Update{}, PackageFile()).error().text, "ключ обновлений не читается");
  // Both calls fail on the key, and the server saw no manifest request, so the key is read before
  // anything is asked.
  EXPECT_EQ(server.manifest_requests(), 0);
}

// The download folder lies in the data folder; it and the package are the user's alone, also
// where an earlier release left them open.
TEST_F(ManifestUpdaterTest, TheDownloadFolderAndThePackageAreTheUsersAloneWhateverTheUmask) {
  publish("0.5.0", "\x1f\x8b archive");
  auto updates = facility();
  const fs::path downloads = temp / "downloads";
  // Four runs: umask 022 and 0, each with and without a folder and package left at modes 0777 and
  // 0666.
  for (const mode_t mask : {mode_t{022}, mode_t{0}}) {
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(fmt::format("umask {:03o}{}", mask, earlier ? ", left open" : ""));
      std::error_code ignored;
      // The error_code overload keeps a missing folder from throwing; each run starts from nothing
      // or from the open leftovers.
      fs::remove_all(downloads, ignored);
      if (earlier) {
        fs::create_directories(downloads);
        testing::write_file(downloads / "ostrel-update.package", "old");
        ::chmod(downloads.c_str(), 0777);
        ::chmod((downloads / "ostrel-update.package").c_str(), 0666);
      }
      const auto update = updates->check();
      ASSERT_TRUE(update && *update);
      // Starts as a failure so it can be assigned inside the block below and read after it.
      Result<PackageFile> package = fail("not downloaded");
      {
        // The umask is set only around download(), so the check and the assertions run under the
        // process's own umask.
        ostrel::testing::UmaskFor umask(mask);
        package = updates->download(**update);
      }
      ASSERT_TRUE(package) << package.error().text;
      // Whatever the umask and the earlier modes, the folder ends 700 and the package 600.
      EXPECT_EQ(ostrel::testing::mode_of(downloads), "700");
      EXPECT_EQ(ostrel::testing::mode_of(package->path()), "600");
    }
  }
}

TEST_F(ManifestUpdaterTest, TheSignatureIsCheckedBeforeTheInstallerSeesAByte) {
  const std::string package = "\x1f\x8b signed";
  const fs::path file = temp / "package";
  // The file holds the signed bytes plus a tail, so a signature over `package` must not match the
  // file.
  testing::write_file(file, package + " and more");
  auto updates = facility();
  // The signature names release 0.5.0, matching the announced version, so only the extra bytes can
  // fail it.
  Update update{"0.5.0", "", std::nullopt, "", release_signature(package, "0.5.0")};
  EXPECT_EQ(updates->install(update, PackageFile(file)).error().text, kBadSignatureText);
  EXPECT_TRUE(installed().empty());
  // The file's own text is read too (the legacy form).
  testing::write_file(file, package);
  // The legacy form signs the whole file, and its trusted comment names the release and platform
  // the updater expects.
  update.signature = signer.sign(package, /*legacy=*/true, "ostrel 0.5.0 linux-x86_64");
  ASSERT_TRUE(updates->install(update, PackageFile(file)));
  EXPECT_EQ(installed(), std::vector<std::string>{package});
  // The installer learns the release and the SHA-256 of exactly what was checked.
  EXPECT_EQ(log->verified.at(0).version, "0.5.0");
  EXPECT_EQ(log->verified.at(0).sha256, sha256_hex(package));
  EXPECT_EQ(log->verified.at(0).file, file);
}

// The package goes to its file as it arrives, and no further than the limit.
TEST_F(ManifestUpdaterTest, APackageOverItsLimitIsBrokenOffAndLeavesNoFile) {
  auto http = api::HttpClient::create();
  ASSERT_TRUE(http);
  const fs::path downloads = temp / "downloads";
  // The last value, 1000, is the package limit the error below names.
  ManifestUpdater updates(UpdaterConfig{server.endpoint(), signer.public_key(), "0.4.1",
                                        "linux-x86_64", downloads, size_t{1} << 20, 1000},
                          std::move(*http),
                          std::make_unique<testing::RecordingInstaller>("archive", log));
  // 1000 is exactly at the limit and is kept; 1001 is one byte over; 1 MiB is far over and must be
  // cut off while arriving.
  for (const size_t size : {size_t{1000}, size_t{1001}, size_t{1} << 20}) {
    publish("0.5.0", std::string(size, 'p'));
    const auto update = updates.check();
    ASSERT_TRUE(update && *update);
    auto package = updates.download(**update);
    if (size <= 1000) {
      ASSERT_TRUE(package) << package.error().text;
      EXPECT_EQ(package->path().parent_path(), downloads);
      EXPECT_EQ(testing::read_file(package->path()), std::string(size, 'p'));
      EXPECT_EQ(fs::status(package->path()).permissions(),
                fs::perms::owner_read | fs::perms::owner_write);
      const fs::path path = package->path();
      package = PackageFile();
      EXPECT_FALSE(fs::exists(path)) << "the package outlives its owner";
    } else {
      ASSERT_FALSE(package) << size;
      EXPECT_EQ(package.error().text, "пакет больше 1000 байт");
      // A refused package leaves nothing in the downloads folder, not even a partial file.
      EXPECT_TRUE(fs::is_empty(downloads)) << size;
    }
  }
}

// A package on a slow line takes longer than any call may; it goes on while it moves.
TEST_F(ManifestUpdaterTest, APackageOnASlowLineOutlastsTheLimitOfACall) {
  // The whole call may last one second, but a transfer is only abandoned after five seconds of low
  // speed.
  auto http = api::HttpClient::create({.total_timeout = std::chrono::milliseconds(1000),
                                       .low_speed_time = std::chrono::seconds(5)});
  ASSERT_TRUE(http);
  ManifestUpdater updates(UpdaterConfig{server.endpoint(), signer.public_key(), "0.4.1",
                                        "linux-x86_64", temp / "downloads"},
                          std::move(*http),
                          std::make_unique<testing::RecordingInstaller>("archive", log));
  // 12 pieces of kPacedPiece (2048) bytes, 24576 in all, each sent after a 150 ms pause, last
  // about 1.8 s, beyond the one-second total.
  const std::string package(12 * testing::UpdateServer::kPacedPiece, 'p');
  publish("0.5.0", package);
  server.set_package_pace(std::chrono::milliseconds(150));  // about 1.8 s in all
  const auto update = updates.check();
  ASSERT_TRUE(update && *update) << (update ? "no update" : update.error().text);
  auto downloaded = updates.download(**update);
  ASSERT_TRUE(downloaded) << downloaded.error().text;
  // The download still completes and every byte arrives, so a moving transfer is not cut at
  // total_timeout.
  EXPECT_EQ(testing::read_file(downloaded->path()), package);
}

}  // namespace
}  // namespace ostrel::updates
