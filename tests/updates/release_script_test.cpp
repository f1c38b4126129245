// scripts/release and the program agree: the manifest it writes offers each package of the
// release to the matching installation, and each package verifies with the public key.
#include <gtest/gtest.h>

#include "base/program_version.h"
#include "signing.h"
#include "support/temp_dir.h"
#include "updates/manifest.h"
#include "updates/manifest_updater.h"
#include "updates/minisign.h"

namespace ostrel::updates {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_ok;

TEST(ReleaseScriptTest, TheManifestItWritesIsOneTheProgramAccepts) {
  ostrel::testing::TempDir temp;
  testing::SigningKey signer(temp.path(), "release");
  const std::string version(program_version());
  const fs::path packages = temp / "packages";
  fs::create_directories(packages);
  const std::string platform = this_platform();
  // One package per installation kind, named with the release's version and this platform.
  const std::map<std::string, std::pair<std::string, std::string>> files{
      {"deb", {"ostrel_" + version + "_amd64.deb", "!<arch>\ndebian-binary   the .deb"}},
      {"archive", {"ostrel-" + version + "-" + platform + ".tar.gz", "\x1f\x8b the archive"}},
  };
  for (const auto& [kind, file] : files) testing::write_file(packages / file.first, file.second);

  const fs::path out = temp / "downloads";
  // The script gets the packages, the secret key, the public key and the base URL; run_ok fails
  // the test if it exits non-zero.
  run_ok({OSTREL_SOURCE_DIR "/scripts/release", "--packages", packages.string(), "--out",
          out.string(), "--key", (temp / "release.key").string(), "--public-key",
          signer.public_key(), "--base-url", "https://updates.example/downloads/", "--notes",
          "Новое"});

  const std::string manifest = read_file(out / "latest.json");
  const PublicKey key = read_public_key_base64(signer.public_key()).value();
  for (const auto& [kind, file] : files) {
    // Each installation looks first for its platform-and-kind entry, then for the bare platform.
    const std::vector<std::string> keys{platform + "-" + kind, platform};
    // 0.0.1 as the current version makes the script's release newer.
    const auto offered = offered_update(manifest, parse_semver("0.0.1").value(), keys);
    ASSERT_TRUE(offered) << kind << ": " << offered.error().text << "\n" << manifest;
    ASSERT_TRUE(offered->has_value()) << kind;
    const Update& update = **offered;
    EXPECT_EQ(update.version, version);
    EXPECT_EQ(update.notes, "Новое");
    EXPECT_TRUE(update.pub_date.has_value());
    EXPECT_EQ(update.url, "https://updates.example/downloads/" + file.first);
    // The signature the manifest gives must verify the package file the script wrote next to it.
    const auto verified = verify_signature(read_file(out / file.first),
                                           signature_file_from(update.signature).value(), key);
    ASSERT_TRUE(verified) << kind << ": " << verified.error().text;
    // Bound to its release and platform, as the program checks before installing.
    EXPECT_EQ(*verified, "ostrel " + version + " " + signed_platform(platform, kind));
    EXPECT_TRUE(check_signed_release(*verified, version, signed_platform(platform, kind)));
  }
}

}  // namespace
}  // namespace ostrel::updates
