#include <fmt/format.h>

#include "updates/package_file.h"
#include "updates/package_installer.h"
#include "updates/run_program.h"

namespace ostrel::updates {
namespace {

namespace fs = std::filesystem;

// Every .deb is an "ar" archive whose first member is "debian-binary".
constexpr std::string_view kDebMagic = "!<arch>\ndebian-binary";

// The privileged step, run by /bin/sh as the administrator with the arguments
// PRIVATE_PARENT FILE SHA256 PACKAGE-MANAGER…: the user's file is copied into a fresh folder
// that only the administrator can change, and the copy is installed only when it is the file
// whose signature was checked. Nothing of the arguments becomes script text.
constexpr const char* kPrivilegedStep = R"(set -eu
parent=$1 file=$2 sum=$3
shift 3
dir=$(mktemp -d "$parent/ostrel-update.XXXXXXXX")
trap 'rm -rf "$dir"' EXIT
cat -- "$file" >"$dir/ostrel-update.deb"
chmod 755 "$dir"
chmod 644 "$dir/ostrel-update.deb"
copied=$(sha256sum "$dir/ostrel-update.deb")
if [ "${copied%% *}" != "$sum" ]; then
  echo "пакет изменён после проверки подписи" >&2
  exit 3
fi
"$@" "$dir/ostrel-update.deb"
)";

class DebInstaller final : public PackageInstaller {
 public:
  DebInstaller(fs::path program, std::shared_ptr<AdminRunner> admin, DebSteps steps)
      : program_(std::move(program)), admin_(std::move(admin)), steps_(std::move(steps)) {}

  std::string_view kind() const override { return "deb"; }
  bool asks_for_administrator() const override { return true; }

  Result<void> install(const VerifiedPackage& package) override {
    if (!file_starts_with(package.file, kDebMagic)) {
      return fail("пакет не подходит: программа установлена из пакета .deb");
    }
    return admin_->run(deb_install_command(package, steps_));
  }

  Result<void> restart() override { return restart_as(program_); }

 private:
  const fs::path program_;
  const std::shared_ptr<AdminRunner> admin_;
  const DebSteps steps_;
};

}  // namespace

std::vector<std::string> deb_install_command(const VerifiedPackage& package,
                                             const DebSteps& steps) {
  std::vector<std::string> argv{"/bin/sh",
                                "-c",
                                kPrivilegedStep,
                                "ostrel-update",
                                steps.private_parent.string(),
                                package.file.string(),
                                package.sha256};
  argv.insert(argv.end(), steps.package_manager.begin(), steps.package_manager.end());
  return argv;
}

Result<void> PkexecRunner::run(const std::vector<std::string>& argv) {
  std::vector<std::string> command{"pkexec"};
  command.insert(command.end(), argv.begin(), argv.end());
  const ProgramExit exit = TRY(run_program(command));
  switch (exit.code) {
    case 0:
      return {};
    case 126:  // the user closed the password dialog
      return fail("установка отменена: права администратора не получены");
    case 127:  // not allowed, or the rights could not be obtained
      return fail(fmt::format("нет прав администратора для установки{}{}",
                              exit.last_error_line.empty() ? "" : ": ", exit.last_error_line));
    default:
      return fail(fmt::format("{} завершился с кодом {}{}{}", argv.at(0), exit.code,
                              exit.last_error_line.empty() ? "" : ": ", exit.last_error_line));
  }
}

std::unique_ptr<PackageInstaller> deb_installer(fs::path program,
                                                std::shared_ptr<AdminRunner> admin,
                                                DebSteps steps) {
  return std::make_unique<DebInstaller>(std::move(program), std::move(admin), std::move(steps));
}

}  // namespace ostrel::updates
