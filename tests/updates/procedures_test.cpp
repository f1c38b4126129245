/*
 * Tests UpdateState through run_check and install_pending against the loopback server. A check
 * reads the manifest, downloads a newer package and marks the record ready; install_pending
 * verifies the package, hands it to the recording installer and asks for a restart. The record
 * (current, available, ready, installing, error, manual) is compared as JSON, and each change is
 * sent as an "update" event that the tests count through events.payloads. A failed install drops
 * the package, so the next check downloads it again, and errors carry fixed prefixes for the
 * check, the download and the install.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "updates/procedures.h"
#include "updates_fixture.h"

namespace ostrel::updates {
namespace {

using testing::SigningKey;
using testing::UpdatesTest;

// The loopback port nothing listens on.
constexpr const char* kNoServer = "http://127.0.0.1:1/downloads/latest.json";

Json record_json(const char* text) { return Json::parse(text); }

class CheckAndInstallTest : public UpdatesTest {};

TEST_F(CheckAndInstallTest, ANewerVersionIsDownloadedAndInstalledThenTheProgramRestarts) {
  const std::string package = "\x1f\x8b new release";
  publish("0.5.0", package);
  auto updates = state();
  // One check does both steps, the manifest and the download, before returning.
  run_check(*updates);

  EXPECT_EQ(updates->record().to_json(), record_json(R"({"current": "0.4.1", "available":
      "0.5.0", "ready": true, "installing": false, "error": "", "manual": false})"));
  // Every change was announced: the version first, then the download.
  const auto sent = events.payloads("update");
  // Exactly two events: one when the version is found with ready false, one when the download
  // completes.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["available"], "0.5.0");
  EXPECT_EQ(sent[0]["ready"], false);
  EXPECT_EQ(sent[1]["ready"], true);
  EXPECT_EQ(installed().size(), 0u) << "nothing is installed by the check";

  // Installing hands over the one package, asks for one restart and announces installing as true.
  ASSERT_TRUE(install_pending(*updates));
  EXPECT_EQ(installed(), std::vector<std::string>{package});
  EXPECT_EQ(restarts(), 1);
  EXPECT_EQ(events.payloads("update").back()["installing"], true);
}

// A .deb waits for the user (it asks for the administrator's password): the record says so,
// so the window does not promise an install that will not come by itself.
TEST_F(CheckAndInstallTest, AReadyUpdateThatNeedsTheUserIsMarkedManual) {
  publish("0.5.0", "\x1f\x8b new release");
  // The archive installation installs by itself; the .deb one is ready but marked manual.
  for (const auto& [kind, manual] : {std::pair{"archive", false}, std::pair{"deb", true}}) {
    auto updates = state("0.4.1", kind);
    run_check(*updates);
    ASSERT_TRUE(updates->record().ready) << kind;
    EXPECT_EQ(updates->record().manual, manual) << kind;
  }
}

TEST_F(CheckAndInstallTest, TheSameOrAnOlderVersionIsNoUpdate) {
  // The same version, an older one and a pre-release of the current one (0.4.1-rc.2 is below
  // 0.4.1) are all no update.
  for (const char* version : {"0.4.1", "0.4.0", "0.4.1-rc.2"}) {
    publish(version, "\x1f\x8b old");
    auto updates = state("0.4.1");
    run_check(*updates);
    EXPECT_EQ(updates->record().to_json(), record_json(R"({"current": "0.4.1", "available":
        null, "ready": false, "installing": false, "error": "", "manual": false})"))
        << version;
  }
  // Over all three checks no package was ever requested.
  EXPECT_EQ(server.package_requests(), 0);
}

TEST_F(CheckAndInstallTest, APackageThatFailsItsSignatureIsNeverInstalledAndIsDropped) {
  SigningKey stranger(temp.path(), "stranger");
  const std::string package = "\x1f\x8b the real package";
  std::string tampered = package;
  tampered.back() ^= 1;
  std::string changed_comment = signer.sign(package, false, "timestamp:1\tfile:ostrel.tar.gz");
  // "ostrel.tar.xz" has the same 13 characters, so only the trusted comment's content differs.
  changed_comment.replace(changed_comment.find("ostrel.tar.gz"), 13, "ostrel.tar.xz");

  struct Case {
    const char* what;
    std::string served;
    std::string signature;
    const char* reason;
  };
  const Case cases[] = {
      {"a changed package", tampered, signer.manifest_signature(package), kBadSignatureText},
      {"another key", package, testing::base64(stranger.sign(package)), kOtherKeyText},
      {"a changed trusted comment", package, testing::base64(changed_comment),
       kBadTrustedCommentText},
  };
  for (const Case& c : cases) {
    publish("0.5.0", c.served, c.signature);
    auto updates = state();
    run_check(*updates);
    // The download succeeds in every case; the signature is only checked at install time.
    ASSERT_TRUE(updates->record().ready) << c.what;

    // kInstallFailedText has one slot, filled with the reason the verification gave.
    const std::string error = fmt::format(kInstallFailedText, c.reason);
    const auto first = install_pending(*updates);
    ASSERT_FALSE(first) << c.what;
    EXPECT_EQ(first.error().text, error) << c.what;
    // The failure clears ready and keeps the error, while available still names the release.
    EXPECT_EQ(updates->record().to_json(), Json({{"current", "0.4.1"},
                                                 {"available", "0.5.0"},
                                                 {"ready", false},
                                                 {"installing", false},
                                                 {"error", error},
                                                 {"manual", false}}))
        << c.what;
    // Dropped: a second attempt has nothing to install.
    const auto second = install_pending(*updates);
    ASSERT_FALSE(second) << c.what;
    // The package was dropped after the failed install, so a retry reports nothing downloaded.
    EXPECT_EQ(second.error().text, kNothingDownloadedText) << c.what;
  }
  EXPECT_TRUE(installed().empty());
  EXPECT_EQ(restarts(), 0);
}

// The manifest is not signed, only the package: a package signed for one release and system is
// never installed as another.
TEST_F(CheckAndInstallTest, APackageSignedForAnotherReleaseOrSystemIsNeverInstalled) {
  const std::string package = "\x1f\x8b signed as 0.3.0";
  struct Case {
    const char* what;
    std::string announced;
    std::string signature;
    std::string reason;
  };
  // The trusted comment must name exactly this release and this platform; an older version,
  // another processor, the .deb platform, no release at all, or extra words are each refused.
  const Case cases[] = {
      {"an older release announced as newer", "99.0.0", release_signature(package, "0.3.0"),
       "пакет подписан как версия 0.3.0, а объявлена 99.0.0"},
      {"another processor", "0.5.0", release_signature(package, "0.5.0", "linux-aarch64"),
       "пакет подписан для linux-aarch64, а эта система — linux-x86_64"},
      {"the .deb for an archive installation", "0.5.0",
       release_signature(package, "0.5.0", "linux-x86_64-deb"),
       "пакет подписан для linux-x86_64-deb, а эта система — linux-x86_64"},
      {"no release named", "0.5.0", testing::base64(signer.sign(package)),
       "подпись пакета не называет его версию и систему"},
      {"more than a release named", "0.5.0",
       testing::base64(signer.sign(package, false, "ostrel 0.5.0 linux-x86_64 extra")),
       "подпись пакета не называет его версию и систему"},
  };
  for (const Case& c : cases) {
    publish(c.announced, package, c.signature);
    auto updates = state();
    run_check(*updates);
    ASSERT_TRUE(updates->record().ready) << c.what;
    const auto installed_now = install_pending(*updates);
    ASSERT_FALSE(installed_now) << c.what;
    EXPECT_EQ(installed_now.error().text, fmt::format(kInstallFailedText, c.reason)) << c.what;
  }
  EXPECT_TRUE(installed().empty());
  EXPECT_EQ(restarts(), 0);

  // Signed for this release and this system: installed.
  publish("0.5.0", package, release_signature(package, "0.5.0"));
  auto updates = state();
  run_check(*updates);
  ASSERT_TRUE(install_pending(*updates));
  EXPECT_EQ(installed(), std::vector<std::string>{package});
}

TEST_F(CheckAndInstallTest, AFailedInstallationIsDownloadedAgainByTheNextCheck) {
  const std::string package = "\x1f\x8b package";
  publish("0.5.0", package);
  // The recording installer fails with this reason until it is reset.
  log->install_failure = "нет прав на запись";
  auto updates = state();
  run_check(*updates);
  EXPECT_EQ(install_pending(*updates).error().text,
            "Не удалось установить обновление: нет прав на запись");
  // After the failed install the package is gone, so a second try finds nothing downloaded.
  EXPECT_EQ(install_pending(*updates).error().text, "Обновление ещё не скачано");
  EXPECT_EQ(restarts(), 0);

  log->install_failure.reset();
  run_check(*updates);
  // The next check fetched the package a second time and cleared the error.
  EXPECT_EQ(server.package_requests(), 2);
  EXPECT_TRUE(updates->record().ready);
  EXPECT_EQ(updates->record().error, "");
  EXPECT_TRUE(install_pending(*updates));
  EXPECT_EQ(installed(), std::vector<std::string>{package});
}

TEST_F(CheckAndInstallTest, NoNetworkGivesTheCheckErrorAndAvailableStaysNull) {
  // Nothing listens on port 1, so the connection fails before any reply.
  auto offline = std::make_shared<UpdateState>(events, "0.4.1", facility("0.4.1", kNoServer));
  run_check(*offline);
  const auto record = offline->record();
  EXPECT_EQ(record.available, std::nullopt);
  EXPECT_FALSE(record.ready);
  EXPECT_TRUE(record.error.starts_with("Не удалось проверить обновления: Нет связи с сервером: "))
      << record.error;
  // The failed check is still announced, once.
  EXPECT_EQ(events.payloads("update").size(), 1u);
}

TEST_F(CheckAndInstallTest, AGoodCheckAfterAFailureEmptiesTheErrorAndKeepsAvailable) {
  auto updates = state();
  // The manifest offers 0.5.0 but its package is missing, so the version is recorded and the
  // download error set with ready false.
  server.set_manifest(R"({"version": "0.5.0", "url": ")" + server.package_url("missing") +
                      R"(", "signature": "s"})");
  run_check(*updates);
  EXPECT_EQ(updates->record().available, "0.5.0");
  EXPECT_EQ(updates->record().error,
            "Не удалось скачать обновление: сервер обновлений ответил "
            "кодом 404");
  EXPECT_FALSE(updates->record().ready);

  // An unreadable manifest gives a check error but keeps the version already known.
  server.set_manifest("not json");
  run_check(*updates);
  EXPECT_EQ(updates->record().error,
            "Не удалось проверить обновления: ответ сервера обновлений не читается");
  EXPECT_EQ(updates->record().available, "0.5.0");

  // A manifest announcing the current version clears the error yet does not reset available.
  server.set_manifest(R"({"version": "0.4.1"})");  // the release was withdrawn
  run_check(*updates);
  EXPECT_EQ(updates->record().error, "");
  EXPECT_EQ(updates->record().available, "0.5.0") << "stays after a check that finds nothing";
  EXPECT_FALSE(updates->record().ready);
}

TEST_F(CheckAndInstallTest, WhileAnUpdateIsReadyChecksDoNothing) {
  publish("0.5.0", "\x1f\x8b five");
  auto updates = state();
  run_check(*updates);
  ASSERT_TRUE(updates->record().ready);
  publish("0.6.0", "\x1f\x8b six");
  const size_t events_before = events.payloads("update").size();
  run_check(*updates);
  // The second check asked the server nothing and sent no event, and the first downloaded release
  // is the one installed.
  EXPECT_EQ(server.manifest_requests(), 1);
  EXPECT_EQ(events.payloads("update").size(), events_before);
  ASSERT_TRUE(install_pending(*updates));
  EXPECT_EQ(installed(), std::vector<std::string>{"\x1f\x8b five"});
}

TEST_F(CheckAndInstallTest, InstallWithNothingDownloadedChangesNothing) {
  auto updates = state();
  // With nothing downloaded the install fails at once and sends no event.
  const auto result = install_pending(*updates);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Обновление ещё не скачано");
  EXPECT_TRUE(events.payloads("update").empty());
}

}  // namespace
}  // namespace ostrel::updates
