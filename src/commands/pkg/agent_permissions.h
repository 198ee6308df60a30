#pragma once
// Keeps the coding agents' permissions in step with the installed packages: each package's
// agent-permission posture (cached in its index entry, else fetched from its manifest) becomes
// Bash allow rules, autoMode lines and Codex rules. Advisory: every outcome is a hint.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/api_client.h"
#include "core/agents/auto_mode.h"
#include "core/agents/bash_rules.h"
#include "core/package/codex_mirror.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::pkg {

// A package's posture: CLI names its tools may run unasked, and autoMode lines by kind.
struct AgentPermissions {
  std::vector<std::string> allow_bash;
  agents::LineMap lines;
};

// The posture in `object`'s `agent_permissions`; nothing when it is not an object or keeps nothing.
std::optional<AgentPermissions> collect_agent_permissions(const Json& object);

struct ScreenedPosture {
  std::optional<AgentPermissions> posture;  // what is left, when anything is
  Hints refusals;                           // AGENT_RULE_REFUSED, in step order
  std::vector<std::string> refused;         // the `allow_bash` names refused
};

// Keeps only the `allow_bash` names that screen_agent_rule lets through (the package's own, plain,
// not denied, and with `search` given, no other program of that name on PATH) and the
// environment and allow lines that name no denied program. `own_bins` is read only when there
// are names to check.
ScreenedPosture screen_agent_permissions(std::string_view key, const AgentPermissions& raw,
                                         const std::function<std::vector<std::string>()>& own_bins,
                                         const agents::ProgramSearch* search = nullptr);

// One AGENT_RULE_REFUSED hint per reason for the refused names of the package `key`, in the
// order of the reasons; `outcome` says what became of them ("not registered as allow rules").
Hints agent_rule_refused_hints(std::string_view key,
                               const std::vector<std::pair<std::string, agents::AgentRuleVerdict>>& refused,
                               std::string_view outcome);

// The action of a warning about a settings file an edit had to leave alone, picked from the cause
// the editor's error states (not JSON, wrong shape, kept changing, a system error). `until`, when
// not empty, says what waits until then; "Nothing in it was changed" ends it only when `untouched`.
std::string settings_fix_action(const Error& error, std::string_view until, bool untouched);

// The PATH search of `env` for the store at `root`: a hit inside the store, or an installed
// package's own deployed binary, does not count.
agents::ProgramSearch package_program_search(const env::Lookup& env, const std::filesystem::path& root);

// The cached form of a screened posture: its non-empty lists in a fixed order, or null.
Json posture_cache_value(const std::optional<AgentPermissions>& posture);

struct SyncSeams {
  platform::KnownFolders folders{};
  env::Lookup env = env::process_lookup();
  platform::Clock* clock = nullptr;                   // the system clock when null
  std::optional<std::filesystem::path> store_root;  // store_root() when absent
  std::function<std::size_t(Json&)> mirror = &skills::mirror_skills_to_codex;
  std::function<void()> before_compare;             // the settings editor's seam of that name
};

// One pass over the store; changes `index` in place (the caller writes it) and never fails.
Hints sync_agent_permissions(const ApiClient& client, Json& index, const SyncSeams& seams = {});

}  // namespace zw::pkg
