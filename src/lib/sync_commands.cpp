/*
 * Carries out the sync commands on the engine's shared state: setting flags and then waking the
 * engine, marking database entries for restore, sending a remote delete request through the
 * current client, and thin wrappers that turn folder-selection and new-folder-rule results into
 * replies. Most commands end with a wake so the next pass sees the change; set_new_folders wakes
 * only when the rule was written.
 */
#include "lib/sync_commands.h"

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "api/session.h"
#include "engine/folder_selection.h"
#include "engine/new_folders.h"
#include "engine/pending.h"

namespace ostrel::lib {

CommandResult pause(engine::Shared& shared, bool paused) {
  // The flag is set before show_pause and wake are called, so both run after the new value is
  // stored.
  shared.paused.exchange(paused);
  shared.show_pause();
  shared.wake();
  return Json(nullptr);
}

CommandResult sync_now(engine::Shared& shared, bool once, WindowDoor* ask_in) {
  const engine::NetworkHold hold = shared.network_hold.load();
  // The user's own pause keeps everything still, as before; only the network's asks first.
  if (hold != engine::NetworkHold::none && !shared.paused.load()) {
    if (!once && ask_in != nullptr) {
      // A window is asked first and the reply is null; the engine is not woken in this call.
      ask_in->show(WindowRequest{.tab = "sync", .confirm_delete = {}, .ask_sync_once = true});
      return Json(nullptr);
    }
    if (!once) return tl::unexpected(Rejection(network_pause_refusal(hold)));
    // once records one permitted cycle through the network hold, then the engine is woken.
    shared.once_asked.store(true);
  }
  shared.wake();
  return Json(nullptr);
}

std::string network_pause_refusal(engine::NetworkHold hold) {
  // Any hold other than battery is described as a metered connection.
  const char* cause = hold == engine::NetworkHold::battery ? "компьютер работает от батареи"
                                                           : "подключение лимитное";
  return fmt::format(
      "Синхронизация на паузе: {}. Чтобы синхронизировать один раз, передайте {{\"once\": true}}",
      cause);
}

CommandResult allow_mass_change(engine::Shared& shared) {
  shared.mass_change_allowed.store(true);
  // The paused flag is cleared as well, so the woken engine is not held by it.
  shared.paused.store(false);
  shared.wake();
  return Json(nullptr);
}

CommandResult restore(engine::Shared& shared, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const engine::Routed routed = engine::route(shared, path);
    // A failed mark leaves that path as it was; the user can ask again.
    (void)routed.database.tree().mark_entries(routed.relative, false, true);
  }
  shared.wake();
  return Json(nullptr);
}

CommandResult delete_remote(engine::Shared& shared, const std::vector<std::string>& paths) {
  std::vector<std::int64_t> node_ids;
  std::size_t company_paths = 0;
  for (const std::string& path : paths) {
    // Company paths are counted for every shown path, with or without an entry, so a mix can be
    // refused below.
    if (engine::is_company_path(path)) ++company_paths;
    const engine::Routed routed = engine::route(shared, path);
    // Every entry of the path's database is loaded; a failing load stops the whole command with
    // its text.
    auto entries = load_entries(routed.database.tree());
    if (!entries) return tl::unexpected(entries.error().text);
    // A path without an entry adds no id; the same path given twice adds its id twice.
    if (auto found = entries->find(routed.relative); found != entries->end()) {
      node_ids.push_back(found->second.node_id);
    }
  }
  // This check comes before the mix check, so when no path has an entry the reply is "nothing to
  // delete" even for mixed paths.
  if (node_ids.empty()) return tl::unexpected(std::string("Нечего удалять"));
  if (company_paths != 0 && company_paths != paths.size()) {
    return tl::unexpected(std::string("Удаляйте свои файлы и файлы компании по отдельности"));
  }
  // A failed clone of the current client returns its error text, and no request is sent.
  auto client = shared.services()->current_client().clone();
  if (!client) return tl::unexpected(client.error().text);
  auto confirmation = api::request_delete(*client, node_ids);
  if (!confirmation) return tl::unexpected(confirmation.error().ui_text());
  return *confirmation;
}

namespace {

CommandResult done_or_rejected(const Result<void>& done) {
  if (!done) return tl::unexpected(Rejection(done.error()));
  return Json(nullptr);
}

CommandResult json_or_rejected(Result<Json> answer) {
  if (!answer) return tl::unexpected(Rejection(answer.error()));
  return std::move(*answer);
}

}  // namespace

CommandResult exclude(engine::Shared& shared, const std::vector<std::string>& paths) {
  return done_or_rejected(engine::exclude_folders(shared, paths));
}

CommandResult include(engine::Shared& shared, const std::vector<std::string>& paths) {
  return done_or_rejected(engine::include_folders(shared, paths));
}

CommandResult excluded(engine::Shared& shared) {
  return json_or_rejected(engine::folder_choices(shared));
}

CommandResult new_folders_state(engine::Shared& shared) {
  const engine::NewFolderRule rule = engine::read_new_folder_rule(shared.services()->state_db());
  return Json{{"ask_large", rule.ask_large},
              {"ask_above_mb", rule.limit_bytes / (1024 * 1024)},
              {"ask_all", rule.ask_all}};
}

CommandResult set_new_folders(engine::Shared& shared, bool ask_large, std::int64_t ask_above_mb,
                              bool ask_all) {
  const auto written = engine::write_new_folder_rule(shared.services()->state_db(), ask_large,
                                                     ask_above_mb, ask_all);
  // The engine is woken only when the rule was written; a refusal leaves it as it was.
  if (written) shared.wake();
  return done_or_rejected(written);
}

CommandResult folder_tree(engine::Shared& shared, const std::string& path) {
  return json_or_rejected(engine::folder_children(shared, path));
}

}  // namespace ostrel::lib
