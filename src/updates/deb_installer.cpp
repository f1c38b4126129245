#include <fmt/format.h>

#include "updates/package_file.h"
#include "updates/package_installer.h"
#include "updates/run_program.h"

namespace ostrel::updates {
namespace {

namespace fs = std::filesystem;

// Every .deb is an "ar" archive whose first member is "debian-binary".
constexpr std::string_view kDebMagic = "!<arch>\ndebian-binary";
// The fixed name the package waits under; nothing of the server's naming reaches a path.
constexpr const char* kPackageName = "ostrel-update.deb";

class DebInstaller final : public PackageInstaller {
 public:
  DebInstaller(fs::path program, fs::path work_dir, std::shared_ptr<AdminRunner> admin)
      : program_(std::move(program)), work_dir_(std::move(work_dir)), admin_(std::move(admin)) {}

  std::string_view kind() const override { return "deb"; }

  Result<void> install(const std::string& package) override {
    if (!package.starts_with(kDebMagic)) {
      return fail("пакет не подходит: программа установлена из пакета .deb");
    }
    std::error_code error;
    fs::create_directories(work_dir_, error);
    if (error) return fail(fmt::format("{}: {}", work_dir_.string(), error.message()));
    const fs::path file = work_dir_ / kPackageName;
    TRY(write_package_file(file, package));
    // apt-get rather than dpkg, so that a dependency the new release adds comes along; it may
    // remove nothing to make room.
    auto installed =
        admin_->run({"/usr/bin/apt-get", "install", "--yes", "--no-remove", file.string()});
    fs::remove(file, error);
    return installed;
  }

  Result<void> restart() override { return restart_as(program_); }

 private:
  const fs::path program_;
  const fs::path work_dir_;
  const std::shared_ptr<AdminRunner> admin_;
};

}  // namespace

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

std::unique_ptr<PackageInstaller> deb_installer(fs::path program, fs::path work_dir,
                                                std::shared_ptr<AdminRunner> admin) {
  return std::make_unique<DebInstaller>(std::move(program), std::move(work_dir), std::move(admin));
}

}  // namespace ostrel::updates
