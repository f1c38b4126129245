// The update facility of the program: the manifest over HTTPS with the program's HTTP
// settings, the package streamed into a file of its own, its minisign signature checked with
// the built-in public key, and its trusted comment matched to the announced release and this
// computer, before a byte of it is installed; then the installer of this copy of the program.
// Used by one thread at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "api/http_client.h"
#include "updates/minisign.h"
#include "updates/package_installer.h"
#include "updates/update_facility.h"

namespace ostrel::updates {

struct UpdaterConfig {
  // The manifest's address (…/downloads/latest.json); https, or http to 127.0.0.1 only.
  std::string endpoint;
  // Base64 of the minisign public key file the packages must be signed with.
  std::string public_key;
  // The running version; only a newer one is offered.
  std::string current_version;
  // Operating system and processor, e.g. "linux-x86_64"; the manifest's platform key is this
  // and the installer's kind ("linux-x86_64-deb"), or this alone.
  std::string platform;
  // Where a downloaded package waits, under a fixed name, until it is installed.
  std::filesystem::path download_dir;
  // The most a manifest and a package may hold.
  size_t manifest_limit = size_t{1} << 20;
  size_t package_limit = size_t{1} << 30;
};

class ManifestUpdater final : public UpdateFacility {
 public:
  ManifestUpdater(UpdaterConfig config, api::HttpClient http,
                  std::unique_ptr<PackageInstaller> installer);

  Result<std::optional<Update>> check() override;
  Result<PackageFile> download(const Update& update) override;
  Result<void> install(const Update& update, const PackageFile& package) override;
  bool installs_without_asking() const override;
  Result<void> restart() override;

 private:
  // The body of a GET, passed to `sink` piece by piece; stops with `limit_text` past `limit`.
  // A package is timed as a transfer: on a slow line it outlasts any total limit.
  Result<void> fetch(const std::string& url, api::Timing timing, size_t limit,
                     const std::string& limit_text,
                     const std::function<Result<void>(std::span<const std::byte>)>& sink) const;

  const UpdaterConfig config_;
  const Result<PublicKey> key_;
  const api::HttpClient http_;
  const std::unique_ptr<PackageInstaller> installer_;
};

// "linux-" and this computer's processor as the kernel names it, e.g. "linux-x86_64".
std::string this_platform();

// The platform a package for `kind` of installation is signed for: `platform` for the archive,
// with "-deb" for the .deb.
std::string signed_platform(const std::string& platform, std::string_view kind);

}  // namespace ostrel::updates
