// A size as people read it: "512 Б", "1,5 КБ", "12 МБ", "1,2 ГБ" (one decimal below ten).
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

std::string size_text(std::int64_t bytes);

}  // namespace ostrel
