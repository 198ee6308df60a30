/*
 * Syncs the installed packages' permissions first, then looks through the agents' settings files
 * for one-off allow rules that a wildcard already covers. The index goes through the sync, is
 * written back, and then yields the managed names, which drive both the covering check and the
 * wildcard list in the reply. Without a sweep the covered rules are only reported. With one, each
 * file is edited on its own, and a file whose edit fails becomes a warning hint while the loop
 * goes on to the next.
 */
#include "commands/pkg/automode/permissions.h"

#include <fmt/core.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "commands/pkg/agent_permissions.h"
#include "core/agents/agent_paths.h"
#include "core/agents/bash_rules.h"
#include "core/agents/codex_rules.h"
#include "core/agents/settings_editor.h"
#include "core/package/file_text.h"
#include "core/package/records.h"
#include "core/package/store.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/fd.h"
#include "support/json_util.h"

namespace zw::pkg {

namespace {

// Compared against the sync's hints as well as used for the one raised here, so both places must
// keep the same code.
constexpr std::string_view kSweepCode = "AUTOMODE_SWEEP_AVAILABLE";

// Missing, unreadable, not JSON or not an object: null.
Json auto_mode_block() {
  const Result<std::filesystem::path> settings_path = agents::claude_settings_path();
  if (!settings_path) return nullptr;
  Result<std::string> text = pkg_detail::read_file_bytes(*settings_path);
  if (!text) return nullptr;
  Result<Json> settings = json::parse(*text);
  if (!settings || !settings->is_object()) return nullptr;
  const auto it = settings->find("autoMode");
  return it == settings->end() ? Json(nullptr) : *it;
}

std::string joined(const std::vector<std::string>& rules) {
  std::string out;
  for (const std::string& rule : rules) {
    if (!out.empty()) out += ", ";
    out += rule;
  }
  return out;
}

}  // namespace

// Errors come only from finding the settings files, opening the store or writing the index. Later
// trouble with a settings file turns into a hint, so a sweep that could not edit a file still
// returns 0.
Result<int> cmd_pkg_permissions(bool sweep, const ApiClient& client, const agents::EditSeams& seams) {
  // The command is about the agents' files: without a place for them it fails before the store is touched.
  const std::vector<std::filesystem::path> files = ZW_TRY(agents::claude_settings_paths());
  ZW_TRY_VOID(open_store());
  Json index = read_installed();
  Hints hints = sync_agent_permissions(client, index);
  // The sync changes `index` in place and does not save it, so this write has to come after it.
  ZW_TRY_VOID(write_installed(index));

  // The managed set of the Codex rules file, screened the same way; of it, only the wildcards
  // that stand in the settings files may fold a user's one-off rule away.
  const agents::ProgramSearch search = package_program_search(env::process_lookup(), store_root());
  const std::set<std::string> bins = agents::managed_cli_names(index, &search);
  // Gathered from all the files before the loop starts, so a wildcard in one settings file can
  // cover a one-off in another, and edits made during the sweep do not alter what later files are
  // compared with.
  const std::set<std::string> covering = agents::wildcards_in_files(files, bins);
  Json report = Json::array();
  for (const std::filesystem::path& file : files) {
    std::vector<std::string> one_offs;
    for (const std::string& rule : agents::read_allow_rules(file))
      if (agents::is_subsumed_one_off(rule, covering)) one_offs.push_back(rule);
    if (one_offs.empty()) continue;
    const std::string shown = platform::path_text(file);
    if (!sweep) {
      report.push_back(Json{{"file", shown}, {"candidates", one_offs}});
      continue;
    }
    std::vector<std::string> removed;
    Result<bool> changed = agents::remove_allow_rules(file, one_offs, removed, seams);
    if (!changed) {
      // The fold was asked for: say it did not happen rather than drop it unseen.
      Hint hint = hints::make_warn_hint(
          "PERMISSIONS_SETTINGS_UNTOUCHED",
          fmt::format("{}: its subsumed one-off rule(s) {} were not folded: {}", shown, joined(one_offs),
                      changed.error().text()));
      hint.action = settings_fix_action(changed.error(), "", true);
      hint.cmd = "zorv-wiki pkg permissions --sweep";
      hints.push_back(std::move(hint));
      continue;
    }
    // Lists `removed`, which the edit itself filled, rather than the candidates read beforehand.
    // An edit that changed nothing adds no entry.
    if (*changed) report.push_back(Json{{"file", shown}, {"folded", removed}});
  }

  Json data = Json::object();
  data["autoMode"] = auto_mode_block();
  Json managed = Json::array();
  for (const std::string& bin : bins) managed.push_back(fmt::format("Bash({}:*)", bin));
  data["managed_bash_rules"] = std::move(managed);
  // Taken before `report` is moved into `data` on the next line.
  const bool listed = !report.empty();
  data[sweep ? "swept" : "sweep"] = std::move(report);

  // The sync's own hints may already carry this code, and one such hint per reply is enough.
  if (!sweep && listed &&
      std::none_of(hints.begin(), hints.end(), [](const Hint& h) { return h.code == kSweepCode; })) {
    Hint hint = hints::make_info_hint(
        kSweepCode,
        "subsumed one-off Bash rules listed under `sweep`; fold them with --sweep (only rules whose wildcard "
        "already exists are touched)");
    hint.cmd = "zorv-wiki pkg permissions --sweep";
    hints.push_back(std::move(hint));
  }
  output::print_ok(std::move(data), std::move(hints));
  return 0;
}

}  // namespace zw::pkg
