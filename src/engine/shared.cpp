#include "engine/shared.h"

namespace ostrel::engine {

Shared::Shared(Deps deps, std::shared_ptr<store::Database> state_db,
               std::shared_ptr<store::Database> company_db, std::optional<api::ApiClient> client,
               StatusRecord initial_status)
    : deps_(deps),
      state_db_(std::move(state_db)),
      company_db_(std::move(company_db)),
      status_(std::move(initial_status)) {
  if (client) client_.set(std::move(*client));
}

StatusRecord Shared::status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

void Shared::update_status(const std::function<void(StatusRecord&)>& change) {
  StatusRecord copy;
  {
    std::lock_guard lock(status_mutex_);
    change(status_);
    copy = status_;
  }
  deps_.events.emit("status", copy.to_json());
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

void Shared::set_wake_sender(std::optional<WakeChannel> sender) {
  std::lock_guard lock(wake_mutex_);
  wake_sender_ = std::move(sender);
}

void Shared::wake() const {
  std::lock_guard lock(wake_mutex_);
  if (wake_sender_) wake_sender_->send();
}

}  // namespace ostrel::engine
