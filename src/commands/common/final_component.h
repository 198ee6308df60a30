#pragma once
// The one rule for a file's name taken from a path or a listed name.
#include <string_view>

namespace zw {

// What follows the last "/" or "\" of `name` (all of it when it has neither). Upload, page
// attachments and download all name a file by this rule, so the name an upload stores is the
// name a download writes.
inline std::string_view final_component(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

}  // namespace zw
