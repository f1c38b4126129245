// Built into the test programs instead of the vendor's endpoint and key: both come from the
// environment, so a test can serve updates from 127.0.0.1 signed with a key made at test time.
// Never part of the shipped program.
#include <cstdlib>

#include "updates/built_in.h"

namespace ostrel::updates {

BuiltInUpdates built_in_updates() {
  const char* endpoint = std::getenv("OSTREL_TEST_UPDATE_ENDPOINT");
  const char* key = std::getenv("OSTREL_TEST_UPDATE_KEY");
  return {endpoint != nullptr ? endpoint : "", key != nullptr ? key : ""};
}

}  // namespace ostrel::updates
