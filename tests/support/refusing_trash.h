// A trash that refuses everything, for tests where nothing may be trashed.
#pragma once

#include <string>

#include "platform/trash.h"

namespace ostrel::testing {

class RefusingTrash final : public platform::Trash {
 public:
  Result<void> trash(const std::string&) override { return fail("no trash in these tests"); }
};

}  // namespace ostrel::testing
