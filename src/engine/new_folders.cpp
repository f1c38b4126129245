/*
 * Reads and writes the new-folder rule kept in state.db's settings: two flags stored as the texts
 * "on" and "off", and a limit in whole megabytes. Reading falls back to the defaults for any value
 * that is absent, unreadable or malformed; writing checks the limit's range before storing
 * anything.
 */
#include "engine/new_folders.h"

#include <charconv>
#include <string>

#include "store/settings_keys.h"

namespace ostrel::engine {

namespace {

constexpr std::int64_t kMegabyte = 1024 * 1024;
// Far above any disk, and still no overflow once turned into bytes.
constexpr std::int64_t kMaxLimitMb = std::int64_t{1} << 30;

// Only the exact texts "on" and "off" count; a failed read, an absent key or any other text such
// as "ON" gives `otherwise`.
bool is_on(const Result<std::optional<std::string>>& value, bool otherwise) {
  if (!value || !*value) return otherwise;
  if (**value == "on") return true;
  if (**value == "off") return false;
  return otherwise;
}

}  // namespace

NewFolderRule read_new_folder_rule(store::Database& state_db) {
  NewFolderRule rule;
  rule.ask_large = is_on(state_db.settings().get(store::kAskLargeFoldersKey), true);
  rule.ask_all = is_on(state_db.settings().get(store::kAskAllFoldersKey), false);
  rule.limit_bytes = store::kDefaultAskAboveMb * kMegabyte;
  const auto limit = state_db.settings().get(store::kAskAboveMbKey);
  if (limit && *limit) {
    std::int64_t mb = 0;
    const std::string& text = **limit;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mb);
    // The whole text must parse: "500" gives 500 * 1048576 = 524288000 bytes, while "500MB", "0"
    // or a value above 2^30 keep the default. 2^30 MB is 2^50 bytes, far inside int64.
    if (error == std::errc() && end == text.data() + text.size() && mb >= 1 && mb <= kMaxLimitMb) {
      rule.limit_bytes = mb * kMegabyte;
    }
  }
  return rule;
}

Result<void> write_new_folder_rule(store::Database& state_db, bool ask_large, std::int64_t limit_mb,
                                   bool ask_all) {
  // The same range that reading accepts, so a written limit is always read back as written.
  if (limit_mb < 1 || limit_mb > kMaxLimitMb) {
    return fail("Размер папки для вопроса — целое число мегабайт, не меньше 1");
  }
  // Three separate writes: when one fails its error returns at once and the keys written before it
  // stay written.
  TRY(state_db.settings().set(store::kAskLargeFoldersKey, ask_large ? "on" : "off"));
  TRY(state_db.settings().set(store::kAskAboveMbKey, std::to_string(limit_mb)));
  TRY(state_db.settings().set(store::kAskAllFoldersKey, ask_all ? "on" : "off"));
  return {};
}

}  // namespace ostrel::engine
