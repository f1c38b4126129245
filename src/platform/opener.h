// Hands a folder to the desktop's file manager or an address to its browser.
#pragma once

#include <string>

#include "base/result.h"

namespace ostrel::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // An absolute local path, shown in the default file manager.
  virtual Result<void> open_path(const std::string& path) = 0;
  // An address, shown in the default browser.
  virtual Result<void> open_uri(const std::string& uri) = 0;
};

// Through GIO's default handlers. Safe to call from any thread.
class GioOpener final : public Opener {
 public:
  Result<void> open_path(const std::string& path) override;
  Result<void> open_uri(const std::string& uri) override;
};

}  // namespace ostrel::platform
