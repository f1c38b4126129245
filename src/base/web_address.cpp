/*
 * Decides whether an address is plain HTTP to 127.0.0.1. It checks the scheme first, then the
 * exact host, then an optional decimal port.
 */
#include "base/web_address.h"

namespace ostrel {
namespace {

bool is_port(std::string_view text) {
  // At most five digits, so value cannot overflow before the 65535 check; "0" is accepted.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

}  // namespace

bool is_loopback_http(std::string_view address) {
  constexpr std::string_view kScheme = "http://";
  constexpr std::string_view kHost = "127.0.0.1";
  if (!address.starts_with(kScheme)) return false;
  std::string_view rest = address.substr(kScheme.size());
  // The authority ends at the first "/", "?" or "#", or at the end of the text when none appears.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (!authority.starts_with(kHost)) return false;
  std::string_view after = authority.substr(kHost.size());
  if (after.empty()) return true;
  return after.front() == ':' && is_port(after.substr(1));
}

}  // namespace ostrel
