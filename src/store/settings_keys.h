// Names of the rows of the `config` table. Values are text; a key without a row is absent.
#pragma once

#include <cstdint>

namespace ostrel::store {

inline constexpr char kServerKey[] = "server";  // state.db: disk server base address
inline constexpr char kEmailKey[] = "email";    // state.db: e-mail of the signed-in account
inline constexpr char kNameKey[] = "name";      // state.db: display name of the account
inline constexpr char kFolderKey[] = "folder";  // state.db: absolute path of the sync folder
inline constexpr char kCursorKey[] = "cursor";  // both: changes-feed position, decimal text
inline constexpr char kScopeKey[] = "scope";    // company.db: last company scope text
inline constexpr char kDeviceKey[] = "device";  // state.db: this computer's backup folder name
// state.db: "on" or "off", the last choice about starting with the session; absent until the
// first sign-in turns it on
inline constexpr char kAutostartKey[] = "autostart";
// state.db: "off" when the user turned desktop notifications off; absent or "on": they are on
inline constexpr char kNotificationsKey[] = "notifications";
// state.db: what the desktop's notices have told and still stands, as JSON, so that a restart
// does not tell it again
inline constexpr char kNoticesToldKey[] = "notices_told";
// state.db: the version of the program that last started with a window
inline constexpr char kLastVersionKey[] = "last_version";
// state.db: how many transfers may be in flight together, decimal text 1–16; absent: the default
inline constexpr char kTransfersKey[] = "transfers";
inline constexpr int kDefaultTransfers = 8;
inline constexpr int kMaxTransfers = 16;
// state.db: the proxy choice as JSON (mode, kind, host, port, user; never the password); absent:
// the desktop's proxy
inline constexpr char kProxyKey[] = "proxy";
// state.db: the speed limits of file transfers in KiB a second, decimal text 1–10,000,000 each;
// "0" or absent: no limit that way
inline constexpr char kUploadLimitKey[] = "upload_limit_kib";
inline constexpr char kDownloadLimitKey[] = "download_limit_kib";
inline constexpr std::int64_t kMaxSpeedLimitKiB = 10'000'000;
// state.db: "on" or "off", whether sync and backups pause on a metered connection; absent: on
inline constexpr char kPauseOnMeteredKey[] = "pause_on_metered";
// state.db: "on" or "off", whether sync and backups pause while on battery; absent: off
inline constexpr char kPauseOnBatteryKey[] = "pause_on_battery";
// both: "1" once a pass over the tree has ended well; from then on new large folders are asked
// about
inline constexpr char kSyncedOnceKey[] = "synced_once";
// state.db: "on"/"off", whether new folders above kAskAboveMbKey wait for the user; absent: on
inline constexpr char kAskLargeFoldersKey[] = "ask_large_folders";
// state.db: the size in MB above which a new folder waits, decimal text; absent: the default
inline constexpr char kAskAboveMbKey[] = "ask_above_mb";
inline constexpr int kDefaultAskAboveMb = 500;
// state.db: "on" when every new top-level folder waits for the user whatever its size
inline constexpr char kAskAllFoldersKey[] = "ask_all_folders";

}  // namespace ostrel::store
