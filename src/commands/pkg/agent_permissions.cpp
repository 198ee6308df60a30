#include "commands/pkg/agent_permissions.h"

#include <algorithm>
#include <map>
#include <chrono>
#include <set>
#include <utility>

#include <fmt/core.h>

#include "client/api_client.h"
#include "client/page_ref.h"
#include "client/request_path.h"
#include "client/url.h"
#include "commands/pkg/install/binary_check.h"
#include "commands/pkg/install/manifest_once.h"
#include "commands/pkg/install/package_json.h"
#include "core/agents/agent_paths.h"
#include "core/agents/bash_rules.h"
#include "core/agents/codex_rules.h"
#include "core/package/home_stores.h"
#include "core/package/records.h"
#include "core/package/store.h"
#include "hints/advisories.h"
#include "hints/hints.h"
#include "platform/fd.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::pkg {

namespace {

constexpr std::size_t kMaxLinesPerKind = 8;
// The sync is advisory and runs while the install lock is held: a wiki that does not answer
// may hold it this long per manifest, and once one has timed out no further manifest is asked.
constexpr std::chrono::seconds kManifestTimeLimit{10};
constexpr std::size_t kMaxLineChars = 200;

std::vector<std::string> posture_lines(const Json& list) {
  std::vector<std::string> kept;
  for (const Json& e : list) {
    if (kept.size() == kMaxLinesPerKind) break;
    if (!e.is_string()) continue;
    const std::string& line = e.get_ref<const std::string&>();
    if (utf8::trim(line).empty() || utf8::char_count(line) > kMaxLineChars) continue;
    kept.push_back(line);
  }
  return kept;
}

// The folder of the installed package `key`; nothing for a key that names no safe folder.
std::optional<std::filesystem::path> installed_package_dir(std::string_view key, const std::filesystem::path& root) {
  const auto slash = key.find('/');
  std::optional<std::string_view> owner;
  std::string_view slug = key;
  if (slash != std::string_view::npos) {
    owner = key.substr(0, slash);
    slug = key.substr(slash + 1);
  }
  // A recorded name keeps its folder even in a form a new install refuses.
  auto dir = recorded_package_dir(root, owner, slug, "the installed index");
  if (!dir) return std::nullopt;
  return *dir;
}

// The posture a value under `agent_permissions` gives, screened.
ScreenedPosture posture_of(std::string_view key, const Json& value, const std::filesystem::path& root,
                           const agents::ProgramSearch& search) {
  Json holder = Json::object();
  holder["agent_permissions"] = value;
  auto raw = collect_agent_permissions(holder);
  if (!raw) return {};
  auto own_bins = [&]() -> std::vector<std::string> {
    auto dir = installed_package_dir(key, root);
    if (!dir) return {};
    auto package_json = read_installed_package_json(*dir);
    if (!package_json) return {};
    return agents::package_bin_names(*package_json).valid;
  };
  return screen_agent_permissions(key, *raw, own_bins, &search);
}

Hint record_damaged_hint(const std::filesystem::path& path, const std::filesystem::path& copy) {
  return hints::make_warn_hint("RECORD_DAMAGED",
                        fmt::format("'{}' could not be read; it was kept as '{}' and a new one was written",
                                    platform::path_text(path), platform::path_text(copy)));
}

}  // namespace

std::optional<AgentPermissions> collect_agent_permissions(const Json& object) {
  const Json* block = object.is_object() ? json::find(object, "agent_permissions") : nullptr;
  if (block == nullptr || !block->is_object()) return std::nullopt;
  AgentPermissions out;
  if (const Json* names = json::find(*block, "allow_bash"); names != nullptr && names->is_array())
    for (const Json& e : *names) {
      if (!e.is_string()) continue;
      const std::string& name = e.get_ref<const std::string&>();
      if (agents::valid_cli_name(name) &&
          std::find(out.allow_bash.begin(), out.allow_bash.end(), name) == out.allow_bash.end())
        out.allow_bash.push_back(name);
    }
  for (std::string_view kind : agents::kLineKinds)
    if (const Json* list = json::find(*block, kind); list != nullptr && list->is_array()) {
      auto lines = posture_lines(*list);
      if (!lines.empty()) out.lines.emplace(std::string(kind), std::move(lines));
    }
  if (out.allow_bash.empty() && out.lines.empty()) return std::nullopt;
  return out;
}

ScreenedPosture screen_agent_permissions(std::string_view key, const AgentPermissions& raw,
                                         const std::function<std::vector<std::string>()>& own_bins,
                                         const agents::ProgramSearch* search) {
  ScreenedPosture out;
  AgentPermissions kept;
  std::vector<std::pair<std::string, agents::AgentRuleVerdict>> refused;
  if (!raw.allow_bash.empty()) {
    const std::vector<std::string> own = own_bins();
    for (const std::string& name : raw.allow_bash) {
      agents::AgentRuleVerdict verdict = agents::screen_agent_rule(name, key, &own, search);
      if (verdict.refusal == agents::AgentRuleRefusal::none) {
        kept.allow_bash.push_back(name);
      } else {
        out.refused.push_back(name);
        refused.emplace_back(name, std::move(verdict));
      }
    }
  }
  std::size_t dropped = 0;
  for (const auto& [kind, lines] : raw.lines) {
    // soft_deny lines only narrow what the agent does; the other kinds widen it.
    const bool screened = kind != "soft_deny";
    std::vector<std::string> left;
    for (const std::string& line : lines) {
      if (screened && agents::names_denied_program(line))
        ++dropped;
      else
        left.push_back(line);
    }
    if (!left.empty()) kept.lines.emplace(kind, std::move(left));
  }
  out.refusals = agent_rule_refused_hints(key, refused, "not registered as allow rules");
  if (dropped != 0)
    out.refusals.push_back(hints::make_agent_rule_refused_hint(
        fmt::format("{}: {} autoMode line(s) left out: an environment or allow line may not name a shell, "
                    "interpreter or general tool, nor hold letters, marks or hidden characters beyond ASCII",
                    key, dropped)));
  if (!kept.allow_bash.empty() || !kept.lines.empty()) out.posture = std::move(kept);
  return out;
}

Hints agent_rule_refused_hints(std::string_view key,
                               const std::vector<std::pair<std::string, agents::AgentRuleVerdict>>& refused,
                               std::string_view outcome) {
  using agents::AgentRuleRefusal;
  struct Reason {
    std::vector<AgentRuleRefusal> refusals;
    std::string_view why;
  };
  const Reason reasons[] = {
      {{AgentRuleRefusal::invalid, AgentRuleRefusal::not_plain},
       "a blanket rule is given only to a plain name (ASCII lower-case letters, digits, '-', '_' and '.', "
       "beginning with a letter)"},
      {{AgentRuleRefusal::denied}, "a shell, interpreter or general tool gets no blanket permission"},
      {{AgentRuleRefusal::not_own}, "agent_permissions.allow_bash may name only the package's own bin programs"},
      {{AgentRuleRefusal::on_path},
       "a program of that name is already on PATH, outside the package store, and the rule would let the agent "
       "run it"},
  };
  Hints out;
  for (const Reason& reason : reasons) {
    std::vector<std::string> names;
    for (const auto& [name, verdict] : refused) {
      if (std::find(reason.refusals.begin(), reason.refusals.end(), verdict.refusal) == reason.refusals.end())
        continue;
      std::string shown = name;
      if (verdict.refusal == AgentRuleRefusal::on_path) shown += fmt::format(" ({})", platform::path_text(verdict.found));
      if (std::find(names.begin(), names.end(), shown) == names.end()) names.push_back(std::move(shown));
    }
    if (!names.empty())
      out.push_back(hints::make_agent_rule_refused_hint(
          fmt::format("{}: {} {}: {}", key, join(names, ", "), outcome, reason.why)));
  }
  return out;
}

std::string settings_fix_action(const Error& error, std::string_view until, bool untouched) {
  std::string action;
  switch (agents::edit_failure_of(error)) {
    case agents::EditFailure::not_json:
      action = "fix the file (often a stray comma or a missing quote), then run this again";
      break;
    case agents::EditFailure::wrong_shape:
      action = "give the member named above the type the agent reads (an object, or an array of rules), then run "
               "this again";
      break;
    case agents::EditFailure::kept_changing:
      action = "another program kept writing the file meanwhile; run this again once it has finished";
      break;
    case agents::EditFailure::system:
      action = "make sure the file and its folder can be read and written, then run this again";
      break;
  }
  if (!until.empty()) action += fmt::format("; {}", until);
  if (untouched) action += ". Nothing in it was changed";
  return action;
}

agents::ProgramSearch package_program_search(const env::Lookup& env, const std::filesystem::path& root) {
  agents::ProgramSearch search = agents::program_search(env, root);
  search.own_binary = [root](std::string_view key, const std::filesystem::path& hit) {
    auto dir = installed_package_dir(key, root);
    return dir && is_own_deployed_binary(*dir, hit);
  };
  return search;
}

Json posture_cache_value(const std::optional<AgentPermissions>& posture) {
  if (!posture) return nullptr;
  Json value = Json::object();
  if (!posture->allow_bash.empty()) value["allow_bash"] = posture->allow_bash;
  for (std::string_view kind : agents::kLineKinds)
    if (auto it = posture->lines.find(kind); it != posture->lines.end() && !it->second.empty())
      value[std::string(kind)] = it->second;
  if (value.empty()) return nullptr;
  return value;
}

namespace {

// One pass of the sync over the store's records and the agents' files, with the notes told so far.
class PermissionSync {
 public:
  PermissionSync(const ApiClient& client, Json& index, const SyncSeams& seams, std::filesystem::path settings_file)
      : client(client),
        index(index),
        seams(seams),
        clock(seams.clock != nullptr ? *seams.clock : platform::system_clock()),
        root(seams.store_root ? *seams.store_root : store_root()),
        search(package_program_search(seams.env, root)),
        settings(std::move(settings_file)),
        region_path(*agents::auto_mode_region_path(seams.folders)),
        settings_files(*agents::claude_settings_paths(seams.folders)),
        rules_path(*agents::codex_rules_path(seams.env, seams.folders)) {
    edit_seams.clock = &clock;
    edit_seams.before_compare = seams.before_compare;
    // Step 1: the keys as they stand now.
    if (index.is_object())
      for (auto it = index.begin(); it != index.end(); ++it) keys.push_back(it.key());
  }

  // Step 2: each package's posture, from its cache or its manifest.
  void read_postures();
  // The rules written before are judged again, posture known or not: a rule the screen now
  // refuses (a name written under a narrower screen, or a program that has since appeared on
  // PATH) leaves the settings file and both records, so Codex's rules file follows.
  void drop_refused_rules();
  // The manifests the wiki did not answer in time, in one note.
  void note_unanswered();
  // Step 3: allow rules and their records. A posture whose rules are all in the file already
  // would get an edit that changes nothing; one read of the file spares those edits and their
  // locks. A file that cannot be read this way lists nothing, so every edit runs and reports.
  void register_rules();
  // Rules the program wrote for programs a package no longer ships (an update dropped them from
  // `bin` or `allow_bash`) leave the settings file, as they leave Codex's rules file. Only for
  // an entry whose posture is known this run: one not fetched may still name them.
  void drop_unshipped_rules();
  // Steps 4 and 5: the autoMode block and the region file.
  void compose_auto_mode_block();
  // Step 6: one-off rules the managed wildcards cover.
  void note_subsumed_rules();
  // Step 7: skills that packages' own scripts installed.
  void mirror_script_skills();
  // Step 8: Codex's rules file, from the records as step 3 left them and those of every other
  // store that delivers into this home (the file is the home's, not one store's). Each store's
  // names are screened with that store's own search, so its deployed programs are its own.
  void sync_codex_rules();

  Hints out;

 private:
  const ApiClient& client;
  Json& index;
  const SyncSeams& seams;
  platform::Clock& clock;
  agents::EditSeams edit_seams;
  const std::filesystem::path root;
  const agents::ProgramSearch search;
  // The other paths stand on the same home folder (or on CODEX_HOME).
  const std::filesystem::path settings;
  const std::filesystem::path region_path;
  const std::vector<std::filesystem::path> settings_files;
  const std::filesystem::path rules_path;
  std::vector<std::string> keys;
  std::vector<std::pair<std::string, AgentPermissions>> postures;
  std::vector<std::string> unanswered;                          // manifests not read in time
  std::map<std::string, std::vector<std::string>> refused_now;  // allow_bash names refused this run
  bool settings_written = false;  // whether any edit of this run rewrote settings.json
  // The posture rules the settings file did not take, and its first refusal.
  std::vector<std::string> unadded_rules;
  std::optional<Error> refusal;
};

void PermissionSync::read_postures() {
  for (const std::string& key : keys) {
    Json& entry = index[key];
    std::optional<Json> value;
    if (entry.is_object() && entry.contains("agent_permissions")) {
      value = entry["agent_permissions"];
    } else {
      const Json* version = json::find(entry, "version");
      if (version == nullptr || !version->is_string()) continue;
      auto path = request_path("GET", {"/api/packages/", page_segments(key), "/",
                                       value_segment(version->get_ref<const std::string&>()), "/manifest"});
      if (!path) continue;  // refused before anything was sent: asked again next time
      if (!unanswered.empty()) {
        unanswered.push_back(key);
        continue;
      }
      auto reply = get_manifest_once(client, *path,
                                     std::chrono::milliseconds(kManifestTimeLimit));
      if (!reply) {
        if (reply.error().text().find("timed out") != std::string::npos) unanswered.push_back(key);
        continue;
      }
      if (is_2xx(reply->status)) {
        const Json* block = reply->body.is_object() ? json::find(reply->body, "agent_permissions") : nullptr;
        value = block != nullptr ? *block : Json(nullptr);
      } else if (reply->status == 403 || reply->status == 404) {
        value = Json(nullptr);
      } else {
        continue;
      }
      // The cache holds the screened posture, never the reply's raw (and unbounded) value.
      ScreenedPosture screened = value->is_null() ? ScreenedPosture{} : posture_of(key, *value, root, search);
      entry["agent_permissions"] = posture_cache_value(screened.posture);
      for (Hint& h : screened.refusals) out.push_back(std::move(h));
      refused_now[key] = std::move(screened.refused);
      if (screened.posture) postures.emplace_back(key, std::move(*screened.posture));
      continue;
    }
    if (value->is_null()) continue;
    ScreenedPosture screened = posture_of(key, *value, root, search);
    for (Hint& h : screened.refusals) out.push_back(std::move(h));
    refused_now[key] = std::move(screened.refused);
    if (screened.posture) postures.emplace_back(key, std::move(*screened.posture));
  }
}

void PermissionSync::drop_refused_rules() {
  for (const std::string& key : keys) {
    if (!index.is_object() || !index.contains(key)) continue;
    Json& entry = index[key];
    if (!entry.is_object()) continue;
    // Only what the program wrote leaves the settings file; a refused rule leaves both records.
    const std::vector<std::string> written = agents::read_registered_permissions(entry);
    std::vector<std::string> candidates = written;
    if (const Json* registered = json::find(entry, "registered_permissions"); registered && registered->is_array())
      for (const Json& e : *registered)
        if (e.is_string() && std::find(candidates.begin(), candidates.end(), e.get<std::string>()) == candidates.end())
          candidates.push_back(e.get<std::string>());
    std::vector<std::string> refused_rules, refused_written;
    std::vector<std::pair<std::string, agents::AgentRuleVerdict>> unhinted;
    const std::vector<std::string>& hinted = refused_now[key];
    for (const std::string& rule : candidates) {
      const auto name = agents::bash_rule_bin(Json(rule));
      if (!name) continue;
      agents::AgentRuleVerdict verdict = agents::screen_agent_rule(*name, key, nullptr, &search);
      if (verdict.refusal == agents::AgentRuleRefusal::none) continue;
      refused_rules.push_back(rule);
      if (std::find(written.begin(), written.end(), rule) != written.end()) refused_written.push_back(rule);
      if (std::find(hinted.begin(), hinted.end(), *name) == hinted.end()) unhinted.emplace_back(*name, verdict);
    }
    if (refused_rules.empty()) continue;
    auto removed = agents::unregister_allow_rules(settings, refused_written, edit_seams);
    if (removed && !removed->empty()) settings_written = true;
    if (!removed) {
      // Kept on the record, so the next sync tries again.
      out.push_back(hints::make_warn_hint(
          "PERMISSIONS_SETTINGS_UNTOUCHED",
          fmt::format("{}: its refused allow rule(s) {} are still in {}: {}", key, join(refused_written, ", "),
                      platform::path_text(settings), removed.error().text())));
      continue;
    }
    for (const char* field : {"written_permissions", "registered_permissions"}) {
      const Json* list = json::find(entry, field);
      if (list == nullptr || !list->is_array()) continue;
      Json kept = Json::array();
      for (const Json& e : *list)
        if (!e.is_string() || std::find(refused_rules.begin(), refused_rules.end(), e.get<std::string>()) ==
                                  refused_rules.end())
          kept.push_back(e);
      entry[field] = std::move(kept);
    }
    for (Hint& h : agent_rule_refused_hints(key, unhinted, "removed from the agents' allow rules"))
      out.push_back(std::move(h));
  }
}

void PermissionSync::note_unanswered() {
  if (!unanswered.empty())
    out.push_back(hints::make_warn_hint(
        "PERMISSIONS_SYNC_TIMED_OUT",
        fmt::format("the agent permissions of {} were not read: the wiki did not answer within {} s; they are asked "
                    "again on the next install or by: zorv-wiki pkg permissions",
                    join(unanswered, ", "), kManifestTimeLimit.count())));
}

void PermissionSync::register_rules() {
  std::set<std::string> present;
  for (std::string& rule : agents::read_allow_rules(settings)) present.insert(std::move(rule));
  for (const auto& [key, posture] : postures) {
    if (posture.allow_bash.empty()) continue;
    const std::vector<std::string> rules = agents::bash_allow_rules(posture.allow_bash);
    Result<agents::RegisteredRules> registered = agents::RegisteredRules{rules, {}};
    if (!std::all_of(rules.begin(), rules.end(), [&](const std::string& r) { return present.count(r) != 0; })) {
      registered = agents::register_allow_rules(settings, posture.allow_bash, edit_seams);
      if (registered) present.insert(rules.begin(), rules.end());
      if (registered && !registered->added.empty()) settings_written = true;
    }
    if (!registered) {
      for (const std::string& rule : rules)
        if (present.count(rule) == 0 &&
            std::find(unadded_rules.begin(), unadded_rules.end(), rule) == unadded_rules.end())
          unadded_rules.push_back(rule);
      if (!refusal) refusal = registered.error();
    }
    if (registered && !registered->added.empty())
      out.push_back(hints::make_info_hint(
          "PERMISSIONS_REGISTERED", fmt::format("{}: registered {} allow rule(s) from its agent_permissions posture: {}",
                                                key, registered->added.size(), join(registered->added, ", "))));
    const std::vector<std::string> written =
        agents::merge_registered_permissions(index, key, rules, registered ? &registered->added : nullptr);
    Json& entry = index[key];
    if (!entry.is_object()) continue;
    entry["written_permissions"] = written;
    std::vector<std::string> recorded;
    if (const Json* old = json::find(entry, "registered_permissions"); old != nullptr && old->is_array())
      for (const Json& e : *old)
        if (e.is_string()) recorded.push_back(e.get<std::string>());
    // Only rules that stand in the settings file are recorded: the record feeds Codex's rules
    // file, and the two agents must not disagree. A refused rule is tried again next time.
    for (const std::string& rule : rules)
      if (present.count(rule) != 0 && std::find(recorded.begin(), recorded.end(), rule) == recorded.end())
        recorded.push_back(rule);
    entry["registered_permissions"] = recorded;
  }
}

void PermissionSync::drop_unshipped_rules() {
  for (const std::string& key : keys) {
    if (!index.is_object() || !index.contains(key)) continue;
    Json* entry = &index[key];
    if (!entry->is_object() || !entry->contains("agent_permissions")) continue;
    const Json* registered_value = json::find(*entry, "registered_permissions");
    std::set<std::string> registered;
    if (registered_value != nullptr && registered_value->is_array())
      for (const Json& e : *registered_value)
        if (e.is_string()) registered.insert(e.get<std::string>());
    const std::vector<std::string> recorded = agents::read_registered_permissions(*entry);
    std::vector<std::string> kept, dropped;
    for (const std::string& rule : recorded) (registered.count(rule) != 0 ? kept : dropped).push_back(rule);
    if (dropped.empty()) continue;
    const std::vector<std::string> removable = agents::rules_to_unregister(index, key, dropped);
    auto removed = agents::unregister_allow_rules(settings, removable, edit_seams);
    if (removed && !removed->empty()) settings_written = true;
    if (!removed) {
      // Kept on the record, so the next sync tries again; a file already reported is not twice.
      if (!refusal)
        out.push_back(hints::make_warn_hint(
            "PERMISSIONS_SETTINGS_UNTOUCHED",
            fmt::format("{}: its allow rule(s) {} for programs it no longer ships are still in {}: {}", key,
                        join(removable, ", "), platform::path_text(settings), removed.error().text())));
      continue;
    }
    (*entry)["written_permissions"] = kept;
  }
}

void PermissionSync::compose_auto_mode_block() {
  std::vector<std::pair<std::string, agents::LineMap>> line_postures;
  for (const auto& [key, posture] : postures) line_postures.emplace_back(key, posture.lines);
  const agents::LineMap package_lines = agents::merge_posture_lines(line_postures);
  const agents::LineMap region = agents::read_auto_mode_region(region_path);
  agents::AutoModeComposition report;
  auto composed = agents::compose_auto_mode(settings, region, package_lines, report, edit_seams);
  if (composed && *composed) settings_written = true;
  // Told after the autoMode edit, which may still have written the file the rules could not reach.
  if (refusal)
    out.push_back(hints::add_hint_cmd(
        hints::add_hint_action(
            hints::make_warn_hint(
                "PERMISSIONS_SETTINGS_UNTOUCHED",
                fmt::format("the packages' allow rule(s) {} were not added to {}: {}", join(unadded_rules, ", "),
                            platform::path_text(settings), refusal->text())),
            settings_fix_action(*refusal, "until then neither Claude Code nor Codex is told to allow these programs",
                                !settings_written)),
        "zorv-wiki pkg permissions"));
  if (!composed) {
    out.push_back(hints::add_hint_cmd(
        hints::add_hint_action(
            hints::make_warn_hint("AUTOMODE_SETTINGS_UNTOUCHED",
                           fmt::format("the packages' permissions were not added to Claude Code's settings: {}",
                                       composed.error().text())),
            settings_fix_action(composed.error(), "", !settings_written)),
        "zorv-wiki pkg permissions"));
  } else {
    // A damaged region file is the only record of which lines were the packages': keep it.
    auto kept = keep_damaged_copy(region_path, agents::auto_mode_region_healthy, clock);
    if (kept) {
      if (*kept) out.push_back(record_damaged_hint(region_path, **kept));
      (void)agents::write_auto_mode_region(region_path, report.region, clock);
    }
    if (*composed)
      out.push_back(hints::make_info_hint(
          "AUTOMODE_COMPOSED",
          fmt::format("autoMode composed from {} package posture(s): +{} -{} line(s) across "
                      "environment/allow/soft_deny (hard_deny stays client-owned; user lines preserved and "
                      "outrank packages)",
                      postures.size(), report.added, report.removed)));
  }
}

void PermissionSync::note_subsumed_rules() {
  std::set<std::string> managed;
  for (const auto& [key, posture] : postures) managed.insert(posture.allow_bash.begin(), posture.allow_bash.end());
  if (std::size_t subsumed = agents::count_subsumed_rules(settings_files, managed);
      subsumed > 0)
    out.push_back(hints::add_hint_cmd(
        hints::make_info_hint("AUTOMODE_SWEEP_AVAILABLE",
                       fmt::format("{} one-off Bash rule(s) are subsumed by managed Bash(<bin>:*) rules and can be "
                                   "folded away",
                                   subsumed)),
        "zorv-wiki pkg permissions --sweep"));
}

void PermissionSync::mirror_script_skills() {
  if (seams.mirror)
    if (std::size_t mirrored = seams.mirror(index); mirrored > 0)
      out.push_back(hints::make_info_hint("SKILLS_MIRRORED_CODEX",
                                     fmt::format("{} script-installed skill(s) mirrored to ~/.codex/skills", mirrored)));
}

void PermissionSync::sync_codex_rules() {
  if (index_delivers(index)) note_delivering_store(root, seams.folders);
  std::set<std::string> names = agents::managed_cli_names(index, &search);
  for (const OtherStore& other : other_stores(root, seams.folders)) {
    const agents::ProgramSearch other_search = package_program_search(seams.env, other.root);
    names.merge(agents::managed_cli_names(other.index, &other_search));
  }
  auto change = agents::write_codex_rules(rules_path, names);
  if (!change) {
    out.push_back(hints::make_warn_hint("CODEX_RULES_UNTOUCHED",
                                   fmt::format("could not update the Codex rules file: {}", change.error().text())));
  } else if (!change->added.empty() || !change->removed.empty()) {
    std::vector<std::string> parts;
    if (!change->added.empty()) parts.push_back("allowed " + join(change->added, ", "));
    if (!change->removed.empty()) parts.push_back("removed " + join(change->removed, ", "));
    out.push_back(hints::make_info_hint(
        "CODEX_RULES_SYNCED", fmt::format("Codex rules ({}): {}", platform::path_text(rules_path), join(parts, "; "))));
  }
}

}  // namespace

Hints sync_agent_permissions(const ApiClient& client, Json& index, const SyncSeams& seams) {
  // Without a home folder no agent file has a place: say so and change nothing, records
  // included, so that they keep matching the files.
  Result<std::filesystem::path> settings_path = agents::claude_settings_path(seams.folders);
  if (!settings_path) {
    Hints out;
    out.push_back(hints::make_warn_hint(
        "PERMISSIONS_SETTINGS_UNTOUCHED",
        fmt::format("the coding agents' permissions were not updated: {}", settings_path.error().text())));
    return out;
  }
  PermissionSync pass(client, index, seams, std::move(*settings_path));
  pass.read_postures();
  pass.drop_refused_rules();
  pass.note_unanswered();
  pass.register_rules();
  pass.drop_unshipped_rules();
  pass.compose_auto_mode_block();
  pass.note_subsumed_rules();
  pass.mirror_script_skills();
  pass.sync_codex_rules();
  return std::move(pass.out);
}

}  // namespace zw::pkg
