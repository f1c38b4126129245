// Installing a verified package the way this copy of the program was installed, and starting
// the installed program in place of the running one.
//
//   - "deb": the program came from the .deb package; the new .deb is installed by the system's
//     package manager, with administrator rights asked for through the desktop (pkexec). The
//     privileged step first copies the package into a folder of its own that the user cannot
//     change and installs the copy only when its SHA-256 is that of the checked file.
//   - "archive": the program runs from an unpacked .tar.gz (ROOT/bin/ostrel); the new archive
//     is unpacked into a staging folder inside ROOT, its program must answer --version with the
//     release's version there, and each top folder of the release then takes the place of the
//     old one (the program's folder last). The old folders are kept until the new program has
//     started, and put back when it cannot be started.
//
// Used by one thread at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ostrel::updates {

// A package whose signature names this release and this computer.
struct VerifiedPackage {
  std::filesystem::path file;
  std::string version;  // the release's version
  std::string sha256;   // hex, of the bytes the signature was checked over
};

class PackageInstaller {
 public:
  virtual ~PackageInstaller() = default;
  // "deb" or "archive": the last part of the manifest's platform key for this computer.
  virtual std::string_view kind() const = 0;
  // Whether install asks for the administrator's password.
  virtual bool asks_for_administrator() const = 0;
  // Installs a package whose signature has been checked.
  virtual Result<void> install(const VerifiedPackage& package) = 0;
  // Starts the installed program in place of this process; returns only on failure.
  virtual Result<void> restart() = 0;
};

// Runs a command as the computer's administrator.
class AdminRunner {
 public:
  virtual ~AdminRunner() = default;
  virtual Result<void> run(const std::vector<std::string>& argv) = 0;
};

// Asks through pkexec, which shows the desktop's own password dialog.
class PkexecRunner final : public AdminRunner {
 public:
  Result<void> run(const std::vector<std::string>& argv) override;
};

// What the privileged step of the .deb installer uses.
struct DebSteps {
  // Where it makes the package's own folder: owned by the administrator, not writable by users.
  std::filesystem::path private_parent = "/var/cache";
  // Run with the copied package's path added; apt-get rather than dpkg, so that a dependency
  // the new release adds comes along; it may remove nothing to make room.
  std::vector<std::string> package_manager{"/usr/bin/apt-get", "install", "--yes", "--no-remove"};
};

// `program` is the running program's file.
std::unique_ptr<PackageInstaller> deb_installer(std::filesystem::path program,
                                                std::shared_ptr<AdminRunner> admin,
                                                DebSteps steps = {});
// The command the .deb installer hands the administrator runner for `package`.
std::vector<std::string> deb_install_command(const VerifiedPackage& package, const DebSteps& steps);

// `program` is ROOT/bin/NAME of the unpacked archive (install fails for any other place).
std::unique_ptr<PackageInstaller> archive_installer(std::filesystem::path program);
// Removes what an archive update left in ROOT: its staging folder with the old program.
void remove_archive_leftovers(const std::filesystem::path& program);

// The installer for this process: "deb" when the package manager's file list of `package`
// names the running program's launcher, else "archive" (after remove_archive_leftovers: a program has
// started, so the old one of an earlier update may go). `dpkg_info` is the package manager's
// folder of file lists (/var/lib/dpkg/info).
std::unique_ptr<PackageInstaller> installer_for_this_program(
    const std::string& package, const std::filesystem::path& dpkg_info);

// Replaces this process with `program`, with the same arguments and environment; returns only
// when that cannot be done. The process's descriptors are not inherited by the new program.
Result<void> restart_as(const std::filesystem::path& program);

}  // namespace ostrel::updates
