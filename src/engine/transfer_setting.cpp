/*
 * Parses and reads the per-pass transfer limit: read_transfers falls back to kDefaultTransfers on
 * a read failure, an absent value or any text parse_transfers rejects.
 */
#include "engine/transfer_setting.h"

#include <charconv>

#include "store/settings_keys.h"

namespace ostrel::engine {

std::optional<std::size_t> parse_transfers(std::string_view text) {
  // Two characters at most, so a long digit run cannot overflow; "16" passes, "017" fails.
  if (text.empty() || text.size() > 2) return std::nullopt;
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < kMinTransfers || value > kMaxTransfers) return std::nullopt;
  return value;
}

std::size_t read_transfers(store::StateDatabase& state_db) {
  const auto stored = state_db.settings().get(store::kTransfersKey);
  if (!stored || !*stored) return kDefaultTransfers;
  return parse_transfers(**stored).value_or(kDefaultTransfers);
}

}  // namespace ostrel::engine
