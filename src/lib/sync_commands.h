// The commands that steer the engine: `pause`, `sync_now`, `allow_mass_change`, `restore`
// and `delete_remote`.
//
// They run on the command thread while a pass may run on the engine thread: the flags are
// atomic, and each database or status change takes its own lock for one step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/shared.h"
#include "lib/command_dispatcher.h"
#include "lib/window_door.h"

namespace ostrel::lib {

// Sets or clears the paused flag, shows the user's pause, the network's when only it is in force,
// or "syncing" (detail emptied), emits "status" and wakes the engine. Never fails.
CommandResult pause(engine::Shared& shared, bool paused);

// Wakes the engine. While only the network's pause is in force it runs one cycle through it when
// `once` is given; without it the question goes to the window through `ask_in` when there is one
// (the file manager's menu), else it is refused (network_pause_refusal): the caller asks first.
CommandResult sync_now(engine::Shared& shared, bool once = false, WindowDoor* ask_in = nullptr);

// "Синхронизация на паузе: подключение лимитное. Чтобы синхронизировать один раз, передайте
// {"once": true}" (or "компьютер работает от батареи").
std::string network_pause_refusal(engine::NetworkHold hold);

// Lets every later pass through the mass-change guard until the program ends, clears the
// paused flag and wakes the engine. Never fails.
CommandResult allow_mass_change(engine::Shared& shared);

// Flags each shown path (and everything below it) in its own database to be brought back by
// the next pass, then wakes the engine. Paths without an entry change nothing. Never fails.
CommandResult restore(engine::Shared& shared, const std::vector<std::string>& paths);

// Asks the disk to delete the items behind the shown paths, returning the confirmation as the
// service sent it. "Нечего удалять" when no path has an entry; "Удаляйте свои файлы и файлы
// компании по отдельности" when company and personal paths are mixed; "Требуется вход"
// without a signed-in device; else the service's error text. Changes nothing locally.
CommandResult delete_remote(engine::Shared& shared, const std::vector<std::string>& paths);

// Leaves the folders at the shown paths out of sync on this computer, or takes them in again
// (engine/folder_selection.h); null, or the reason nothing was written.
CommandResult exclude(engine::Shared& shared, const std::vector<std::string>& paths);
CommandResult include(engine::Shared& shared, const std::vector<std::string>& paths);
// The folders left out and the new folders waiting for the user.
CommandResult excluded(engine::Shared& shared);
// {"ask_large", "ask_above_mb", "ask_all"}: which new folders of the disk wait for the user.
CommandResult new_folders_state(engine::Shared& shared);
// Sets them; "ask_above_mb" a whole number of megabytes from 1. Wakes the engine.
CommandResult set_new_folders(engine::Shared& shared, bool ask_large, std::int64_t ask_above_mb,
                              bool ask_all);
// The folders directly in the folder at `path` ("" for the top), with their choices.
CommandResult folder_tree(engine::Shared& shared, const std::string& path);

}  // namespace ostrel::lib
