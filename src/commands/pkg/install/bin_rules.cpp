/*
 * Turns the command names in an installed package's package.json into allow rules in the Claude
 * Code settings file. Names pass two filters, the form check that splits valid from rejected and
 * then the screening against other programs; only the survivors are registered. Problems become
 * hints and do not fail the call. The returned pair tells the caller which rules belong to the
 * package and which of them this call added, with no list of additions when registration failed.
 */
#include "commands/pkg/install/bin_rules.h"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "commands/pkg/agent_permissions.h"
#include "commands/pkg/install/binary_check.h"
#include "commands/pkg/install/package_json.h"
#include "core/package/store.h"
#include "core/agents/agent_paths.h"
#include "core/agents/bash_rules.h"
#include "hints/advisories.h"
#include "hints/hints.h"
#include "support/json_util.h"

namespace zw::pkg {

namespace {

// Shared by all calls in the process, so installing many packages with one unusable settings file
// warns once.
std::atomic<bool> g_untouched_warned{false};

}  // namespace

BinRuleRegistration register_bin_permissions(const std::filesystem::path& package_dir, std::string_view key,
                                             Hints& hints, const BinRuleSeams& seams) {
  const Json manifest = read_installed_package_json(package_dir).value_or(Json(nullptr));
  const agents::BinNames names = agents::package_bin_names(manifest);
  // Only a boolean true counts. The flag changes the wording of the success hint and has no effect
  // on which names are accepted.
  const Json* derived_value = json::find(manifest, "bin_derived");
  const bool derived = derived_value != nullptr && derived_value->is_boolean() && derived_value->get<bool>();

  if (!names.rejected.empty())
    hints.push_back(hints::make_warn_hint(
        "BIN_REJECTED",
        fmt::format("{}: bin value(s) not registered as allow rules (must be a bare command name, no "
                    "paths/spaces/globs; set \"bin\": false to opt out of registration entirely): {}",
                    key, fmt::join(names.rejected, ", "))));

  // A blanket rule for a shell or general tool, or for a name that already means another
  // program on this machine, would let an agent run anything through it.
  agents::ProgramSearch search = agents::program_search(seams.env, seams.store_root ? *seams.store_root : store_root());
  // Lets the search recognise a program it finds as this package's own deployed binary rather than
  // a foreign one of the same name. The lambda captures package_dir by reference, so search must
  // not outlive this call.
  search.own_binary = [&](std::string_view, const std::filesystem::path& hit) {
    return is_own_deployed_binary(package_dir, hit);
  };
  std::vector<std::string> accepted;
  std::vector<std::pair<std::string, agents::AgentRuleVerdict>> refused;
  for (const std::string& name : names.valid) {
    // Each name is judged alone: if one of three is refused, the other two are still registered.
    agents::AgentRuleVerdict verdict = agents::screen_agent_rule(name, key, nullptr, &search);
    if (verdict.refusal == agents::AgentRuleRefusal::none)
      accepted.push_back(name);
    else
      refused.emplace_back(name, std::move(verdict));
  }
  for (Hint& hint : agent_rule_refused_hints(key, refused, "not registered as allow rules"))
    hints.push_back(std::move(hint));

  // Returns before the settings path is even resolved. The added list is present but empty,
  // meaning nothing was added, unlike the absent list returned when registration fails.
  if (accepted.empty()) return BinRuleRegistration{{}, std::vector<std::string>{}};

  const Result<std::filesystem::path> settings =
      seams.settings ? Result<std::filesystem::path>(*seams.settings) : agents::claude_settings_path();
  // A missing settings path is turned into the same result type as a failed registration, so one
  // branch below handles both. decltype does not evaluate its operand, so nothing is registered
  // twice.
  auto registered = settings ? agents::register_allow_rules(*settings, accepted)
                             : decltype(agents::register_allow_rules(*settings, accepted))(settings.error());
  if (!registered) {
    std::atomic<bool>& flag = seams.untouched_warned != nullptr ? *seams.untouched_warned : g_untouched_warned;
    // exchange sets the flag and returns its old value in one step, so just one of several
    // concurrent callers gets to warn.
    if (!flag.exchange(true)) {
      Hint hint = hints::make_warn_hint("PERMISSIONS_SETTINGS_UNTOUCHED",
                                        fmt::format("{}: could not register allow rules: {}", key,
                                                    registered.error().text()));
      hint = hints::add_hint_action(
          std::move(hint), settings_fix_action(registered.error(),
                                               "Claude Code may ask before running Zorv CLIs until then", true));
      hints.push_back(hints::add_hint_cmd(std::move(hint), "zorv-wiki pkg permissions"));
    }
    // The rules the package wants are still returned, built from the accepted names, while the
    // absent list says that no additions can be claimed for it.
    return BinRuleRegistration{agents::bash_allow_rules(accepted), std::nullopt};
  }

  // Keyed on additions rather than on rules, so a run that adds nothing new stays quiet.
  if (!registered->added.empty()) {
    Hint hint = hints::make_info_hint(
        "PERMISSIONS_REGISTERED",
        fmt::format("{}: registered {} auto-mode allow rule(s){} in ~/.claude/settings.json so Claude Code's "
                    "classifier cannot stall this CLI: {}",
                    key, registered->added.size(), derived ? " (derived from the page's install binary)" : "",
                    fmt::join(registered->added, ", ")));
    hints.push_back(hints::add_hint_action(
        std::move(hint),
        "uninstall removes exactly these rules; an explicit allow outranks the auto-mode classifier; opt out with "
        "\"bin\": false in package.json (zorv/wiki#141)"));
  }
  return BinRuleRegistration{std::move(registered->rules), std::move(registered->added)};
}

}  // namespace zw::pkg
