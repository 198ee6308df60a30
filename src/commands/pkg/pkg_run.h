#pragma once
// The `pkg` dispatcher: one arm per verb, and the refusal of a word that is no verb.
#include <string>
#include <vector>

#include "client/api_client.h"
#include "commands/pkg/pkg_args.h"
#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"
#include "commands/common/context.h"

namespace zw::pkg {

Result<int> run_pkg_command(PkgCommand command, const commands::Context& context);

// What the unknown-verb refusal prints: data {"pillar": "pkg", "verb"} and one error hint
// (PKG_UNKNOWN_VERB) suggesting the closest verb, if one is close enough.
struct UnknownVerb {
  Json data;
  Hint hint;
};
UnknownVerb unknown_verb_refusal(const std::vector<std::string>& words);

}  // namespace zw::pkg
