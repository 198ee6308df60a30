/*
 * Filters strictly: an entry counts only when `supported` is a JSON boolean and true, so 1 or
 * "true" leaves it out. List order is kept, and the hints build their suggested command from the
 * first ref.
 */
#include "commands/scaffolds/scaffold_refs.h"

#include "support/json_util.h"

namespace zw {

std::vector<std::string> supported_scaffold_refs(std::span<const Json> entries) {
  std::vector<std::string> refs;
  for (const Json& e : entries) {
    const Json* supported = json::find(e, "supported");
    if (supported == nullptr || !supported->is_boolean() || !supported->get<bool>()) continue;
    refs.push_back(json::string_field(e, "ref").value_or(""));
  }
  return refs;
}

}  // namespace zw
