// What the computer's connection and power say: whether the network is metered (the desktop's
// network monitor, GIO's GNetworkMonitor) and whether the computer runs on its battery (UPower's
// OnBattery over the system bus, which DBUS_SYSTEM_BUS_ADDRESS may name).
//
// Without UPower on the bus, or without a system bus, the computer counts as not on battery;
// neither is ever an error. Both are followed through their change signals, no polling.
#pragma once

#include <functional>
#include <memory>

namespace ostrel::platform {

struct NetworkConditions {
  bool metered = false;
  bool on_battery = false;
  bool operator==(const NetworkConditions&) const = default;
};

// Follows both in the GLib main context that is the thread's default when it is made, so that
// context's loop must run (either host's main loop). `changed` is called in that context with the
// new conditions whenever one of them changes. Made, used and destroyed on that context's thread.
class NetworkConditionsWatch {
 public:
  using Changed = std::function<void(NetworkConditions)>;

  explicit NetworkConditionsWatch(Changed changed);
  ~NetworkConditionsWatch();
  NetworkConditionsWatch(const NetworkConditionsWatch&) = delete;
  NetworkConditionsWatch& operator=(const NetworkConditionsWatch&) = delete;

  // As last read: at first the network monitor's reading and "not on battery" until UPower answers.
  NetworkConditions current() const;

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace ostrel::platform
