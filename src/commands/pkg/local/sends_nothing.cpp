/*
 * Sorts package commands by the type of verb they hold, at compile time for each alternative.
 */
#include <type_traits>

#include "commands/pkg/local/local.h"

namespace zw::pkg {

bool pkg_verb_sends_nothing(const PkgCommand& command) {
  return std::visit(
      [](const auto& verb) {
        using V = std::decay_t<decltype(verb)>;
        // A verb not listed here counts as one that sends, so a new local verb must be added.
        return std::is_same_v<V, Init> || std::is_same_v<V, Version> || std::is_same_v<V, Pack> ||
               std::is_same_v<V, Link> || std::is_same_v<V, Unlink> || std::is_same_v<V, List> ||
               std::is_same_v<V, Why> || std::is_same_v<V, Hero>;
      },
      command);
}

}  // namespace zw::pkg
