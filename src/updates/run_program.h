// Running a helper program (tar, pkexec) to its end. Safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace ostrel::updates {

struct ProgramExit {
  int code = 0;
  std::string last_error_line;  // the last non-empty line the program wrote to standard error
  std::string output;           // what it wrote to standard output, when kept
};

// Runs `argv` (the program looked up in PATH; no shell) with standard input from /dev/null and
// its output discarded unless `keep_output`, and waits for it. Fails only when it cannot be
// started or is killed.
Result<ProgramExit> run_program(const std::vector<std::string>& argv, bool keep_output = false);

}  // namespace ostrel::updates
