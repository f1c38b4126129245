/*
 * Builds the program's update facility. It is a manifest updater set up with the built-in endpoint
 * and key, the running version, this platform and the work directory. It talks through a new HTTP
 * client and installs with the installer chosen for this program's dpkg package.
 */
#include "updates/program_facility.h"

#include "base/program_version.h"
#include "updates/built_in.h"
#include "updates/manifest_updater.h"

namespace ostrel::updates {

Result<std::shared_ptr<UpdateFacility>> program_update_facility(const std::string& work_dir,
                                                                api::HttpSettings http) {
  // TRY returns the client's setup error at once, so nothing else is built when the client cannot
  // be made.
  auto client = TRY(api::HttpClient::create(std::move(http)));
  BuiltInUpdates built_in = built_in_updates();
  UpdaterConfig config{std::move(built_in.endpoint), std::move(built_in.public_key),
                       std::string(program_version()), this_platform(), work_dir};
  return std::make_shared<ManifestUpdater>(
      std::move(config), std::move(client),
      installer_for_this_program(OSTREL_DEB_PACKAGE, "/var/lib/dpkg/info"));
}

}  // namespace ostrel::updates
