// How a command reaches the window: only the desktop host has one.
#pragma once

#include <string>
#include <vector>

namespace ostrel::lib {

struct WindowRequest {
  std::string tab;
  // Pending local deletions to put to the user with the window's own confirmation.
  std::vector<std::string> confirm_delete;
  // Put the window's own question before syncing once through the network's pause.
  bool ask_sync_once = false;
};

class WindowDoor {
 public:
  virtual ~WindowDoor() = default;
  // Brings the window forward with the request; from any thread, returning at once.
  virtual void show(WindowRequest request) = 0;
};

}  // namespace ostrel::lib
