// The update facility: what the update thread and `install_update` drive to learn about a newer
// release, fetch its package, install it and start the new version. Failures carry a display
// text, the part after "Не удалось …: " in the update record.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"

namespace ostrel::updates {

// A release the manifest announced for this computer.
struct Update {
  std::string version;
  std::string notes;
  std::optional<std::string> pub_date;
  std::string url;        // where the package is
  std::string signature;  // the package's minisign signature
};

// A downloaded package: a file of its own, removed when this goes (an empty path owns nothing).
class PackageFile {
 public:
  PackageFile() = default;
  explicit PackageFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~PackageFile();
  PackageFile(PackageFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PackageFile& operator=(PackageFile&& other) noexcept;
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Called by one thread at a time per update (the slot of the pending update sees to that);
// implementations may block on the network and on the user (administrator rights).
class UpdateFacility {
 public:
  virtual ~UpdateFacility() = default;

  // Nothing when the manifest offers no newer version than the running one.
  virtual Result<std::optional<Update>> check() = 0;
  // The package as it came, in a file.
  virtual Result<PackageFile> download(const Update& update) = 0;
  // Verifies `package` against the update's signature and the release it announces, and only
  // then installs it.
  virtual Result<void> install(const Update& update, const PackageFile& package) = 0;
  // Whether install asks nobody (no administrator's password): only then may the update thread
  // install by itself.
  virtual bool installs_without_asking() const = 0;
  // Ends the program and starts the installed version in its place; returns only on failure.
  virtual Result<void> restart() = 0;
};

}  // namespace ostrel::updates
