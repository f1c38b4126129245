/*
 * Decides by byte comparison which names sync skips and which names may stand as one path
 * component.
 */
#include "base/name_rules.h"

namespace ostrel {

bool is_ignored(std::string_view name) {
  if (name.size() > 1 && name.starts_with("~$")) return true;
  if (name.size() > 5 && name.starts_with(".~lock")) return true;
  if (name.size() > 3 && name.ends_with(".tmp")) return true;
  // The length test asks for at least one byte between the dot and the suffix: ".ostrel-part"
  // alone is not ignored.
  if (name.size() > kPartFileSuffix.size() + 1 && name.starts_with('.') &&
      name.ends_with(kPartFileSuffix)) {
    return true;
  }
  return name == "Thumbs.db" || name == ".DS_Store" || name == "desktop.ini";
}

bool is_safe_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace ostrel
