/*
 * Supplies the update endpoint and public key from build-time macro values.
 */
#include "updates/built_in.h"

namespace ostrel::updates {

BuiltInUpdates built_in_updates() { return {OSTREL_UPDATE_ENDPOINT, OSTREL_UPDATE_PUBLIC_KEY}; }

}  // namespace ostrel::updates
