#include "commands/pkg/pkg_run.h"

#include <fmt/core.h>

#include "commands/common/not_available.h"
#include "commands/pkg/build/build.h"
#include "commands/pkg/build/verify.h"
#include "commands/pkg/dev/audit.h"
#include "commands/pkg/install/update.h"
#include "commands/pkg/installed_queries.h"
#include "core/lint/checks.h"
#include "help/help.h"
#include "hints/hints.h"
#include "output/output.h"

namespace zw::pkg {

namespace {

struct Arms {
  const ApiClient& client;
  std::size_t index;

  // The verbs whose handlers are not in this build yet end here.
  template <class Verb>
  Result<void> operator()(Verb&) const {
    return not_available_error(fmt::format("pkg {}", kPkgVerbs[index]));
  }

  Result<void> operator()(List&) const { return cmd_pkg_list(); }
  Result<void> operator()(Why& why) const { return cmd_pkg_why(why.reference); }
  Result<void> operator()(Build& build) const {
    return cmd_pkg_build(client, build.reference, build.platform, build.run);
  }
  Result<void> operator()(Verify& verify) const { return cmd_pkg_verify(client, verify.reference); }
  Result<void> operator()(Outdated& outdated) const { return cmd_pkg_outdated(client, outdated.quiet); }
  Result<void> operator()(Audit&) const { return cmd_pkg_audit(client); }
  Result<void> operator()(External& external) const {
    UnknownVerb refusal = unknown_verb_refusal(external.words);
    output::print_error_and_exit(std::move(refusal.data), {std::move(refusal.hint)});
  }
};

}  // namespace

UnknownVerb unknown_verb_refusal(const std::vector<std::string>& words) {
  const std::string verb = words.empty() ? std::string() : words.front();
  Hint hint = hints::make_error_hint("PKG_UNKNOWN_VERB", fmt::format("`pkg {}` is not a pkg verb", verb));
  const std::vector<std::string_view> candidates = help::pkg_verb_names();
  if (std::optional<std::string> s = closest_name(verb, candidates)) {
    hint.action = fmt::format("did you mean `pkg {}`?", *s);
    hint.cmd = fmt::format("zorv-wiki pkg {} --help", *s);
  } else {
    hint.action = "list the pkg verbs";
    hint.cmd = "zorv-wiki pkg --help";
  }
  Json data = Json::object();
  data["pillar"] = "pkg";
  data["verb"] = verb;
  return UnknownVerb{std::move(data), std::move(hint)};
}

Result<void> run_pkg_command(PkgCommand command, const ApiClient& client) {
  const std::size_t index = command.index();
  return std::visit(Arms{client, index}, command);
}

}  // namespace zw::pkg
