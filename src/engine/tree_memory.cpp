/*
 * Hands a KeptTree between passes under one mutex: take swaps in an empty tree, and keep replaces
 * whatever was held.
 */
#include "engine/tree_memory.h"

#include <utility>

namespace ostrel::engine {

KeptTree TreeMemory::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(kept_, KeptTree{});
}

void TreeMemory::keep(KeptTree tree) {
  std::lock_guard lock(mutex_);
  kept_ = std::move(tree);
}

void TreeMemory::forget() { (void)take(); }

}  // namespace ostrel::engine
