// The desktop trash, as freedesktop.org lays it out.
#pragma once

#include <string>

#include "base/result.h"

namespace ostrel::platform {

class Trash {
 public:
  virtual ~Trash() = default;
  // Moves the file or folder at the absolute `path` into the trash of its file
  // system; the failure text is the system's own.
  virtual Result<void> trash(const std::string& path) = 0;
};

// Through GIO (g_file_trash). Safe to call from any thread.
class GioTrash final : public Trash {
 public:
  Result<void> trash(const std::string& path) override;
};

}  // namespace ostrel::platform
