/*
 * Runs a helper program to its end through GLib's g_spawn_sync. Its wait status becomes a
 * ProgramExit holding the exit code, the kept standard output and the last line it wrote to
 * standard error.
 */
#include "updates/run_program.h"

#include <sys/wait.h>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/glib_ptr.h"

namespace ostrel::updates {

Result<ProgramExit> run_program(const std::vector<std::string>& argv, bool keep_output) {
  std::vector<char*> args;
  // The const_cast only fits the C signature; the pointers point into `argv`, which outlives the
  // call.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  gchar* raw_output = nullptr;
  gchar* raw_errors = nullptr;
  gint status = 0;
  platform::GErrorOut error;
  const auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL |
                               (keep_output ? GSpawnFlags{} : G_SPAWN_STDOUT_TO_DEV_NULL));
  const bool ran =
      g_spawn_sync(nullptr, args.data(), nullptr, flags, nullptr, nullptr,
                   keep_output ? &raw_output : nullptr, &raw_errors, &status, error.out());
  // Both buffers are owned at once, before either early return, so they are freed on every path.
  const platform::GCharPtr output(raw_output);
  const platform::GCharPtr errors(raw_errors);
  if (!ran) return fail(fmt::format("не удалось запустить {}: {}", argv.at(0), error.message()));
  if (!WIFEXITED(status)) return fail(fmt::format("{} прерван сигналом", argv.at(0)));

  ProgramExit exit{WEXITSTATUS(status), {}, output ? std::string(output.get()) : ""};
  std::string_view rest = trim_space(errors ? std::string_view(errors.get()) : "");
  // With no newline, rfind gives npos and npos + 1 wraps to 0, so the whole trimmed text is kept.
  // For example, "a\nb\n" trims to "a\nb" and yields "b".
  exit.last_error_line = std::string(trim_space(rest.substr(rest.rfind('\n') + 1)));
  return exit;
}

}  // namespace ostrel::updates
