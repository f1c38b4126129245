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
  std::vector<std::string> installed;  // the packages, in order
  int restarts = 0;
  std::optional<std::string> install_failure;  // when set, install fails with it
};

class RecordingInstaller final : public PackageInstaller {
 public:
  RecordingInstaller(std::string kind, std::shared_ptr<InstallLog> log)
      : kind_(std::move(kind)), log_(std::move(log)) {}
  std::string_view kind() const override { return kind_; }
  Result<void> install(const std::string& package) override {
    std::lock_guard lock(log_->mutex);
    if (log_->install_failure) return fail(*log_->install_failure);
    log_->installed.push_back(package);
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
                                            std::string endpoint = "") {
    auto http = api::HttpClient::create();
    EXPECT_TRUE(http);
    return std::make_shared<ManifestUpdater>(
        UpdaterConfig{endpoint.empty() ? server.endpoint() : endpoint, signer.public_key(), current,
                      "linux-x86_64"},
        std::move(*http), std::make_unique<RecordingInstaller>("archive", log));
  }
  std::shared_ptr<UpdateState> state(const std::string& current = "0.4.1") {
    return std::make_shared<UpdateState>(events, current, facility(current));
  }

  // Announces `version` with `package` and its signature (by default the release key's).
  void publish(const std::string& version, const std::string& package,
               std::optional<std::string> signature = std::nullopt) {
    const std::string name = "ostrel-" + version + ".tar.gz";
    server.put_package(name, package);
    Json manifest{{"version", version},
                  {"notes", "Исправления"},
                  {"pub_date", "2025-03-01T10:00:00Z"},
                  {"platforms",
                   {{"linux-x86_64-archive",
                     {{"url", server.package_url(name)},
                      {"signature", signature ? *signature : signer.manifest_signature(package)}}},
                    {"linux-x86_64-deb",
                     {{"url", server.package_url("wrong.deb")}, {"signature", "wrong"}}}}}};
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
