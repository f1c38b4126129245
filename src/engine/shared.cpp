#include "engine/shared.h"

namespace ostrel::engine {

Shared::Shared(Deps deps, std::shared_ptr<store::StateDatabase> state_db,
               std::shared_ptr<store::Database> company_db, std::optional<api::ApiClient> client,
               StatusRecord initial_status)
    : deps_(deps),
      state_db_(std::move(state_db)),
      company_db_(std::move(company_db)),
      status_(std::move(initial_status),
              [this](const StatusRecord& copy) { deps_.events.emit("status", copy.to_json()); }) {
  if (client) client_.set(std::move(*client));
}

void Shared::with_cycles_stopped(const std::function<void()>& work) {
  ++stop_requested;
  {
    std::lock_guard cycle(cycle_mutex_);
    work();
    personal_memory_.forget();
    company_memory_.forget();
  }
  --stop_requested;
}

TreeMemory* Shared::tree_memory(const store::Database& database) {
  if (&database == state_db_.get()) return &personal_memory_;
  if (&database == company_db_.get()) return &company_memory_;
  return nullptr;
}

}  // namespace ostrel::engine
