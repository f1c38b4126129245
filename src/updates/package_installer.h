// Installing a verified package the way this copy of the program was installed, and starting
// the installed program in place of the running one.
//
//   - "deb": the program came from the .deb package; the new .deb is installed by the system's
//     package manager, with administrator rights asked for through the desktop (pkexec).
//   - "archive": the program runs from an unpacked .tar.gz (ROOT/bin/ostrel); the new archive
//     is unpacked beside it inside ROOT and each file renamed over the old one, the program
//     last.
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

class PackageInstaller {
 public:
  virtual ~PackageInstaller() = default;
  // "deb" or "archive": the last part of the manifest's platform key for this computer.
  virtual std::string_view kind() const = 0;
  // Installs a package whose signature has been checked.
  virtual Result<void> install(const std::string& package) = 0;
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

// `program` is the running program's file. The package waits in `work_dir` under a fixed name
// while the package manager installs it.
std::unique_ptr<PackageInstaller> deb_installer(std::filesystem::path program,
                                                std::filesystem::path work_dir,
                                                std::shared_ptr<AdminRunner> admin);
// `program` is ROOT/bin/NAME of the unpacked archive (install fails for any other place).
std::unique_ptr<PackageInstaller> archive_installer(std::filesystem::path program);

// The installer for this process: "deb" when the package manager's file list of `package`
// names the running program, else "archive". `dpkg_info` is the package manager's folder of
// file lists (/var/lib/dpkg/info).
std::unique_ptr<PackageInstaller> installer_for_this_program(
    const std::string& package, const std::filesystem::path& work_dir,
    const std::filesystem::path& dpkg_info);

// The running program's file now (read it before an update replaces it).
std::filesystem::path running_program();

// Replaces this process with `program`, with the same arguments and environment; returns only
// when that cannot be done. The process's descriptors are not inherited by the new program.
Result<void> restart_as(const std::filesystem::path& program);

}  // namespace ostrel::updates
