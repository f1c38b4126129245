/*
 * Registers the Safe's commands on the dispatcher. Each async command builds fresh SafeDeps from
 * the app's services and Safe state when it runs, calls its safe:: function, and turns an error
 * result or a thrown std::exception into the text of a rejection. safe_lock is the one command
 * registered sync, and it needs only the Safe state, with no client or transfer count.
 */
#include "lib/safe_commands.h"

#include <exception>

#include "safe/commands.h"
#include "store/settings_keys.h"

namespace ostrel::lib {
namespace {

// A failure nobody planned for (memory, a library's exception) still ends as the text of
// that failure rather than taking the worker thread down.
template <class Work>
CommandResult run_safe(Work&& work) noexcept {
  // An exception derived from std::exception becomes its what() text.
  try {
    Result<Json> result = std::forward<Work>(work)();
    // An error result is wrapped as a Rejection, while a caught exception goes back as a plain
    // string. Both end on the unexpected side of CommandResult.
    if (!result) return tl::unexpected(Rejection(std::move(result).error()));
    return std::move(*result);
  } catch (const std::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

}  // namespace

void register_safe_commands(CommandDispatcher& dispatcher, const AppState& app) {
  using enum ArgType;
  // The state objects live as long as the process; the handlers keep them alive anyway.
  const auto deps = [services = app.services, state = app.safe] {
    // Read at every command, so that a changed setting holds from the next upload.
    const int transfers =
        services->state_db().settings().read_transfers().value_or(store::kDefaultTransfers);
    // current_client() is asked at every command, so a sign-in or sign-out between two commands is
    // seen by the next one. An unreadable transfers setting gives kDefaultTransfers.
    return safe::SafeDeps{services->current_client(), *state, static_cast<std::size_t>(transfers)};
  };
  // `add` uses the dispatcher by reference only while registering. Each handler keeps its own
  // copies of deps and work.
  const auto add = [&](std::string name, std::vector<std::pair<std::string, ArgType>> args,
                       auto work) {
    // deps() is called inside run_safe. An exception while reading the settings or the client
    // therefore also ends as a rejection text.
    dispatcher.add(Command{
        std::move(name), std::move(args), Runs::Async,
        [deps, work](const Args& args) { return run_safe([&] { return work(deps(), args); }); }});
  };

  add("safe_state", {}, [](const safe::SafeDeps& d, const Args&) { return safe::safe_state(d); });
  add("safe_unlock", {{"secret", String}, {"recovery", Boolean}},
      [](const safe::SafeDeps& d, const Args& args) {
        return safe::safe_unlock(d, args.str("secret"), args.boolean("recovery"));
      });
  // Added directly rather than through add, because it runs on the command thread and builds no
  // SafeDeps.
  dispatcher.add(Command{"safe_lock", {}, Runs::Sync, [state = app.safe](const Args&) {
                           return CommandResult(safe::safe_lock(*state));
                         }});
  // folderId may be null. It is passed on as integer_or_null returns it, for safe::safe_list to
  // interpret.
  add("safe_list", {{"folderId", IntegerOrNull}}, [](const safe::SafeDeps& d, const Args& args) {
    return safe::safe_list(d, args.integer_or_null("folderId"));
  });
  add("safe_mkdir", {{"folderId", Integer}, {"name", String}},
      [](const safe::SafeDeps& d, const Args& args) {
        return safe::safe_mkdir(d, args.integer("folderId"), args.str("name"));
      });
  add("safe_rename", {{"folderId", Integer}, {"nodeId", Integer}, {"name", String}},
      [](const safe::SafeDeps& d, const Args& args) {
        return safe::safe_rename(d, args.integer("folderId"), args.integer("nodeId"),
                                 args.str("name"));
      });
  add("safe_delete", {{"nodeIds", IntegerList}}, [](const safe::SafeDeps& d, const Args& args) {
    return safe::safe_delete(d, args.integers("nodeIds"));
  });
  add("safe_upload", {{"folderId", Integer}, {"paths", PathList}},
      [](const safe::SafeDeps& d, const Args& args) {
        return safe::safe_upload(d, args.integer("folderId"), args.strings("paths"));
      });
  add("safe_download",
      {{"nodeId", Integer}, {"name", String}, {"storedSize", Integer}, {"folder", Path}},
      [](const safe::SafeDeps& d, const Args& args) {
        // The four arguments go in as one designated-initializer struct, in the order its fields
        // are declared.
        return safe::safe_download(d, {.node_id = args.integer("nodeId"),
                                       .name = args.str("name"),
                                       .stored_size = args.integer("storedSize"),
                                       .folder = args.str("folder")});
      });
}

}  // namespace ostrel::lib
