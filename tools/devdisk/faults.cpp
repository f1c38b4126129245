/*
 * Keeps fault rules and per-route hit counts, each behind its own mutex. A rule is kept only when
 * its times is above zero. take scans rules in insertion order, matching the method exactly or
 * through '*' and the path by fnmatch glob. It then uses up one of the rule's times and erases the
 * rule at zero. Counters maps routes to counts, and an unseen route reads 0.
 */
#include "devdisk/faults.h"

#include <fnmatch.h>

namespace ostrel::devdisk {

void Faults::add(FaultRule rule) {
  std::lock_guard lock(mutex_);
  if (rule.times > 0) rules_.push_back(std::move(rule));
}

void Faults::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

std::optional<FaultRule> Faults::take(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (it->method != "*" && it->method != method) continue;
    if (fnmatch(it->path_glob.c_str(), path.c_str(), 0) != 0) continue;
    // The copy is taken before the decrement, so the caller sees the times left including this
    // use.
    FaultRule hit = *it;
    if (--it->times <= 0) rules_.erase(it);
    return hit;
  }
  return std::nullopt;
}

void Counters::hit(const std::string& route) {
  std::lock_guard lock(mutex_);
  ++counts_[route];
}

std::int64_t Counters::count(const std::string& route) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(route);
  return it == counts_.end() ? 0 : it->second;
}

std::map<std::string, std::int64_t> Counters::all() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

void Counters::reset() {
  std::lock_guard lock(mutex_);
  counts_.clear();
}

}  // namespace ostrel::devdisk
