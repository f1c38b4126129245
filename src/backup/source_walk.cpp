#include "backup/source_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "backup/source_rules.h"
#include "base/name_rules.h"
#include "base/sha256.h"
#include "base/system_text.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace ostrel::backup {
namespace {
bool is_skipped_name(std::string_view name) {
  return is_ignored(name) || name == "System Volume Information" || name == "$RECYCLE.BIN" ||
         name == kWorkFolderName;
}

std::string joined(std::string_view parent, std::string_view name) {
  if (parent.empty()) return std::string(name);
  return fmt::format("{}/{}", parent, name);
}

// Folders below this many levels of one walk are walked again from the root, so that a deep
// tree never holds one open folder per level.
constexpr int kHeldLevels = 32;

// The tag that keeps a repaired name apart from others: "~" and 8 hex digits.
constexpr std::size_t kTagBytes = 9;

// A folder still to walk: its path below the root as the file system spells it, and as stored.
struct Pending {
  std::string local;
  std::string shown;
};

class Walker {
 public:
  Walker(const RootedDir& root, const std::optional<std::string>& sync_folder, Scan& scan)
      : root_(root), sync_folder_(sync_folder), scan_(scan) {}

  void run() {
    pending_.push_back({});
    while (!pending_.empty()) {
      const Pending at = std::move(pending_.back());
      pending_.pop_back();
      auto folder = root_.open_folder(at.local, false);
      if (!folder) {
        note_unread(at.shown, folder.error().code);
        continue;
      }
      walk(folder->get(), at, 0);
    }
  }

 private:
  void note_unread(const std::string& shown, int code) {
    scan_.unread.insert_or_assign(shown, system_text(code != 0 ? code : EIO));
  }

  void walk(int folder, const Pending& at, int depth) {
    auto listed = folder_names(folder);
    if (!listed) {
      note_unread(at.shown, listed.error().code);
      return;
    }
    std::vector<std::string>& names = *listed;
    // Valid names first: a repaired name never takes the place of a real one.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      const bool a_valid = to_valid_utf8(a) == a;
      const bool b_valid = to_valid_utf8(b) == b;
      if (a_valid != b_valid) return a_valid;
      return a < b;
    });
    std::set<std::string> taken;
    for (const std::string& name : names) {
      if (is_skipped_name(to_valid_utf8(name))) continue;
      const std::string child_local = joined(at.local, name);
      if (sync_folder_ && is_inside(joined(root_.path().string(), child_local), *sync_folder_)) {
        continue;
      }
      const std::string shown_name = stored_name(name);
      const std::string child_shown = joined(at.shown, shown_name);
      if (!taken.insert(shown_name).second) {
        scan_.clashes.push_back(child_shown);
        continue;
      }
      struct stat info {};
      if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since the listing: not there, like any deleted file.
        if (errno != ENOENT) note_unread(child_shown, errno);
        continue;
      }
      if (S_ISDIR(info.st_mode)) {
        Pending child{child_local, child_shown};
        if (depth + 1 >= kHeldLevels) {
          pending_.push_back(std::move(child));
          continue;
        }
        UniqueFd opened(
            ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!opened.valid()) {
          // Replaced by something else since its metadata was read: passed over.
          if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
            note_unread(child_shown, errno);
          continue;
        }
        walk(opened.get(), child, depth + 1);
      } else if (S_ISREG(info.st_mode)) {
        scan_.files.insert_or_assign(child_shown,
                                     ScannedFile{static_cast<std::int64_t>(info.st_size),
                                                 identity_of(info).mtime, child_local});
      }
    }
  }

  const RootedDir& root_;
  const std::optional<std::string>& sync_folder_;
  Scan& scan_;
  std::vector<Pending> pending_;
};

}  // namespace

std::string stored_name(std::string_view name) {
  std::string repaired = to_valid_utf8(name);
  if (repaired == name && name.size() <= kMaxNameBytes) return repaired;
  const std::string tag = "~" + sha256_hex(name).substr(0, kTagBytes - 1);
  // The extension stays at the end, so the copy still opens with the right program.
  std::string extension;
  if (const std::size_t dot = repaired.rfind('.');
      dot != std::string::npos && dot > 0 && repaired.size() - dot <= 16) {
    extension = repaired.substr(dot);
    repaired.resize(dot);
  }
  const std::size_t room = kMaxNameBytes - tag.size() - extension.size();
  return utf8_prefix_bytes(repaired, room) + tag + extension;
}

Scan walk_source(const RootedDir& root, const std::optional<std::string>& sync_folder) {
  Scan scan;
  if (sync_folder && is_inside(root.path().string(), *sync_folder)) return scan;
  Walker(root, sync_folder, scan).run();
  return scan;
}

Scan walk_source(const std::filesystem::path& root, const std::optional<std::string>& sync_folder) {
  auto opened = RootedDir::open(root);
  if (!opened) {
    Scan scan;
    scan.unread.emplace("", system_text(opened.error().code != 0 ? opened.error().code : EIO));
    return scan;
  }
  return walk_source(*opened, sync_folder);
}

}  // namespace ostrel::backup
