// Fault rules and per-route request counters. Both are safe to use from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devdisk/devdisk.h"

namespace ostrel::devdisk {

class Faults {
 public:
  void add(FaultRule rule);
  void clear();
  // The first rule matching the request, with one use consumed; rules used up are dropped.
  std::optional<FaultRule> take(const std::string& method, const std::string& path);

 private:
  std::mutex mutex_;
  std::vector<FaultRule> rules_;
};

class Counters {
 public:
  void hit(const std::string& route);
  std::int64_t count(const std::string& route) const;
  std::map<std::string, std::int64_t> all() const;
  void reset();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::int64_t> counts_;
};

}  // namespace ostrel::devdisk
