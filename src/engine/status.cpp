/*
 * Builds the JSON form of the status record and keeps its state and headline in step. set_syncing,
 * set_paused and show_pause each set the state and the message together. show_pause chooses
 * between the user's pause, a network hold and syncing. shows_hold recognises a hold only by its
 * headline text.
 */
#include "engine/status.h"

namespace ostrel::engine {

Json StatusRecord::to_json() const {
  auto nullable = [](const std::optional<std::string>& value) {
    // An absent optional becomes JSON null rather than a missing key, so every key is always
    // present.
    return value ? Json(*value) : Json(nullptr);
  };
  Json items = Json::array();
  for (const auto& item : pending) items.push_back({{"path", item.path}, {"kind", item.kind}});
  Json out;
  out["state"] = state;
  out["message"] = message;
  out["detail"] = detail;
  out["last_sync"] = nullable(last_sync);
  out["folder"] = nullable(folder);
  out["email"] = nullable(email);
  out["name"] = nullable(name);
  out["server"] = server;
  out["pending"] = std::move(items);
  out["company"] = nullable(company);
  out["progress"] =
      progress
          ? Json{{"path", progress->path}, {"done", progress->done}, {"total", progress->total}}
          : Json(nullptr);
  Json left = Json::array();
  for (const auto& file : left_out) left.push_back({{"path", file.path}, {"folder", file.folder}});
  out["left_out"] = std::move(left);
  Json waiting = Json::array();
  for (const auto& folder : waiting_folders) {
    waiting.push_back({{"path", folder.path}, {"name", folder.name}, {"size", folder.size}});
  }
  out["waiting_folders"] = std::move(waiting);
  return out;
}

void StatusRecord::set_syncing() {
  state = kStateSyncing;
  message = kMessageSyncing;
}

void StatusRecord::set_paused(bool paused) {
  if (paused) {
    state = kStatePaused;
    message = kMessagePaused;
  } else {
    set_syncing();
  }
  // Resuming or pausing both clear the detail, so no old text stays under the new headline.
  detail.clear();
}

const char* hold_message(NetworkHold hold) {
  switch (hold) {
    case NetworkHold::metered:
      return kMessagePausedMetered;
    case NetworkHold::battery:
      return kMessagePausedBattery;
    case NetworkHold::none:
      break;
  }
  return nullptr;
}

void StatusRecord::show_pause(bool user_paused, NetworkHold hold) {
  const char* held = hold_message(hold);
  // For example: paused by the user during a metered hold gives the user's pause headline; not
  // paused with no hold calls set_paused(false) and shows syncing; not paused on battery shows the
  // battery headline.
  if (user_paused || held == nullptr) {
    set_paused(user_paused);
    return;
  }
  state = kStatePaused;
  message = held;
  detail.clear();
}

bool StatusRecord::shows_hold() const {
  // `message` is a std::string, so this compares text, not pointers.
  return message == kMessagePausedMetered || message == kMessagePausedBattery;
}

void StatusRecord::set_folder(std::string path) {
  folder = std::move(path);
  // A new folder resets the headline to syncing but leaves the detail as it was.
  set_syncing();
}

void StatusRecord::set_company(std::optional<std::string> company_name) {
  company = std::move(company_name);
}

}  // namespace ostrel::engine
