/*
 * Reads and writes the number of simultaneous transfers in the settings, replying with the stored
 * count as {"count": n}.
 */
#include "lib/transfer_commands.h"

#include <fmt/format.h>

#include "store/settings_keys.h"

namespace ostrel::lib {

CommandResult transfers_state(store::Database& state_db) {
  const auto count = state_db.settings().read_transfers();
  if (!count) return tl::unexpected(count.error().text);
  return Json{{"count", *count}};
}

CommandResult set_transfers(store::Database& state_db, std::int64_t count) {
  // Counts out of range are refused before anything is written; after a write, the reply is read
  // back from the database.
  if (count < 1 || count > store::kMaxTransfers) {
    return tl::unexpected(
        fmt::format("Число одновременных передач — от 1 до {}", store::kMaxTransfers));
  }
  if (auto kept = state_db.settings().set(store::kTransfersKey, std::to_string(count)); !kept) {
    return tl::unexpected(kept.error().text);
  }
  return transfers_state(state_db);
}

}  // namespace ostrel::lib
