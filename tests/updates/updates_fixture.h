// The update state with the program's own facility against a loopback update server, packages
// signed by the real minisign tool, and an installer double that records what it was given.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "signing.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"
#include "update_server.h"
#include "updates/manifest_updater.h"
#include "updates/update_state.h"

namespace ostrel::updates::testing {

// What the installer double saw; shared with the test, since the facility owns the double.
struct InstallLog {
  std::mutex mutex;
  std::vector<std::string> installed;  // the packages' bytes, in order
  std::vector<VerifiedPackage> verified;
  int restarts = 0;
  std::optional<std::string> install_failure;  // when set, install fails with it
};

class RecordingInstaller final : public PackageInstaller {
 public:
  RecordingInstaller(std::string kind, std::shared_ptr<InstallLog> log)
      : kind_(std::move(kind)), log_(std::move(log)) {}
  std::string_view kind() const override { return kind_; }
  bool asks_for_administrator() const override { return kind_ == "deb"; }
  Result<void> install(const VerifiedPackage& package) override {
    std::lock_guard lock(log_->mutex);
    if (log_->install_failure) return fail(*log_->install_failure);
    log_->installed.push_back(read_file(package.file));
    log_->verified.push_back(package);
    return {};
  }
  Result<void> restart() override {
    std::lock_guard lock(log_->mutex);
    ++log_->restarts;
    return {};
  }

 private:
  std::string kind_;
  std::shared_ptr<InstallLog> log_;
};

class UpdatesTest : public ::testing::Test {
 protected:
  // The facility of a program at `current`, installed from an archive.
  std::shared_ptr<ManifestUpdater> facility(const std::string& current = "0.4.1",
                                            std::string endpoint = "",
                                            const std::string& kind = "archive") {
    auto http = api::HttpClient::create();
    EXPECT_TRUE(http);
    return std::make_shared<ManifestUpdater>(
        UpdaterConfig{endpoint.empty() ? server.endpoint() : endpoint, signer.public_key(), current,
                      "linux-x86_64", temp / "downloads"},
        std::move(*http), std::make_unique<RecordingInstaller>(kind, log));
  }
  std::shared_ptr<UpdateState> state(const std::string& current = "0.4.1",
                                     const std::string& kind = "archive") {
    return std::make_shared<UpdateState>(events, current, facility(current, "", kind));
  }

  // As the release script signs: the trusted comment names the release and the platform.
  std::string release_signature(const std::string& package, const std::string& version,
                                const std::string& platform = "linux-x86_64") const {
    return base64(signer.sign(package, false, "ostrel " + version + " " + platform));
  }

  // Announces `version` with `package` for both kinds of installation, each with its signature
  // (by default the release key's, for that version and platform).
  void publish(const std::string& version, const std::string& package,
               std::optional<std::string> signature = std::nullopt) {
    const std::string name = "ostrel-" + version + ".tar.gz";
    const std::string deb = "ostrel-" + version + ".deb";
    server.put_package(name, package);
    server.put_package(deb, package);
    Json manifest{
        {"version", version},
        {"notes", "Исправления"},
        {"pub_date", "2025-03-01T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64-archive",
           {{"url", server.package_url(name)},
            {"signature", signature ? *signature : release_signature(package, version)}}},
          {"linux-x86_64-deb",
           {{"url", server.package_url(deb)},
            {"signature",
             signature ? *signature : release_signature(package, version, "linux-x86_64-deb")}}}}}};
    server.set_manifest(manifest.dump());
  }

  std::vector<std::string> installed() {
    std::lock_guard lock(log->mutex);
    return log->installed;
  }
  int restarts() {
    std::lock_guard lock(log->mutex);
    return log->restarts;
  }

  ostrel::testing::TempDir temp;
  SigningKey signer{temp.path(), "release"};
  UpdateServer server;
  ostrel::testing::RecordingSink events;
  std::shared_ptr<InstallLog> log = std::make_shared<InstallLog>();
};

}  // namespace ostrel::updates::testing
