/*
 * Builds the process-wide Services from its seams, the two databases and an optional client.
 */
#include "services/services.h"

namespace ostrel::services {

Services::Services(Deps deps, std::shared_ptr<store::StateDatabase> state_db,
                   std::shared_ptr<store::Database> company_db,
                   std::optional<api::ApiClient> client)
    : deps_(deps), state_db_(std::move(state_db)), company_db_(std::move(company_db)) {
  // client_ is set only when a client was given.
  if (client) client_.set(std::move(*client));
}

}  // namespace ostrel::services
