// What the benchmarks read of their own process: clocks, resident sizes and their peak.
#pragma once

#include <sys/time.h>
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace ostrel::bench {

inline double seconds_of(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

inline double seconds_of(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

inline double now_seconds() { return seconds_of(CLOCK_MONOTONIC); }

// A "VmRSS"-style line of /proc/self/status, in kB.
inline long status_kb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0)
      return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return -1;
}

// Lets VmHWM start again from the current resident size.
inline bool reset_peak() {
  std::ofstream clear_refs("/proc/self/clear_refs");
  clear_refs << "5";
  clear_refs.flush();
  return static_cast<bool>(clear_refs);
}

}  // namespace ostrel::bench
