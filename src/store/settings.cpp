/*
 * Reads and writes rows of `config` through the shared DatabaseFile and turns the numeric settings
 * from decimal text into checked values. get holds the lock for the whole read and labels any
 * failure. The read_ helpers build on get, so a failed query stays an error while a missing or
 * malformed value falls back.
 */
#include "store/settings.h"

#include <charconv>

#include "store/settings_keys.h"

namespace ostrel::store {

Result<std::optional<std::string>> Settings::get(std::string_view key) {
  constexpr std::string_view kLabel = "чтение настройки";
  auto locked = file_.lock();
  auto read = [&]() -> Result<std::optional<std::string>> {
    auto statement = TRY(locked.connection().kept("SELECT value FROM config WHERE key = ?1"));
    TRY(statement.bind(key));
    if (!TRY(statement.step())) return std::nullopt;
    sqlite::RowReader row(statement);
    std::string value = row.text(0);
    // A value not stored as text, such as NULL or an integer, fails the read instead of coming
    // back as an empty string.
    if (!row.ok()) return fail(row.error_text());
    return value;
  }();
  if (!read) return tl::unexpected(sqlite::labelled(kLabel, read.error()));
  return read;
}

Result<void> Settings::set(std::string_view key, std::string_view value) {
  return file_.run("запись настройки",
                   "INSERT INTO config (key, value) VALUES (?1, ?2) "
                   "ON CONFLICT(key) DO UPDATE SET value = ?2",
                   key, value);
}

Result<void> Settings::delete_folder() {
  return file_.run("удаление настройки", "DELETE FROM config WHERE key = ?1",
                   std::string_view(kFolderKey));
}

namespace {

// The whole text as a decimal integer.
std::optional<std::int64_t> decimal(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text->data() + text->size();
  // from_chars takes an optional leading '-' but no '+' or spaces; an empty text or one too large
  // for int64 sets `error`.
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  // Trailing characters are rejected: for "12kb" from_chars stops after "12", so stop != end.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

// E.g. a cursor of "abc" or "-" reads as 0.
Result<std::int64_t> Settings::read_cursor() { return decimal(TRY(get(kCursorKey))).value_or(0); }

Result<std::optional<std::int64_t>> Settings::read_speed_limit(std::string_view key) {
  const auto limit = decimal(TRY(get(key)));
  // "0", which the keys file uses for no limit, and "10000001" both read as none.
  if (!limit || *limit < 1 || *limit > kMaxSpeedLimitKiB) return std::nullopt;
  return *limit;
}

Result<int> Settings::read_transfers() {
  const auto count = decimal(TRY(get(kTransfersKey)));
  // E.g. "17" or "0" read as 8; the bound check keeps the cast below within int.
  if (!count || *count < 1 || *count > kMaxTransfers) return kDefaultTransfers;
  return static_cast<int>(*count);
}

}  // namespace ostrel::store
