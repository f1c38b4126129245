/*
 * Fills a dispatcher with every command the program answers. Each entry names the command, lists
 * its arguments with their ArgTypes for check_args, picks its thread, and wraps a handler that
 * reads the checked Args and calls the matching function of another command module. Handlers
 * capture the AppState by value, but the opener, autostart entry and window by reference or
 * pointer. command_help registers the same table against empty state only to print names and
 * argument types.
 */
#include "lib/command_table.h"

#include <cstdlib>

#include <fmt/format.h>

#include "lib/autostart_commands.h"
#include "lib/backup_commands.h"
#include "lib/folder_commands.h"
#include "lib/network_commands.h"
#include "lib/safe_commands.h"
#include "lib/sign_in.h"
#include "lib/sync_commands.h"
#include "lib/transfer_commands.h"
#include "lib/update_commands.h"
#include "platform/host.h"

namespace ostrel::lib {

void register_commands(CommandDispatcher& dispatcher, const AppState& app, platform::Opener& opener,
                       const platform::AutostartEntry& autostart, WindowDoor* window) {
  using enum ArgType;
  // A shortcut that defaults to Runs::Sync. Commands registered through dispatcher.add directly
  // give their Runs value in the Command's own field order instead.
  const auto add = [&](std::string name, std::vector<std::pair<std::string, ArgType>> args,
                       Handler handler, Runs runs = Runs::Sync) {
    dispatcher.add(Command{std::move(name), std::move(args), runs, std::move(handler)});
  };

  add("state", {}, [app](const Args&) { return state(*app.shared); });
  // Signing out and another folder wait for the running cycle to stop: beside the other commands,
  // which are answered meanwhile. Signing in goes the same way, so it never overtakes a sign-out.
  add(
      "login",
      {{"server", String}, {"email", String}, {"password", String}, {"totp", StringOrNull}},
      [app, &autostart](const Args& args) {
        LoginInput input{args.str("server"), args.str("email"), args.str("password"),
                         args.str_or_null("totp")};
        auto signed_in = login(app, input, device_name_from(platform::host_name()), app.http);
        // Autostart is touched only after a successful sign-in, and its failure is printed rather
        // than returned, so the reply is always the sign-in's own result.
        if (signed_in) autostart_after_sign_in(app.services->state_db(), autostart);
        return signed_in;
      },
      Runs::SyncBeside);
  add(
      "logout", {}, [app](const Args&) { return logout(app); }, Runs::SyncBeside);
  add("submit_factor", {{"id", String}, {"factor", String}, {"code", String}},
      [app](const Args& args) {
        return submit_factor(app, args.str("id"), args.str("factor"), args.str("code"));
      });
  add("cancel_confirmation", {{"id", String}},
      [app](const Args& args) { return cancel_confirmation(app, args.str("id")); });

  // HOME is passed exactly as getenv returns it, which is a null pointer when unset.
  add("default_folder", {}, [](const Args&) { return default_folder(std::getenv("HOME")); });
  add(
      "set_folder", {{"folder", Path}},
      [app](const Args& args) { return set_folder(*app.shared, args.str("folder")); },
      Runs::SyncBeside);

  add("pause", {{"paused", Boolean}},
      [app](const Args& args) { return pause(*app.shared, args.boolean("paused")); });
  // "ask": during the network's pause the window asks (when there is one) rather than refusing.
  add("sync_now", {{"once", BooleanOrNull}, {"ask", BooleanOrNull}}, [app, window](const Args& args) {
    // Both flags default to false when left out or null. {} runs with once false and no window;
    // {"ask": true} passes the window pointer, which is itself null when there is no window.
    return sync_now(*app.shared, args.boolean_or_null("once").value_or(false),
                    args.boolean_or_null("ask").value_or(false) ? window : nullptr);
  });
  add("allow_mass_change", {}, [app](const Args&) { return allow_mass_change(*app.shared); });
  // PathList arguments arrive as a vector of strings. An empty array passes the check and reaches
  // the handler as an empty vector.
  add("restore", {{"paths", PathList}},
      [app](const Args& args) { return restore(*app.shared, args.strings("paths")); });
  add("delete_remote", {{"paths", PathList}},
      [app](const Args& args) { return delete_remote(*app.shared, args.strings("paths")); });
  add("exclude", {{"paths", PathList}},
      [app](const Args& args) { return exclude(*app.shared, args.strings("paths")); });
  add("include", {{"paths", PathList}},
      [app](const Args& args) { return include(*app.shared, args.strings("paths")); });
  add("excluded", {}, [app](const Args&) { return excluded(*app.shared); });
  add("new_folders_state", {}, [app](const Args&) { return new_folders_state(*app.shared); });
  // ask_above_mb may be any whole number that fits in 64 bits; no range is checked at this level.
  add("set_new_folders", {{"ask_large", Boolean}, {"ask_above_mb", Integer}, {"ask_all", Boolean}},
      [app](const Args& args) {
        return set_new_folders(*app.shared, args.boolean("ask_large"), args.integer("ask_above_mb"),
                               args.boolean("ask_all"));
      });
  add("folder_tree", {{"path", Path}},
      [app](const Args& args) { return folder_tree(*app.shared, args.str("path")); });

  // A null or left-out path reaches open_folder as an empty optional.
  add("open_folder", {{"path", StringOrNull}}, [app, &opener](const Args& args) {
    return open_folder(*app.services, opener, args.str_or_null("path"));
  });
  add("activity", {}, [app](const Args&) { return activity(app.services->state_db()); });
  add("open_web", {{"page", StringOrNull}}, [app, &opener](const Args& args) {
    return open_web(*app.services, opener, args.str_or_null("page"));
  });

  // confirmDelete may be null or left out; strings() then gives an empty list.
  add("show_window", {{"tab", String}, {"confirmDelete", PathListOrNull}},
      [window](const Args& args) {
        return show_window(window, args.str("tab"), args.strings("confirmDelete"));
      });

  add("autostart_state", {}, [&autostart](const Args&) { return autostart_state(autostart); });
  add("set_autostart", {{"enabled", Boolean}}, [app, &autostart](const Args& args) {
    return set_autostart(app.services->state_db(), autostart, args.boolean("enabled"));
  });
  add("notifications_state", {},
      [app](const Args&) { return notifications_state(app.services->state_db()); });
  add("set_notifications", {{"enabled", Boolean}}, [app](const Args& args) {
    return set_notifications(app.services->state_db(), args.boolean("enabled"));
  });
  add("network_state", {}, [app](const Args&) {
    return network_state(*app.proxy, *app.bandwidth, app.network_pause.get());
  });
  add("set_network", {{"proxy", ObjectOrNull}, {"limits", ObjectOrNull}, {"pause", ObjectOrNull}},
      [app](const Args& args) -> CommandResult {
        // The three ObjectOrNull arguments are passed on as raw JSON, null when left out, for
        // set_network to check itself.
        return set_network({app.services->state_db(), *app.proxy, app.proxy_passwords,
                            *app.bandwidth, app.network_pause.get()},
                           args.object("proxy"), args.object("limits"), args.object("pause"));
      });
  add("transfers_state", {},
      [app](const Args&) { return transfers_state(app.services->state_db()); });
  add("set_transfers", {{"count", Integer}}, [app](const Args& args) {
    return set_transfers(app.services->state_db(), args.integer("count"));
  });

  add("update_state", {}, [app](const Args&) { return update_state(*app.updates); });
  // Off the serial thread: it may wait for the administrator's password.
  dispatcher.add(Command{"install_update", {}, Runs::Async, [app](const Args&) {
                           return install_update(*app.updates);
                         }});

  // Registered after the commands above, so a safe command with one of their names would replace
  // the earlier one.
  register_safe_commands(dispatcher, app);

  add("backup_state", {}, [app](const Args&) { return backup_state(*app.backup); });
  // Reads a file of the user's: beside the serial commands, so a slow disk holds none of them.
  dispatcher.add(Command{"backup_suggestions", {}, Runs::Async, [](const Args&) {
                           return backup_suggestions(std::getenv("APPDATA"));
                         }});
  add("backup_add", {{"path", Path}, {"kind", String}, {"name", StringOrNull}},
      [app](const Args& args) {
        return backup_add(*app.backup,
                          {args.str("path"), args.str("kind"), args.str_or_null("name")});
      });
  add("backup_remove", {{"id", Integer}},
      [app](const Args& args) { return backup_remove(*app.backup, args.integer("id")); });
  add("backup_run", {{"id", IntegerOrNull}},
      [app](const Args& args) { return backup_run(*app.backup, args.integer_or_null("id")); });
  add("backup_every", {{"id", Integer}, {"hours", Integer}}, [app](const Args& args) {
    return backup_every(*app.backup, args.integer("id"), args.integer("hours"));
  });
  add("backup_allow", {{"id", Integer}},
      [app](const Args& args) { return backup_allow(*app.backup, args.integer("id")); });
  add("backup_open", {{"id", Integer}, {"remote", Boolean}}, [app, &opener](const Args& args) {
    return backup_open(*app.services, opener, args.integer("id"), args.boolean("remote"));
  });
}

std::string command_help() {
  // Only the names and arguments are read: no handler of this table ever runs.
  CommandDispatcher dispatcher(1);
  platform::GioOpener opener;
  // The default AppState and this empty entry only fill the parameters; the window stays at its
  // null default.
  const platform::AutostartEntry autostart({}, "");
  register_commands(dispatcher, AppState{}, opener, autostart);
  std::string help = "Команды ostrel ctl и их аргументы (JSON-объект):\n";
  // commands() walks the name-ordered map, so the help lists commands alphabetically.
  for (const auto& command : dispatcher.commands()) {
    help += "  " + command->name;
    // The separator opens the brace before the first argument and becomes a comma after it, so
    // backup_every prints as backup_every {"id": целое число, "hours": целое число}.
    const char* separator = " {";
    for (const auto& [name, type] : command->args) {
      help += fmt::format("{}\"{}\": {}", separator, name, arg_type_name(type));
      separator = ", ";
    }
    // A command with no arguments gets no braces at all.
    help += command->args.empty() ? "\n" : "}\n";
  }
  return help;
}

}  // namespace ostrel::lib
