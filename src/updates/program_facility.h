// The update facility as the program runs it.
#pragma once

#include <memory>
#include <string>

#include "api/http_client.h"
#include "base/result.h"
#include "updates/update_facility.h"

namespace ostrel::updates {

// The built-in endpoint and key, the running version, this computer's platform and the
// installer that fits how this copy was installed. A downloaded package waits in `work_dir`
// until it is installed. Fails only when the HTTP client cannot be set up.
Result<std::shared_ptr<UpdateFacility>> program_update_facility(const std::string& work_dir,
                                                                api::HttpSettings http);

}  // namespace ostrel::updates
