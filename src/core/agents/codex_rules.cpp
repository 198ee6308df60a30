/*
 * Collects the command names that the package index's recorded Bash rules still justify and
 * mirrors them into Codex's own rules file. The name set is the only input to the file's text, and
 * the old file is parsed back only to report which names came and went. Rewriting goes through a
 * temporary beside the target, so a failure before the final commit leaves the previous rules in
 * place. An empty set deletes the file instead of leaving a bare header.
 */
#include "core/agents/codex_rules.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include <fmt/core.h>

#include "core/agents/agent_paths.h"
#include "core/agents/bash_rules.h"
#include "platform/atomic_write.h"
#include "platform/entries.h"
#include "platform/fd.h"
#include "platform/ownership.h"
#include "platform/temp.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::agents {

namespace {

constexpr std::string_view kHeader =
    "# Managed by zorv-wiki. One allow rule per Zorv CLI installed with `zorv-wiki pkg install`,\n"
    "# mirroring its Bash(<bin>:*) rule in ~/.claude/settings.json. Regenerated on every\n"
    "# install, update and uninstall: edits here are overwritten. Your own rules belong in\n"
    "# default.rules or another file in this directory.\n";
static_assert(kHeader.size() == 313);

// Shared by the writer and the parser: if this text changes, names in files written earlier are no
// longer recognised and are reported as added again.
constexpr std::string_view kRulePrefix = "prefix_rule(pattern = [\"";
constexpr std::string_view kRuleSuffix =
    "\"], decision = \"allow\", justification = \"Zorv CLI installed with zorv-wiki pkg install\")\n";

}  // namespace

std::set<std::string> managed_cli_names(const Json& index, const ProgramSearch* search) {
  std::set<std::string> names;
  if (!index.is_object()) return names;
  for (auto it = index.begin(); it != index.end(); ++it) {
    const Json& entry = it.value();
    if (!entry.is_object()) continue;
    const Json* registered = json::find(entry, "registered_permissions");
    if (registered == nullptr || !registered->is_array()) continue;
    for (const Json& rule : *registered) {
      auto name = bash_rule_bin(rule);
      // Recorded rules are screened again, so a name that is now refused drops out of the result.
      // The null argument skips the own-bin test, and the key lets the PATH test discount the
      // package's own binary.
      if (name && screen_agent_rule(*name, it.key(), nullptr, search).refusal == AgentRuleRefusal::none)
        names.insert(std::move(*name));
    }
  }
  return names;
}

Result<std::filesystem::path> codex_rules_path(const env::Lookup& env, const platform::KnownFolders& folders) {
  return ZW_TRY(codex_home_dir(env, folders)) / "rules" / "zorv.rules";
}

Result<std::filesystem::path> codex_rules_path() { return ZW_TRY(codex_home_dir()) / "rules" / "zorv.rules"; }

std::set<std::string> codex_rules_names(std::string_view text) {
  std::set<std::string> names;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The last line may lack a newline; without this case npos + 1 would wrap to 0 and the loop
    // would never end.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    line = utf8::trim(line);
    if (!line.starts_with(kRulePrefix)) continue;
    line.remove_prefix(kRulePrefix.size());
    names.emplace(line.substr(0, line.find('"')));
  }
  return names;
}

std::string codex_rules_text(const std::set<std::string>& names) {
  std::string text(kHeader);
  for (const std::string& name : names) {
    text += kRulePrefix;
    // The name goes in unescaped, so it must hold no quote or backslash.
    text += name;
    text += kRuleSuffix;
  }
  return text;
}

Result<CodexRulesChange> write_codex_rules(const std::filesystem::path& path, const std::set<std::string>& names) {
  std::string old;
  // A missing, unreadable or non-UTF-8 file counts as empty, so every name is then reported as
  // added.
  if (auto read = platform::read_regular_file(path); read && utf8::is_valid(*read)) old = std::move(*read);
  const auto old_names = codex_rules_names(old);

  CodexRulesChange change;
  // Both sets share one sort order, as set_difference requires. Old {a, b} and new {b, c} give
  // added {c} and removed {a}.
  std::set_difference(names.begin(), names.end(), old_names.begin(), old_names.end(),
                      std::back_inserter(change.added));
  std::set_difference(old_names.begin(), old_names.end(), names.begin(), names.end(),
                      std::back_inserter(change.removed));
  const std::string shown = platform::path_text(path);
  // What a killed rewrite of this file left; a running one's temporary is spared.
  if (auto r = platform::resolve_links(path)) (void)platform::sweep_orphan_temps_of(*r, "tmp");

  if (names.empty()) {
    struct stat st {};
    // lstat looks at the entry itself, so a dangling link is found too; ENOENT from the removal
    // means it is already gone.
    if (::lstat(path.c_str(), &st) == 0)
      if (Result<void> gone = platform::remove_file(path); !gone && gone.error().sys_errno() != ENOENT)
        return std::move(gone).error().push_context(fmt::format("removing {}", shown));
    return change;
  }

  const std::string text = codex_rules_text(names);
  // Compares the whole text, not the names: a hand edit or changed header causes a rewrite even
  // when added and removed are both empty.
  if (text == old) return change;
  if (!path.parent_path().empty()) ZW_TRY_VOID(platform::create_folders_owned(path.parent_path()));
  // A link standing at the path stays a link: its target is what gets rewritten.
  std::filesystem::path resolved = path;
  if (auto r = platform::resolve_links(path)) resolved = std::move(*r);
  // A new file under umask 022 gets 0644; an existing one keeps its own permission bits.
  unsigned mode = 0666 & ~platform::current_umask();
  if (struct stat st {}; ::stat(resolved.c_str(), &st) == 0) mode = st.st_mode & 0777;

  auto made = platform::TempFile::create_beside(resolved, "tmp");
  if (!made) return std::move(made).error().push_context(fmt::format("writing {}", platform::temp_name_shown(path, "tmp")));
  platform::TempFile temp = std::move(*made);
  (void)temp.set_mode(mode);
  ZW_TRY_VOID(platform::take_target_owner(temp.fd(), resolved, shown));
  ZW_TRY_VOID(temp.write(text).context("writing {}", platform::path_text(temp.path())));
  ZW_TRY_VOID(temp.commit_to(resolved).context("replacing {}", shown));
  return change;
}

}  // namespace zw::agents
