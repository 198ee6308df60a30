#pragma once
// Claude Code "Bash(<bin>:*)" allow rules for the command-line tools of installed packages, the
// records the package store keeps of them, and the deny list of programs no package may get a
// blanket permission for.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/agents/settings_editor.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::agents {

// What a name is screened as: a `bin` or `allow_bash` name, against the whole deny list, or a
// word of an auto-mode line, against the shells, builtins, privilege tools, interpreters and
// network tools (and env, xargs, git, rm, dd); the launchers and general tools include English
// words such as "find", "make" or "time".
enum class DenyScope { names, line_words };

// True for a program that gets no blanket permission. A name with one trailing ".exe" removed
// that is a denied name, or begins with one followed by a digit, '.', '-' or '_', is that
// program (python3.12, sudo-rs, docker-compose). Compared as given: names in upper case are
// refused by the plain-name test first, line words are lower-cased by their caller.
bool denied_agent_program(std::string_view name, DenyScope scope);

// True when an auto-mode line may not reach the agent: after NFKC folding it holds a letter,
// mark or invisible format character outside ASCII, or a word (a run of ASCII letters and
// digits, compared in lower case) that DenyScope::line_words denies. An ASCII line never
// loads ICU; without ICU a line beyond ASCII is refused.
bool names_denied_program(std::string_view line);

// ASCII lower-case letters, digits, '-', '_' and '.', beginning with a letter.
bool plain_agent_name(std::string_view name);

// Why a program name gets no blanket rule; `none` when it gets one.
enum class AgentRuleRefusal {
  none,
  invalid,    // fails valid_cli_name
  not_plain,  // upper case, a leading digit: not ASCII lower-case letters, digits, '-', '_', '.'
  denied,     // a shell, interpreter, launcher or general tool
  not_own,    // not one of the package's own bin names
  on_path,    // a program of that name already stands on PATH, outside the store
};

// Where the PATH test looks, and the hits that do not count.
struct ProgramSearch {
  std::vector<std::filesystem::path> dirs;  // every PATH element, in order
  std::filesystem::path store_root;         // a hit whose real path lies under it is the store's
  // The package's own deployed binary (by its installed-index key) does not count either.
  std::function<bool(std::string_view key, const std::filesystem::path& hit)> own_binary;
};

// The search of the environment's PATH ("PATH" of `env`, split at ':').
ProgramSearch program_search(const env::Lookup& env, const std::filesystem::path& store_root);

struct AgentRuleVerdict {
  AgentRuleRefusal refusal = AgentRuleRefusal::none;
  std::filesystem::path found;  // the PATH hit, for on_path
};

// The one judge of whether `name` of the package `key` gets a blanket rule. `own_bins`,
// when given, is the package's own bin names; `search`, when given, is the PATH test. Install,
// the sync, the re-screen of written rules, the Codex rules file and the sweep all ask here.
AgentRuleVerdict screen_agent_rule(std::string_view name, std::string_view key,
                                   const std::vector<std::string>* own_bins, const ProgramSearch* search);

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
