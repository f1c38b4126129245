/*
 * Tests how offered_update reads an update manifest's JSON against a running version and a list of
 * platform keys: which package entry is chosen, which fields come along with it, when no update is
 * offered at all, and the exact reason text for each manifest that cannot serve. The offered
 * helper defaults to version 0.4.1 and the keys of a .deb installation on x86_64, so each case
 * gives only the manifest text.
 */
#include <gtest/gtest.h>

#include "updates/manifest.h"

namespace ostrel::updates {
namespace {

// Tried in this order: the installation kind's own key, then the bare platform key; the error for
// a missing package names the first of them.
const std::vector<std::string> kDebKeys{"linux-x86_64-deb", "linux-x86_64"};

Result<std::optional<Update>> offered(const std::string& manifest, const char* current = "0.4.1",
                                      const std::vector<std::string>& keys = kDebKeys) {
  // value() assumes the current version parses, which holds for every version these tests pass.
  return offered_update(manifest, parse_semver(current).value(), keys);
}

TEST(ManifestTest, ThePackageForThisInstallationIsChosen) {
  struct Case {
    const char* what;
    const char* manifest;
    const char* url;
  };
  // The kind's key wins over the bare and archive keys; the bare key serves when the kind's key is
  // missing; a top-level url and signature serve when platforms is absent or has none of the keys;
  // plain http is accepted for 127.0.0.1.
  const Case cases[] = {
      {"the kind's own key first",
       R"({"version": "0.5.0", "platforms": {
            "linux-x86_64": {"url": "https://u/plain", "signature": "s1"},
            "linux-x86_64-deb": {"url": "https://u/deb", "signature": "s2"},
            "linux-x86_64-archive": {"url": "https://u/tgz", "signature": "s3"}}})",
       "https://u/deb"},
      {"then the platform alone",
       R"({"version": "0.5.0", "platforms": {
            "linux-aarch64-deb": {"url": "https://u/arm", "signature": "s1"},
            "linux-x86_64": {"url": "https://u/plain", "signature": "s2"}}})",
       "https://u/plain"},
      {"a package at the top level",
       R"({"version": "0.5.0", "url": "https://u/top", "signature": "s"})", "https://u/top"},
      {"the top level when platforms has nothing for us",
       R"({"version": "0.5.0", "url": "https://u/top", "signature": "s",
           "platforms": {"windows-x86_64": {"url": "https://u/win", "signature": "s"}}})",
       "https://u/top"},
      {"plain http to this computer",
       R"({"version": "0.5.0", "url": "http://127.0.0.1:8080/p", "signature": "s"})",
       "http://127.0.0.1:8080/p"},
  };
  // Each case must give an offer of 0.5.0 whose url comes from the entry it expects to be chosen.
  for (const Case& c : cases) {
    const auto update = offered(c.manifest);
    ASSERT_TRUE(update) << c.what << ": " << update.error().text;
    ASSERT_TRUE(update->has_value()) << c.what;
    EXPECT_EQ((*update)->url, c.url) << c.what;
    EXPECT_EQ((*update)->version, "0.5.0") << c.what;
  }
}

TEST(ManifestTest, NotesDateAndSignatureComeAlong) {
  const auto update = offered(R"({"version": "1.0.0-rc.1", "notes": "Новое", "pub_date":
      "2025-03-01T10:00:00Z", "platforms": {"linux-x86_64-deb": {"url": "https://u/d",
      "signature": "c2ln"}}})");
  // Both the result and the optional inside it must hold before dereferencing.
  ASSERT_TRUE(update && *update);
  EXPECT_EQ((*update)->version, "1.0.0-rc.1");
  EXPECT_EQ((*update)->notes, "Новое");
  EXPECT_EQ((*update)->pub_date, "2025-03-01T10:00:00Z");
  // The signature is passed on as the manifest's text, without decoding.
  EXPECT_EQ((*update)->signature, "c2ln");
}

TEST(ManifestTest, OnlyAStrictlyNewerVersionIsOffered) {
  // Equal, equal with only build metadata added, older, and a prerelease of the current version:
  // none of them is newer than 0.4.1, and each is a success holding no offer rather than a
  // failure.
  for (const char* version : {"0.4.1", "0.4.1+rebuild", "0.4.0", "0.4.1-rc.9", "0.3.99"}) {
    const auto update = offered(std::string(R"({"version": ")") + version +
                                R"(", "url": "https://u/p", "signature": "s"})");
    ASSERT_TRUE(update) << version << ": " << update.error().text;
    EXPECT_FALSE(update->has_value()) << version;
  }
  // Not newer: nothing else of the manifest matters, not even a missing package.
  const auto same = offered(R"({"version": "0.4.1"})");
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->has_value());
}

TEST(ManifestTest, AManifestThatCannotServeIsAFailureWithItsReason) {
  struct Case {
    const char* manifest;
    const char* error;
  };
  const Case cases[] = {
      {"<html>not found</html>", "ответ сервера обновлений не читается"},
      {R"(["0.5.0"])", "ответ сервера обновлений не читается"},
      {R"({"url": "https://u/p", "signature": "s"})", "в ответе сервера обновлений нет версии"},
      {R"({"version": 5})", "в ответе сервера обновлений нет версии"},
      {R"({"version": "v0.5.0"})", "неверная версия в ответе сервера обновлений: v0.5.0"},
      {R"({"version": "0.5.0"})", "нет пакета для этой системы (linux-x86_64-deb)"},
      {R"({"version": "0.5.0", "platforms": {"linux-aarch64": {"url": "https://u", "signature":
          "s"}}})",
       "нет пакета для этой системы (linux-x86_64-deb)"},
      {R"({"version": "0.5.0", "platforms": {"linux-x86_64-deb": "https://u/p"}})",
       "запись пакета в ответе сервера обновлений не читается"},
      {R"({"version": "0.5.0", "platforms": {"linux-x86_64-deb": {"url": "https://u/p"}}})",
       "в ответе сервера обновлений нет адреса или подписи пакета"},
      {R"({"version": "0.5.0", "url": "http://updates.example/p", "signature": "s"})",
       "адрес пакета должен начинаться с https://: http://updates.example/p"},
      {R"({"version": "0.5.0", "url": "http://127.0.0.1.example/p", "signature": "s"})",
       "адрес пакета должен начинаться с https://: http://127.0.0.1.example/p"},
      {R"({"version": "0.5.0", "url": "file:///etc/passwd", "signature": "s"})",
       "адрес пакета должен начинаться с https://: file:///etc/passwd"},
  };
  for (const Case& c : cases) {
    const auto update = offered(c.manifest);
    // Each must be a failure, with the whole reason text compared exactly.
    ASSERT_FALSE(update) << c.manifest;
    EXPECT_EQ(update.error().text, c.error) << c.manifest;
  }
}

}  // namespace
}  // namespace ostrel::updates
