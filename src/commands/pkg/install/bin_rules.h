#pragma once
// The agent allow rules of a package's command-line programs: which `bin` names qualify, adding
// their "Bash(<name>:*)" rules to Claude Code's user settings, and what happened, as hints.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string_view>

#include "commands/pkg/install/install_neighbours.h"
#include "platform/env.h"
#include "support/hint.h"

namespace zw::pkg {

struct BinRuleSeams {
  std::optional<std::filesystem::path> settings;  // claude_settings_path() when absent
  // Set the first time the settings refuse the rules; the process-wide flag when null.
  std::atomic<bool>* untouched_warned = nullptr;
  env::Lookup env = env::process_lookup();          // whose PATH is searched
  std::optional<std::filesystem::path> store_root;  // store_root() when absent
};

// Reads <package_dir>/package.json, registers the rules of its accepted `bin` names and appends
// BIN_REJECTED, AGENT_RULE_REFUSED and PERMISSIONS_REGISTERED or PERMISSIONS_SETTINGS_UNTOUCHED
// (once per process) to `hints`. `key` is the package's installed-index key. Never fails.
BinRuleRegistration register_bin_permissions(const std::filesystem::path& package_dir, std::string_view key,
                                             Hints& hints, const BinRuleSeams& seams = {});

}  // namespace zw::pkg
