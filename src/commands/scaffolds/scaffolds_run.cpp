/*
 * Dispatches a parsed scaffolds command by the alternative its variant holds: a List runs the
 * listing, anything else is taken as a Get, both with the context's client.
 */
#include "commands/scaffolds/scaffolds_run.h"

#include <variant>

#include "commands/scaffolds/scaffold_list.h"
#include "commands/scaffolds/scaffolds_get.h"

namespace zw::scaffolds {

Result<int> run_scaffolds_command(const ScaffoldsCommand& command, const commands::Context& context) {
  const ApiClient& client = context.client;
  if (const auto* list = std::get_if<List>(&command)) return run_scaffolds_list(*list, client);
  return run_scaffolds_get(std::get<Get>(command), client);
}

}  // namespace zw::scaffolds
