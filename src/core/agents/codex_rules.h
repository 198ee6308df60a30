#pragma once
// Codex's rules file of the program's own, `<codex home>/rules/zorv.rules`: one allow rule per
// command-line tool the package store manages a Bash(<bin>:*) rule for, regenerated whole.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/folders.h"
#include "support/error.h"
#include "support/json.h"

#include "core/agents/bash_rules.h"

namespace zw::agents {

// The names of every entry's "Bash(<name>:*)" registered_permissions that screen_agent_rule lets
// through (with the PATH test when `search` is given), sorted.
std::set<std::string> managed_cli_names(const Json& index, const ProgramSearch* search = nullptr);

// codex_home_dir()/rules/zorv.rules.
Result<std::filesystem::path> codex_rules_path(const env::Lookup& env, const platform::KnownFolders& folders);
Result<std::filesystem::path> codex_rules_path();

// The names of the prefix_rule lines of a rules file's text.
std::set<std::string> codex_rules_names(std::string_view text);

// The file's whole text for `names` (not empty): the header, then one line per name.
std::string codex_rules_text(const std::set<std::string>& names);

struct CodexRulesChange {
  std::vector<std::string> added;    // byte order
  std::vector<std::string> removed;  // byte order
};

// Rewrites (or, for no names, deletes) the file; nothing is written when it already matches.
Result<CodexRulesChange> write_codex_rules(const std::filesystem::path& path, const std::set<std::string>& names);

}  // namespace zw::agents
