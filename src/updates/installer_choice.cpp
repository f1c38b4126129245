/*
 * Picks how this program updates itself: through the .deb installer with pkexec when the package
 * manager's file list for `package` names the running launcher, otherwise from the unpacked
 * archive, after clearing what an earlier archive install left in its staging folder.
 */
#include <fstream>
#include <string>

#include "base/program_layout.h"
#include "updates/package_installer.h"

namespace ostrel::updates {
namespace {

namespace fs = std::filesystem;

// Whether the package manager's list of the package's files names `program`.
bool listed_in(const fs::path& file_list, const fs::path& program) {
  // A missing or unreadable list reads no lines, so the result is false and the archive installer
  // is chosen.
  std::ifstream in(file_list);
  std::string line;
  while (std::getline(in, line)) {
    if (line == program.string()) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<PackageInstaller> installer_for_this_program(const std::string& package,
                                                             const fs::path& dpkg_info) {
  fs::path program = running_launcher();
  if (!program.empty() && listed_in(dpkg_info / (package + ".list"), program)) {
    return deb_installer(std::move(program), std::make_shared<PkexecRunner>());
  }
  remove_archive_leftovers(program);
  return archive_installer(std::move(program));
}

}  // namespace ostrel::updates
