#pragma once
// Keeps the coding agents' permissions in step with the installed packages: each package's
// agent-permission posture (cached in its index entry, else fetched from its manifest) becomes
// Bash allow rules, autoMode lines and Codex rules. Advisory: every outcome is a hint.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/api_client.h"
#include "core/agents/auto_mode.h"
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
};

// Keeps only the package's own, not denied `allow_bash` names and the environment and allow lines
// that name no denied program. `own_bins` is read only when there are names to check.
ScreenedPosture screen_agent_permissions(std::string_view key, const AgentPermissions& raw,
                                         const std::function<std::vector<std::string>()>& own_bins);

// The cached form of a screened posture: its non-empty lists in a fixed order, or null.
Json posture_cache_value(const std::optional<AgentPermissions>& posture);

struct SyncSeams {
  platform::KnownFolders folders{};
  env::Lookup env = env::process_lookup();
  platform::Clock* clock = nullptr;                   // the system clock when null
  std::optional<std::filesystem::path> store_root;  // store_root() when absent
  std::function<std::size_t(Json&)> mirror = &skills::mirror_skills_to_codex;
};

// One pass over the store; changes `index` in place (the caller writes it) and never fails.
Hints sync_agent_permissions(const ApiClient& client, Json& index, const SyncSeams& seams = {});

}  // namespace zw::pkg
