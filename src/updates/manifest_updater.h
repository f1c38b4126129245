// The update facility of the program: the manifest over HTTPS with the program's HTTP
// settings, the package downloaded into memory, its minisign signature checked with the
// built-in public key before a byte of it is installed, then the installer of this copy of
// the program. Used by one thread at a time.
#pragma once

#include <memory>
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
};

class ManifestUpdater final : public UpdateFacility {
 public:
  ManifestUpdater(UpdaterConfig config, api::HttpClient http,
                  std::unique_ptr<PackageInstaller> installer);

  Result<std::optional<Update>> check() override;
  Result<std::string> download(const Update& update) override;
  Result<void> install(const Update& update, const std::string& package) override;
  Result<void> restart() override;

 private:
  Result<std::string> fetch(const std::string& url) const;

  const UpdaterConfig config_;
  const Result<PublicKey> key_;
  const api::HttpClient http_;
  const std::unique_ptr<PackageInstaller> installer_;
};

// "linux-" and this computer's processor as the kernel names it, e.g. "linux-x86_64".
std::string this_platform();

}  // namespace ostrel::updates
