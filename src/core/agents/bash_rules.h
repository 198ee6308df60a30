#pragma once
// Claude Code "Bash(<bin>:*)" allow rules for the command-line tools of installed packages, the
// records the package store keeps of them, and the deny list of programs no package may get a
// blanket permission for.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/agents/settings_editor.h"
#include "platform/folders.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::agents {

// What a name is screened as: a `bin` or `allow_bash` name, against the whole deny list, or a
// word of an auto-mode line, against the shells, interpreters and network and file tools only
// (the launchers and general tools include English words such as "find", "make" or "time").
enum class DenyScope { names, line_words };

// True for a program that gets no blanket permission: a shell, interpreter, launcher, package
// runner or general tool. Compared in ASCII lower case; a listed name followed by a version
// suffix (digits, '.', '-' and '_' holding at least one digit) is that name. The one decision
// for install, the permission sync, the Codex rules file and the sweep.
bool denied_agent_program(std::string_view name, DenyScope scope);

// True when `line` names a denied program as a word (DenyScope::line_words): words are split at
// every character that is not an ASCII letter or digit.
bool names_denied_program(std::string_view line);

// 1 to 64 characters: an ASCII letter or digit, then ASCII letters, digits, '.', '_' or '-'.
bool valid_cli_name(std::string_view name);

// "Bash(<name>:*)" for each name, same order.
std::vector<std::string> bash_allow_rules(const std::vector<std::string>& names);

struct BinNames {
  std::vector<std::string> valid;     // once each, first-seen order
  std::vector<std::string> rejected;  // every time one occurs
};

// The `bin` names of a parsed package.json: a string, or the string entries of an array.
BinNames package_bin_names(const Json& package_json);

struct RegisteredRules {
  std::vector<std::string> rules;
  std::vector<std::string> added;
};

// Adds the missing allow rules of `names` to the settings file; opens nothing when there are none.
Result<RegisteredRules> register_allow_rules(const std::filesystem::path& settings,
                                             const std::vector<std::string>& names, const EditSeams& seams = {});

// Removes `rules` from the settings file's permissions.allow; a file that is not there is not created.
Result<std::vector<std::string>> unregister_allow_rules(const std::filesystem::path& settings,
                                                        const std::vector<std::string>& rules,
                                                        const EditSeams& seams = {});

// `written_permissions` when the entry has that key, else `registered_permissions`: its string
// entries when it is an array, else none.
std::vector<std::string> read_registered_permissions(const Json& entry);

// The new `written_permissions` of `key`; `added` is null when the registration failed.
std::vector<std::string> merge_registered_permissions(const Json& index, std::string_view key,
                                                      const std::vector<std::string>& rules,
                                                      const std::vector<std::string>* added);

// The rules that no entry under another key lists in its `registered_permissions`.
std::vector<std::string> rules_to_unregister(const Json& index, std::string_view key,
                                             const std::vector<std::string>& rules);

// The text between "Bash(" and ":*)" of a managed rule (possibly empty); nothing for other values.
std::optional<std::string> bash_rule_bin(const Json& value);

// The string entries of the file's permissions.allow; anything unreadable gives none. Never blocks.
std::vector<std::string> read_allow_rules(const std::filesystem::path& settings);

// <home>/.claude/settings.json and settings.local.json.
Result<std::vector<std::filesystem::path>> claude_settings_paths(const platform::KnownFolders& folders);
Result<std::vector<std::filesystem::path>> claude_settings_paths();

// A one-off Bash rule that a managed wildcard of `managed` already covers.
bool is_subsumed_one_off(std::string_view rule, const std::set<std::string>& managed);

// The names of `managed` whose wildcard "Bash(<name>:*)" stands in one of the files: a rule
// the agent never reads covers nothing, so only these may fold a one-off away.
std::set<std::string> wildcards_in_files(const std::vector<std::filesystem::path>& paths,
                                         const std::set<std::string>& managed);

// The subsumed one-off rules across the files, a rule in two files counting twice; only the
// wildcards that stand in the files (wildcards_in_files) subsume.
std::size_t count_subsumed_rules(const std::vector<std::filesystem::path>& paths,
                                 const std::set<std::string>& managed);

}  // namespace zw::agents
