#include <fmt/format.h>

#include "updates/package_file.h"
#include "updates/package_installer.h"
#include "updates/run_program.h"

namespace ostrel::updates {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGzipMagic = "\x1f\x8b";
// Inside the program's own folder, so that every rename stays on one file system.
constexpr const char* kStagingName = ".ostrel-update";

// Removes the staging folder however the install ends.
class Staging {
 public:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  ~Staging() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  const fs::path& path() const { return path_; }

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

// The archive's files relative to `top`, the program last. Anything but folders and regular
// files stops the install before a file is replaced.
Result<std::vector<fs::path>> files_to_place(const fs::path& top, const fs::path& program) {
  std::vector<fs::path> files;
  bool has_program = false;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::end(it);
       it.increment(error)) {
    const fs::file_status status = it->symlink_status();
    const fs::path relative = it->path().lexically_relative(top);
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) {
      return fail(fmt::format("в архиве есть ссылка или особый файл: {}", relative.string()));
    }
    if (relative == program) {
      has_program = true;
    } else {
      files.push_back(relative);
    }
  }
  if (error) return fail(error.message());
  if (!has_program) return fail(fmt::format("в архиве нет программы {}", program.string()));
  files.push_back(program);
  return files;
}

class ArchiveInstaller final : public PackageInstaller {
 public:
  explicit ArchiveInstaller(fs::path program) : program_(std::move(program)) {}

  std::string_view kind() const override { return "archive"; }

  Result<void> install(const std::string& package) override {
    if (!package.starts_with(kGzipMagic)) {
      return fail("пакет не подходит: программа работает из архива .tar.gz");
    }
    if (program_.parent_path().filename() != "bin") {
      return fail(
          fmt::format("программа {} запущена не из распакованного архива", program_.string()));
    }
    const fs::path root = program_.parent_path().parent_path();
    std::error_code error;
    Staging staging(root / kStagingName);
    fs::remove_all(staging.path(), error);  // what a killed install left behind
    const fs::path unpacked = staging.path() / "files";
    fs::create_directories(unpacked, error);
    if (error) return fail(fmt::format("{}: {}", root.string(), error.message()));
    const fs::path archive = staging.path() / "package.tar.gz";
    TRY(write_package_file(archive, package));

    const ProgramExit unpack = TRY(
        run_program({"tar", "-xzf", archive.string(), "-C", unpacked.string(), "--no-same-owner"}));
    if (unpack.code != 0) {
      return fail(fmt::format("архив не распаковывается: {}", unpack.last_error_line));
    }
    const fs::path top = TRY(top_folder(unpacked));
    const fs::path program = fs::path("bin") / program_.filename();
    for (const fs::path& file : TRY(files_to_place(top, program))) {
      const fs::path target = root / file;
      fs::create_directories(target.parent_path(), error);
      if (!error) fs::rename(top / file, target, error);
      if (error) {
        return fail(fmt::format("не удалось заменить {}: {}", target.string(), error.message()));
      }
    }
    return {};
  }

  Result<void> restart() override { return restart_as(program_); }

 private:
  const fs::path program_;
};

}  // namespace

std::unique_ptr<PackageInstaller> archive_installer(fs::path program) {
  return std::make_unique<ArchiveInstaller>(std::move(program));
}

}  // namespace ostrel::updates
