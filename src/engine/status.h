// The status record: what the sync tab shows, sent whole with every "status" event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace ostrel::engine {

// State names.
inline constexpr const char* kStateSetup = "setup";
inline constexpr const char* kStateLogin = "login";
inline constexpr const char* kStateSyncing = "syncing";
inline constexpr const char* kStateIdle = "idle";
inline constexpr const char* kStateOffline = "offline";
inline constexpr const char* kStateError = "error";
inline constexpr const char* kStateWarning = "warning";
inline constexpr const char* kStatePaused = "paused";

// Headlines.
inline constexpr const char* kMessageSyncing = "Синхронизация";
inline constexpr const char* kMessagePaused = "Синхронизация на паузе";
inline constexpr const char* kMessageAllSynced = "Всё синхронизировано";
inline constexpr const char* kMessageDeletedLocally = "Есть удалённое на компьютере";
inline constexpr const char* kMessageOffline = "Нет связи с диском";
inline constexpr const char* kMessageSyncError = "Ошибка синхронизации";
inline constexpr const char* kMessageDeviceRemoved = "Устройство отключено. Войдите заново";
inline constexpr const char* kMessagePausedMetered = "Пауза: лимитное подключение";
inline constexpr const char* kMessagePausedBattery = "Пауза: работа от батареи";

// What holds sync back apart from the user: the connection is metered, or the computer runs on
// its battery (each only while its setting asks for it).
enum class NetworkHold : std::uint8_t { none, metered, battery };

// The headline of a hold; null for none.
const char* hold_message(NetworkHold hold);

// An item deleted on this computer that is still stored on the disk.
struct PendingItem {
  std::string path;  // relative to the sync folder; company items start "Файлы компании/"
  std::string kind;  // "file" or "folder"
  bool operator==(const PendingItem&) const = default;
};

// A file kept on this computer in the place of a folder left out of sync, both as the user sees
// them; `folder` is the folder's path on the disk now (empty when the disk no longer has it).
struct LeftOutFile {
  std::string path;
  std::string folder;
  bool operator==(const LeftOutFile&) const = default;
};

// A new folder of the disk waiting for the user's word before it comes down.
struct WaitingFolderItem {
  std::string path;  // as the user sees it
  std::string name;
  std::int64_t size = 0;  // the total of its files
  bool operator==(const WaitingFolderItem&) const = default;
};

// The transfer under way: bytes done of the total (the server's size for a download, the file's
// for an upload; what arrives may pass it).
struct TransferProgress {
  std::string path;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  bool operator==(const TransferProgress&) const = default;
};

struct StatusRecord {
  std::string state;
  std::string message;
  std::string detail;
  std::optional<std::string> last_sync;  // local time of the last good cycle, "%H:%M"
  std::optional<std::string> folder;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::string server;
  std::vector<PendingItem> pending;
  std::optional<std::string> company;
  // Added after the keys above; absent between transfers and while a transfer is too short to
  // show.
  std::optional<TransferProgress> progress;
  // Added after `progress`: files that stay here, unsynced, because their folder is left out.
  std::vector<LeftOutFile> left_out;
  // Added after `left_out`: new folders of the disk that wait for the user.
  std::vector<WaitingFolderItem> waiting_folders;

  bool operator==(const StatusRecord&) const = default;

  // The JSON form, keys in the record's order, absent values as null.
  Json to_json() const;

  // The status operations the commands and the engine share.
  void set_syncing();
  void set_paused(bool paused);
  // The headline of the pause that is in force: the user's (`user_paused`) before the network's,
  // else "syncing". The detail is emptied.
  void show_pause(bool user_paused, NetworkHold hold);
  // Whether the headline is a network hold's.
  bool shows_hold() const;
  void set_folder(std::string path);
  void set_company(std::optional<std::string> name);
};

}  // namespace ostrel::engine
