#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/system_text.h"
#include "base/text.h"
#include "updates/package_file.h"
#include "updates/package_installer.h"
#include "updates/run_program.h"

namespace ostrel::updates {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGzipMagic = "\x1f\x8b";
// Inside the program's own folder, so that every rename stays on one file system.
constexpr const char* kStagingName = ".ostrel-update";
// How long the new program may take to tell its version, in seconds.
constexpr const char* kVersionTimeLimit = "30";

// Removes the staging folder unless the install got as far as the swap.
class StagingGuard {
 public:
  explicit StagingGuard(fs::path path) : path_(std::move(path)) {}
  ~StagingGuard() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;
  void keep() { path_.clear(); }

 private:
  fs::path path_;
};

// The one folder at the top of the unpacked archive.
Result<fs::path> top_folder(const fs::path& unpacked) {
  std::vector<fs::directory_entry> entries;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(unpacked, error)) entries.push_back(entry);
  if (error) return fail(error.message());
  if (entries.size() != 1 || !entries[0].is_directory() || entries[0].is_symlink()) {
    return fail("в архиве должна быть одна папка программы");
  }
  return entries[0].path();
}

// Allows only folders and regular files, with `program` among them, and takes from each the
// set-id bits and the others' right to write.
Result<void> check_and_harden(const fs::path& top, const fs::path& program) {
  constexpr fs::perms kNever =
      fs::perms::set_uid | fs::perms::set_gid | fs::perms::group_write | fs::perms::others_write;
  bool has_program = false;
  std::error_code error;
  fs::permissions(top, kNever, fs::perm_options::remove, error);
  for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::end(it);
       it.increment(error)) {
    const fs::file_status status = it->symlink_status();
    const fs::path relative = it->path().lexically_relative(top);
    if (!fs::is_directory(status) && !fs::is_regular_file(status)) {
      return fail(fmt::format("в архиве есть ссылка или особый файл: {}", relative.string()));
    }
    has_program = has_program || (relative == program && fs::is_regular_file(status));
    fs::permissions(it->path(), kNever, fs::perm_options::remove, error);
  }
  if (error) return fail(error.message());
  if (!has_program) return fail(fmt::format("в архиве нет программы {}", program.string()));
  return {};
}

// The unpacked program must run on this computer and be the release it was signed as.
Result<void> check_runs(const fs::path& program, const std::string& version) {
  const auto ran = run_program(
      {"timeout", "--signal=KILL", kVersionTimeLimit, program.string(), "--version"}, true);
  if (!ran) return fail(fmt::format("новая программа не запускается: {}", ran.error().text));
  if (ran->code != 0) {
    return fail(fmt::format("новая программа не запускается (код {}){}{}", ran->code,
                            ran->last_error_line.empty() ? "" : ": ", ran->last_error_line));
  }
  const std::string expected = "Ostrel " + version;
  const std::string_view said = trim_space(ran->output);
  if (said != expected) {
    return fail(fmt::format("новая программа называет себя «{}», а не «{}»", said.substr(0, 100),
                            expected));
  }
  return {};
}

// Files of the old folders that the release does not have come along (as hard links), so
// that the swap keeps them.
void keep_old_files(const fs::path& root, const fs::path& top) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(top, error)) {
    const fs::path old = root / entry.path().filename();
    if (!entry.is_directory() || !fs::is_directory(fs::symlink_status(old))) continue;
    std::error_code walk;
    for (auto it = fs::recursive_directory_iterator(old, walk); !walk && it != fs::end(it);
         it.increment(walk)) {
      const fs::path target = top / it->path().lexically_relative(root);
      std::error_code ignored;
      if (fs::exists(fs::symlink_status(target))) continue;
      const fs::file_status status = it->symlink_status();
      if (fs::is_regular_file(status)) {
        fs::create_directories(target.parent_path(), ignored);
        fs::create_hard_link(it->path(), target, ignored);
      } else if (fs::is_symlink(status)) {
        fs::create_directories(target.parent_path(), ignored);
        fs::copy_symlink(it->path(), target, ignored);
      }
    }
  }
}

// One top entry of the release and what its move did.
struct Swapped {
  fs::path name;
  bool exchanged;  // with the old entry (which now waits in the staging folder); else added
};

int rename_flags(const fs::path& from, const fs::path& to, unsigned flags) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

class ArchiveInstaller final : public PackageInstaller {
 public:
  explicit ArchiveInstaller(fs::path program) : program_(std::move(program)) {}

  std::string_view kind() const override { return "archive"; }
  bool asks_for_administrator() const override { return false; }

  Result<void> install(const VerifiedPackage& package) override {
    if (!file_starts_with(package.file, kGzipMagic)) {
      return fail("пакет не подходит: программа работает из архива .tar.gz");
    }
    if (program_.parent_path().filename() != "bin") {
      return fail(
          fmt::format("программа {} запущена не из распакованного архива", program_.string()));
    }
    if (!swapped_.empty()) return fail("обновление уже установлено и ждёт перезапуска");
    const fs::path root = program_.parent_path().parent_path();
    const fs::path staging = root / kStagingName;
    std::error_code error;
    fs::remove_all(staging, error);  // what a killed install left behind
    StagingGuard guard(staging);
    const fs::path unpacked = staging / "files";
    fs::create_directories(unpacked, error);
    if (error) return fail(fmt::format("{}: {}", root.string(), error.message()));

    const ProgramExit unpack = TRY(run_program(
        {"tar", "-xzf", package.file.string(), "-C", unpacked.string(), "--no-same-owner"}));
    if (unpack.code != 0) {
      return fail(fmt::format("архив не распаковывается: {}", unpack.last_error_line));
    }
    const fs::path top = TRY(top_folder(unpacked));
    TRY(check_and_harden(top, fs::path("bin") / program_.filename()));
    TRY(check_runs(top / "bin" / program_.filename(), package.version));
    keep_old_files(root, top);

    TRY(swap(root, top));
    guard.keep();
    root_ = root;
    top_ = top;
    return {};
  }

  Result<void> restart() override {
    auto started = restart_as(program_);
    if (swapped_.empty()) return started;
    // The new program could not take over: the old one comes back and runs on.
    roll_back();
    (void)restart_as(program_);
    return started;
  }

 private:
  // Each top entry of the release takes its old one's place in one step, the program's folder
  // last; on a failure the ones already moved go back.
  Result<void> swap(const fs::path& root, const fs::path& top) {
    std::vector<fs::path> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(top, error)) {
      names.push_back(entry.path().filename());
    }
    if (error) return fail(error.message());
    std::sort(names.begin(), names.end(), [](const fs::path& a, const fs::path& b) {
      return std::make_pair(a == "bin", a) < std::make_pair(b == "bin", b);
    });
    for (const fs::path& name : names) {
      const bool exchange = fs::exists(fs::symlink_status(root / name));
      if (rename_flags(top / name, root / name, exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE) !=
          0) {
        const int failure = errno;
        root_ = root;
        top_ = top;
        roll_back();
        return fail(fmt::format("не удалось заменить {}: {}", (root / name).string(),
                                system_text(failure)));
      }
      swapped_.push_back(Swapped{name, exchange});
    }
    return {};
  }

  void roll_back() {
    for (auto it = swapped_.rbegin(); it != swapped_.rend(); ++it) {
      if (it->exchanged) {
        (void)rename_flags(top_ / it->name, root_ / it->name, RENAME_EXCHANGE);
      } else {
        (void)rename_flags(root_ / it->name, top_ / it->name, RENAME_NOREPLACE);
      }
    }
    swapped_.clear();
    std::error_code ignored;
    fs::remove_all(root_ / kStagingName, ignored);
  }

  const fs::path program_;
  // After a swap, until the restart: what moved, the program's root and the release's folder in
  // the staging folder, which holds the old entries.
  std::vector<Swapped> swapped_;
  fs::path root_;
  fs::path top_;
};

}  // namespace

std::unique_ptr<PackageInstaller> archive_installer(fs::path program) {
  return std::make_unique<ArchiveInstaller>(std::move(program));
}

void remove_archive_leftovers(const fs::path& program) {
  if (program.parent_path().filename() != "bin") return;
  std::error_code ignored;
  fs::remove_all(program.parent_path().parent_path() / kStagingName, ignored);
}

}  // namespace ostrel::updates
