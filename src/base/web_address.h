// Which web addresses the program sends anything to. Pure functions, safe from any thread.
#pragma once

#include <string_view>

namespace ostrel {

// Plain "http://" to exactly the host 127.0.0.1 (any port): not a longer name that starts
// like it, and no user part that would move the real host behind an "@".
bool is_loopback_http(std::string_view address);

// "https://", or plain HTTP to this computer only: what travels in the clear never leaves it.
inline bool is_secure_or_loopback(std::string_view address) {
  return address.starts_with("https://") || is_loopback_http(address);
}

}  // namespace ostrel
