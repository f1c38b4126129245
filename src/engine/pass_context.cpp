#include "engine/pass_context.h"

#include "engine/file_facts.h"

namespace ostrel::engine {

PassContext::PassContext(Shared& shared, store::Database& database, api::ApiClient client,
                         std::filesystem::path root, Scope scope,
                         std::unordered_set<std::int64_t> readonly_ids, ProgressTimings timings)
    : shared_(shared),
      database_(database),
      client_(std::move(client)),
      root_(std::move(root)),
      scope_(scope),
      readonly_ids_(std::move(readonly_ids)),
      timings_(timings),
      progress_(shared.deps().clock, timings.text_interval) {}

std::filesystem::path PassContext::local_path(std::string_view relative) const {
  return join_relative(root_, relative);
}

void PassContext::set_progress(const std::string& text) {
  if (!progress_.due()) return;
  shared_.update_status([&](StatusRecord& status) { status.detail = text; });
}

bool PassContext::can_write(std::string_view path) const {
  switch (scope_) {
    case Scope::personal:
      return true;
    case Scope::company_readonly:
      return false;
    case Scope::company_editable:
      break;
  }
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  const auto folder = folder_ids_.find(std::string(path.substr(0, slash)));
  if (folder == folder_ids_.end()) return true;
  return !readonly_ids_.contains(folder->second);
}

}  // namespace ostrel::engine
