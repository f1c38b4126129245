// The settings of a database file (table `config`); settings_keys.h names the rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "store/database_file.h"

namespace ostrel::store {

class Settings {
 public:
  explicit Settings(DatabaseFile& file) : file_(file) {}

  // The value, or absent when there is no row. A query that fails is an error (label "чтение
  // настройки"), never "absent": callers act on absence (a reset, a new default).
  Result<std::optional<std::string>> get(std::string_view key);
  // Inserts or replaces. Label "запись настройки".
  Result<void> set(std::string_view key, std::string_view value);
  // Removes the `folder` key. Label "удаление настройки".
  Result<void> delete_folder();
  // The `cursor` setting as a signed integer; 0 when absent or not a decimal integer; the
  // error of a read that fails.
  Result<std::int64_t> read_cursor();
  // The `transfers` setting: 1 to kMaxTransfers; kDefaultTransfers when absent or anything
  // else; the error of a read that fails.
  Result<int> read_transfers();
  // A speed limit setting (kUploadLimitKey, kDownloadLimitKey): 1 to kMaxSpeedLimitKiB; none
  // when absent or anything else; the error of a read that fails.
  Result<std::optional<std::int64_t>> read_speed_limit(std::string_view key);

 private:
  DatabaseFile& file_;
};

}  // namespace ostrel::store
