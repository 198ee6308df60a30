#include "commands/pkg/install/bin_rules.h"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "commands/pkg/install/package_json.h"
#include "core/agents/agent_paths.h"
#include "core/agents/bash_rules.h"
#include "hints/advisories.h"
#include "hints/hints.h"
#include "support/json_util.h"

namespace zw::pkg {

namespace {

std::atomic<bool> g_untouched_warned{false};

}  // namespace

BinRuleRegistration register_bin_permissions(const std::filesystem::path& package_dir, std::string_view key,
                                             Hints& hints, const BinRuleSeams& seams) {
  const Json manifest = read_installed_package_json(package_dir).value_or(Json(nullptr));
  const agents::BinNames names = agents::package_bin_names(manifest);
  const Json* derived_value = json::find(manifest, "bin_derived");
  const bool derived = derived_value != nullptr && derived_value->is_boolean() && derived_value->get<bool>();

  if (!names.rejected.empty())
    hints.push_back(hints::make_warn_hint(
        "BIN_REJECTED",
        fmt::format("{}: bin value(s) not registered as allow rules (must be a bare command name, no "
                    "paths/spaces/globs; set \"bin\": false to opt out of registration entirely): {}",
                    key, fmt::join(names.rejected, ", "))));

  // A blanket rule for a shell or general tool would let an agent run anything through it.
  std::vector<std::string> accepted;
  std::vector<std::string> refused;
  for (const std::string& name : names.valid)
    (agents::denied_agent_program(name, agents::DenyScope::names) ? refused : accepted).push_back(name);
  if (!refused.empty())
    hints.push_back(hints::make_agent_rule_refused_hint(
        fmt::format("{}: {} not registered as allow rules: a shell, interpreter or general tool gets no blanket "
                    "permission",
                    key, fmt::join(refused, ", "))));

  if (accepted.empty()) return BinRuleRegistration{{}, std::vector<std::string>{}};

  const Result<std::filesystem::path> settings =
      seams.settings ? Result<std::filesystem::path>(*seams.settings) : agents::claude_settings_path();
  auto registered = settings ? agents::register_allow_rules(*settings, accepted)
                             : decltype(agents::register_allow_rules(*settings, accepted))(settings.error());
  if (!registered) {
    std::atomic<bool>& flag = seams.untouched_warned != nullptr ? *seams.untouched_warned : g_untouched_warned;
    if (!flag.exchange(true)) {
      Hint hint = hints::make_warn_hint("PERMISSIONS_SETTINGS_UNTOUCHED",
                                        fmt::format("{}: could not register allow rules: {}", key,
                                                    registered.error().text()));
      hint = hints::add_hint_action(std::move(hint),
                                    "fix the file (often a stray comma or a missing quote), then run this again; "
                                    "Claude Code may ask before running Zorv CLIs until then. Nothing in it was "
                                    "changed");
      hints.push_back(hints::add_hint_cmd(std::move(hint), "zorv-wiki pkg permissions"));
    }
    return BinRuleRegistration{agents::bash_allow_rules(accepted), std::nullopt};
  }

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
