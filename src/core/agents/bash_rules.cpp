/*
 * Decides which command names may get a `Bash(name:*)` allow rule and keeps account of which rules
 * belong to which package. Names come from a package's `bin` member, pass the syntax, deny-list,
 * ownership and PATH checks of screen_agent_rule, and are turned into rules that the settings
 * editor adds. The package index records those rules, so that uninstalling can remove a package's
 * own without taking the user's or another package's. The last functions read the settings files
 * and count narrower rules that a managed wildcard already covers.
 */
#include "core/agents/bash_rules.h"

#include <sys/stat.h>

#include <cstdlib>

#include <algorithm>
#include <array>
#include <optional>

#include "core/agents/agent_paths.h"
#include "platform/fd.h"
#include "platform/unicode.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::agents {

namespace {

// Programs that run whatever they are given: a blanket "run anything with it" rule for one of
// these lets an agent run arbitrary code. The first list is also screened as words of auto-mode
// lines; the second holds launchers and general tools, too often English words ("find",
// "make", "time", "watch") for that.
constexpr std::string_view kLineWordPrograms[] = {
    // shells
    "sh", "bash", "zsh", "dash", "fish", "ksh", "csh", "tcsh", "ash", "mksh", "rbash", "pwsh", "powershell", "nu",
    "xonsh", "elvish", "cmd", "busybox", "toybox",
    // builtins that run their arguments
    "exec", "eval", "command", "builtin", "source",
    // privilege tools
    "sudo", "su", "doas", "pkexec", "runuser", "run0",
    // interpreters
    "python", "pythonw", "pypy", "ipython", "node", "nodejs", "deno", "bun", "tsx", "ts-node", "perl", "ruby", "irb",
    "php", "lua", "luajit", "tclsh", "wish", "expect", "rscript", "julia", "guile", "osascript", "java", "go", "tcc",
    // network tools
    "curl", "wget", "ssh", "scp", "nc", "socat",
    // and the launchers and tools that were always line words
    "env", "xargs", "git", "rm", "dd"};
constexpr std::string_view kNamePrograms[] = {
    // launchers and runners
    "nohup", "timeout", "nice", "time", "watch", "strace", "setsid", "stdbuf", "chroot", "unshare", "nsenter",
    "flock", "script", "screen", "tmux", "gdb", "sshpass", "systemd-run", "npx", "pnpx", "bunx", "uvx", "uv",
    "pipx", "npm", "pnpm", "yarn", "pip", "kubectl", "docker", "podman",
    // tools that run programs or write any file
    "find", "awk", "gawk", "mawk", "sed", "make", "gmake", "cmake", "install", "ln", "ed", "sqlite3", "chmod",
    "chown", "cp", "mv", "tee", "rsync", "tar", "vi", "vim", "nvim", "emacs", "gcc", "cc"};

// Plain ASCII tests, independent of the locale; a byte of a multi-byte character is never
// alphanumeric here.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A null pointer or a value that is no array gives an empty list, and entries that are not strings
// are dropped, so callers can pass the result of json::find directly.
std::vector<std::string> string_entries(const Json* value) {
  std::vector<std::string> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const Json& e : *value)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Keeps the place of the first occurrence, so the order of the list does not change.
void push_unique(std::vector<std::string>& list, const std::string& item) {
  if (!contains(list, item)) list.push_back(item);
}

}  // namespace

// Compares in lower case, without a final `.exe`, and by program name plus version-like suffix.
// "Python3.12.EXE" becomes "python3.12", where "python" is followed by a digit, so it is denied;
// "shred" begins with "sh" but goes on with a letter, so it is not.
bool denied_agent_program(std::string_view name, DenyScope scope) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view bare = lower;
  if (bare.ends_with(".exe")) bare.remove_suffix(4);
  auto listed = [&](std::string_view program) {
    if (!bare.starts_with(program)) return false;
    // A suffix after a separator or a digit keeps it the same program: python3.12, python3m,
    // sudo-rs, php-cgi, git-lfs, bash.exe.
    if (bare.size() == program.size()) return true;
    const char next = bare[program.size()];
    return (next >= '0' && next <= '9') || next == '.' || next == '-' || next == '_';
  };
  if (std::any_of(std::begin(kLineWordPrograms), std::end(kLineWordPrograms), listed)) return true;
  // The second list is consulted for names only, so a line with the word "find" is not refused for
  // it while a command called "find" is.
  return scope == DenyScope::names && std::any_of(std::begin(kNamePrograms), std::end(kNamePrograms), listed);
}

// Splits the line into runs of ASCII letters and digits and tests each run, so paths and hyphens
// hide nothing: "/usr/bin/bash" is tested as "usr", "bin" and "bash". Text that cannot be folded
// or decoded counts as naming a denied program.
bool names_denied_program(std::string_view line) {
  // Declared outside the block because `line` is pointed at it below and is read until the end of
  // the function.
  std::string folded;
  if (!std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // Look-alike letters, full-width forms and hidden characters would split or disguise a
    // word: fold compatibility forms first, then refuse what is still not ASCII and could
    // be part of a word.
    auto nfkc = utf8::nfkc(line);
    if (!nfkc) return true;
    folded = std::move(*nfkc);
    std::size_t pos = 0;
    while (pos < folded.size()) {
      auto c = utf8::next_scalar(folded, pos);
      if (!c) return true;
      // Non-ASCII letters, marks and format characters refuse the line even when the word is
      // harmless. Other non-ASCII characters, such as punctuation, may stay and act as word
      // separators below.
      if (*c >= 0x80 && utf8::is_letter_mark_or_format(*c)) return true;
    }
    line = folded;
  }
  std::size_t i = 0;
  while (i < line.size()) {
    if (!ascii_alnum(line[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && ascii_alnum(line[end])) ++end;
    if (denied_agent_program(line.substr(i, end - i), DenyScope::line_words)) return true;
    i = end;
  }
  return false;
}

// Narrower than valid_cli_name: lower case only and a letter first. "7z" and "MyTool" are valid
// command names but not plain ones.
bool plain_agent_name(std::string_view name) {
  if (name.empty() || !(name.front() >= 'a' && name.front() <= 'z')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
  });
}

namespace {

// With a null buffer realpath allocates the result, which is copied into the path before it is
// freed. A path that does not exist or cannot be resolved gives nullopt.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::filesystem::path out(resolved);
  std::free(resolved);
  return out;
}

// Compares whole components, so "/store2/x" does not lie under "/store" as a text prefix test
// would say. Links are not resolved here, so callers pass resolved paths. The root itself counts
// as lying under it.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  // An empty root has no components to disagree with, so without this line each path would lie
  // under it.
  if (root.empty()) return false;
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// stat follows links, so a link to an executable counts. One execute bit for owner, group or
// others is enough, whether or not this user could run the file.
bool executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace

// Collects the PATH folders in their order. An empty lookup function or an unset PATH leaves the
// list empty, and the PATH check then finds no clash.
ProgramSearch program_search(const env::Lookup& env, const std::filesystem::path& store_root) {
  ProgramSearch search;
  if (env)
    if (auto value = env("PATH"))
      for (std::string& dir : env::split_path(*value)) search.dirs.emplace_back(std::move(dir));
  // Resolved because screen_agent_rule compares it with resolved program paths; with a link in the
  // store's own path the two would not match. A store that does not exist yet falls back to the
  // normalised text.
  search.store_root = real_path(store_root).value_or(store_root.lexically_normal());
  return search;
}

// The checks run in a fixed order and the first that fails gives the verdict, so an invalid name
// is reported as invalid even if it is also denied. A null own_bins skips the ownership check, a
// null search the look through PATH.
AgentRuleVerdict screen_agent_rule(std::string_view name, std::string_view key,
                                   const std::vector<std::string>* own_bins, const ProgramSearch* search) {
  AgentRuleVerdict verdict;
  if (!valid_cli_name(name))
    verdict.refusal = AgentRuleRefusal::invalid;
  else if (!plain_agent_name(name))
    verdict.refusal = AgentRuleRefusal::not_plain;
  else if (denied_agent_program(name, DenyScope::names))
    verdict.refusal = AgentRuleRefusal::denied;
  else if (own_bins != nullptr && !contains(*own_bins, name))
    verdict.refusal = AgentRuleRefusal::not_own;
  if (verdict.refusal != AgentRuleRefusal::none || search == nullptr) return verdict;
  // A name that is already a program on the machine means that program, wherever on PATH.
  for (const std::filesystem::path& dir : search->dirs) {
    // The name has passed valid_cli_name by now and so holds no slash; the joined path stays
    // directly inside `dir`.
    const std::filesystem::path hit = dir / std::string(name);
    if (!executable_file(hit)) continue;
    const auto real = real_path(hit);
    // A link in a PATH folder that leads into the store is the package's own program. The search
    // goes on after such a hit, because another program of that name may sit in a later folder.
    if (real && lies_under(*real, search->store_root)) continue;
    // The callback gets the path as found on PATH, not the resolved one.
    if (search->own_binary && search->own_binary(key, hit)) continue;
    verdict.refusal = AgentRuleRefusal::on_path;
    verdict.found = hit;
    return verdict;
  }
  return verdict;
}

// One to 64 ASCII characters, the first a letter or digit. Parentheses, colons, asterisks and
// blanks are excluded, so a valid name cannot alter the shape of the rule built around it. The
// length test also comes first because front() and begin() + 1 need a character.
bool valid_cli_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || !ascii_alnum(name.front())) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [](char c) { return ascii_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

std::vector<std::string> bash_allow_rules(const std::vector<std::string>& names) {
  std::vector<std::string> rules;
  rules.reserve(names.size());
  for (const std::string& name : names) rules.push_back("Bash(" + name + ":*)");
  return rules;
}

// Takes `bin` as one text or as an array of texts. Valid names are listed once; rejected ones are
// kept as often as they occur.
BinNames package_bin_names(const Json& package_json) {
  std::vector<std::string> candidates;
  if (const Json* bin = json::find(package_json, "bin")) {
    if (bin->is_string())
      candidates.push_back(bin->get<std::string>());
    else
      candidates = string_entries(bin);
  }
  BinNames names;
  for (const std::string& c : candidates) {
    if (valid_cli_name(c))
      push_unique(names.valid, c);
    else
      names.rejected.push_back(c);
  }
  return names;
}

Result<RegisteredRules> register_allow_rules(const std::filesystem::path& settings,
                                             const std::vector<std::string>& names, const EditSeams& seams) {
  RegisteredRules out;
  out.rules = bash_allow_rules(names);
  // With no names the settings file is not touched at all.
  if (out.rules.empty()) return out;
  out.added = ZW_TRY(add_allow_rules(settings, out.rules, seams));
  return out;
}

Result<std::vector<std::string>> unregister_allow_rules(const std::filesystem::path& settings,
                                                        const std::vector<std::string>& rules,
                                                        const EditSeams& seams) {
  std::vector<std::string> removed;
  if (rules.empty()) return removed;
  struct stat st {};
  // No settings file means nothing to remove, so the editor is not called for a file that is not
  // there.
  if (::stat(settings.c_str(), &st) != 0) return removed;
  ZW_TRY_VOID(remove_allow_rules(settings, rules, removed, seams));
  return removed;
}

std::vector<std::string> read_registered_permissions(const Json& entry) {
  if (!entry.is_object()) return {};
  // `written_permissions` wins by being present: an empty list there means no rules and does not
  // fall back to `registered_permissions`.
  if (const Json* written = json::find(entry, "written_permissions")) return string_entries(written);
  return string_entries(json::find(entry, "registered_permissions"));
}

// Extends the entry's recorded rules by those the package may claim: rules just added to the
// settings, or already recorded by some index entry. A rule that was in the settings but in no
// record is left out as not the packages'. For rules A, B, C with A added, B recorded elsewhere
// and C nowhere, A and B are appended.
std::vector<std::string> merge_registered_permissions(const Json& index, std::string_view key,
                                                      const std::vector<std::string>& rules,
                                                      const std::vector<std::string>* added) {
  std::vector<std::string> result;
  if (const Json* entry = index.is_object() ? json::find(index, key) : nullptr)
    result = read_registered_permissions(*entry);
  // Null means nothing is known about what was added, so the record stays as it was; an empty list
  // still lets recorded rules through.
  if (added == nullptr) return result;
  std::set<std::string> gathered;
  if (index.is_object())
    for (const auto& [k, entry] : index.items())
      for (std::string& rule : read_registered_permissions(entry)) gathered.insert(std::move(rule));
  for (const std::string& rule : rules)
    if (contains(*added, rule) || gathered.count(rule) != 0) push_unique(result, rule);
  return result;
}

// Leaves out the rules that another entry also lists under `registered_permissions`, so removing
// one package does not take a rule a second one shares.
std::vector<std::string> rules_to_unregister(const Json& index, std::string_view key,
                                             const std::vector<std::string>& rules) {
  std::set<std::string> elsewhere;
  if (index.is_object())
    for (const auto& [k, entry] : index.items()) {
      if (k == key || !entry.is_object()) continue;
      for (std::string& rule : string_entries(json::find(entry, "registered_permissions")))
        elsewhere.insert(std::move(rule));
    }
  std::vector<std::string> kept;
  for (const std::string& rule : rules)
    if (elsewhere.count(rule) == 0) kept.push_back(rule);
  return kept;
}

// The inverse of bash_allow_rules. "Bash(foo:*)" has 11 characters, five before the name and three
// after, so 11 - 8 = 3 are taken from position 5. The length test keeps that subtraction from
// wrapping around.
std::optional<std::string> bash_rule_bin(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& s = value.get_ref<const std::string&>();
  if (s.size() < 8 || !s.starts_with("Bash(") || !s.ends_with(":*)")) return std::nullopt;
  return s.substr(5, s.size() - 8);
}

// A missing, unreadable or malformed file gives an empty list, the same as a file without rules;
// this suits counting and display, not a decision to rewrite the file.
std::vector<std::string> read_allow_rules(const std::filesystem::path& settings) {
  auto text = platform::read_regular_file(settings);
  if (!text) return {};
  auto parsed = json::parse_user_file(*text);
  if (!parsed || !parsed->is_object()) return {};
  const Json* permissions = json::find(*parsed, "permissions");
  if (permissions == nullptr || !permissions->is_object()) return {};
  return string_entries(json::find(*permissions, "allow"));
}

Result<std::vector<std::filesystem::path>> claude_settings_paths(const platform::KnownFolders& folders) {
  auto dir = ZW_TRY(agent_home(folders)) / ".claude";
  return std::vector<std::filesystem::path>{dir / "settings.json", dir / "settings.local.json"};
}

Result<std::vector<std::filesystem::path>> claude_settings_paths() { return claude_settings_paths(platform::KnownFolders()); }

// True for a narrower rule whose first word is a managed program. With "foo" managed, "Bash(foo
// run)" is subsumed, while "Bash(foo:*)" is the covering wildcard itself and is not.
bool is_subsumed_one_off(std::string_view rule, const std::set<std::string>& managed) {
  if (rule.size() <= 5 || !rule.starts_with("Bash(") || !rule.ends_with(")")) return false;
  const std::string_view inner = rule.substr(5, rule.size() - 6);
  // The first word: skip leading white space, then take up to the next white space.
  std::size_t pos = 0, start = std::string_view::npos, end = inner.size();
  while (pos < inner.size()) {
    const std::size_t at = pos;
    auto c = utf8::next_scalar(inner, pos);
    // An undecodable byte is stepped over singly and counts as part of a word, so the loop always
    // moves on.
    if (!c) pos = at + 1;
    const bool space = c && utf8::is_white_space(*c);
    if (start == std::string_view::npos) {
      if (!space) start = at;
    } else if (space) {
      end = at;
      break;
    }
  }
  if (start == std::string_view::npos) return false;
  // The first word may carry the wildcard suffix, as in "foo:*" or "foo::*"; both are cut down to
  // "foo" before the lookup.
  std::string_view tool = inner.substr(start, end - start);
  while (tool.ends_with(":*")) tool.remove_suffix(2);
  while (tool.ends_with(':')) tool.remove_suffix(1);
  if (managed.count(std::string(tool)) == 0) return false;
  return inner != std::string(tool) + ":*";
}

// Returns the managed names that really have a wildcard in at least one of the files, so a name
// that is managed but has no rule there covers nothing.
std::set<std::string> wildcards_in_files(const std::vector<std::filesystem::path>& paths,
                                         const std::set<std::string>& managed) {
  std::set<std::string> present;
  if (managed.empty()) return present;
  for (const auto& path : paths)
    for (const std::string& rule : read_allow_rules(path))
      if (auto bin = bash_rule_bin(Json(rule)); bin && managed.count(*bin) != 0) present.insert(std::move(*bin));
  return present;
}

std::size_t count_subsumed_rules(const std::vector<std::filesystem::path>& paths,
                                 const std::set<std::string>& managed) {
  // Gathered over all files before counting, because a wildcard in one settings file also covers
  // narrower rules in the other.
  const std::set<std::string> covering = wildcards_in_files(paths, managed);
  std::size_t count = 0;
  if (covering.empty()) return count;
  for (const auto& path : paths)
    for (const std::string& rule : read_allow_rules(path))
      if (is_subsumed_one_off(rule, covering)) ++count;
  return count;
}

}  // namespace zw::agents
