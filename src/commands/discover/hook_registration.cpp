/*
 * Adds, removes and reports one command entry under hooks.UserPromptSubmit in the settings files
 * of Claude Code and Codex. Turning the hook on or off edits the files one after the other through
 * the settings editor, where a failed edit becomes a warning and the loop goes on, and then
 * records the choice in the state file. An entry counts as ours by the argument text in its
 * command, not by the program's path, so one that names a program in another place is still found.
 * Status joins what the settings hold with the stored choice and a summary of the local index.
 */
#include "commands/discover/hook_registration.h"

#include <sys/stat.h>

#include <chrono>

#include <fmt/core.h>

#include "core/agents/agent_paths.h"
#include "hints/hints.h"
#include "platform/exe_path.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::discover {

namespace {

using std::filesystem::path;

constexpr std::string_view kUntouchedCode = "DISCOVER_HOOK_CONFIG_UNTOUCHED";

platform::Clock& clock_of(const HookEnvironment& environment) {
  return environment.clock != nullptr ? *environment.clock : platform::system_clock();
}

// A clock set before 1970 gives 0, since a negative count cast to unsigned would turn into a huge
// time.
std::uint64_t now_seconds(const platform::Clock& clock) {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

// One byte outside this list, such as a space or a byte of a non-ASCII letter, is enough to have
// the whole path quoted.
bool plain_shell_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("_./+@%:,=-").find(c) != std::string_view::npos;
}

// A substring match, so the program in front and its quoting do not matter: `zorv-wiki discover
// suggest --hook` and `"/opt/my tools/zw" discover suggest --hook` both match. An entry with no
// command, or one that is not text, belongs to the user.
bool is_our_entry(const Json& entry) {
  const Json* command = json::find(entry, "command");
  return command != nullptr && command->is_string() &&
         command->get_ref<const std::string&>().find(kHookArguments) != std::string::npos;
}

// "/hooks/UserPromptSubmit" when it is an array.
Json* prompt_groups(Json& root) {
  // An unexpected shape gives null and nothing is created on the way, so this can be asked of
  // settings that have no hooks at all.
  if (!root.is_object()) return nullptr;
  auto hooks = root.find("hooks");
  if (hooks == root.end() || !hooks->is_object()) return nullptr;
  auto groups = hooks->find("UserPromptSubmit");
  if (groups == hooks->end() || !groups->is_array()) return nullptr;
  // Points into `root`, so it is good only while the tree around it stays unchanged.
  return &*groups;
}

// A group's "hooks" array, or null.
Json* group_hooks(Json& group) {
  if (!group.is_object()) return nullptr;
  auto hooks = group.find("hooks");
  if (hooks == group.end() || !hooks->is_array()) return nullptr;
  return &*hooks;
}

// The entries are copied, so the result does not depend on the groups being left in place.
std::vector<Json> our_entries(Json& root) {
  std::vector<Json> found;
  if (Json* groups = prompt_groups(root))
    for (Json& group : *groups)
      if (Json* hooks = group_hooks(group))
        for (const Json& entry : *hooks)
          if (is_our_entry(entry)) found.push_back(entry);
  return found;
}

// Takes our entries out of every group, then drops every group whose "hooks" is empty. True
// when an entry was removed.
bool strip_our_entries(Json& groups) {
  bool removed = false;
  for (Json& group : groups) {
    Json* hooks = group_hooks(group);
    if (hooks == nullptr) continue;
    // Rebuilt in order, so the user's own entries keep their places.
    Json kept = Json::array();
    for (const Json& entry : *hooks) {
      if (is_our_entry(entry))
        removed = true;
      else
        kept.push_back(entry);
    }
    *hooks = std::move(kept);
  }
  Json kept_groups = Json::array();
  for (Json& group : groups) {
    Json* hooks = group_hooks(group);
    // A group without a "hooks" array is kept as it stands. One whose array was already empty
    // before the first pass is dropped too.
    if (hooks != nullptr && hooks->empty()) continue;
    kept_groups.push_back(std::move(group));
  }
  groups = std::move(kept_groups);
  return removed;
}

Hint untouched_hint(const std::string& agent, const Error& error) {
  return hints::make_warn_hint(kUntouchedCode, fmt::format("{}: {}", agent, error.text()));
}

agents::EditSeams seams_of(const HookEnvironment& environment) {
  agents::EditSeams seams;
  seams.clock = environment.clock;
  return seams;
}

// stat follows symbolic links, so a link to a missing file counts as absent, as does a path stat
// cannot reach.
bool file_exists(const path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

// Either path failing returns its error for the whole list, so callers get both targets or none.
Result<std::vector<HookTarget>> hook_targets(const HookEnvironment& environment) {
  return std::vector<HookTarget>{
      HookTarget{"Claude Code", ZW_TRY(agents::claude_settings_path(environment.folders))},
      HookTarget{"Codex", ZW_TRY(agents::codex_home_dir(environment.env, environment.folders)) / "hooks.json"},
  };
}

std::string hook_command(const Result<path>& executable) {
  std::string program = "zorv-wiki";
  // The command is stored in a JSON file, whose text is UTF-8, so a path in other bytes falls back
  // to the bare program name and is then found through the shell's search path.
  if (executable && utf8::is_valid(executable->native()) && !executable->native().empty()) {
    const std::string& text = executable->native();
    // `/usr/local/bin/zw` stays bare, while the space in `/opt/my tools/zw` makes it `"/opt/my
    // tools/zw"`.
    bool plain = true;
    for (char c : text) plain = plain && plain_shell_byte(c);
    // The agent hands the text to a shell: quoted so no byte of the path can run anything.
    program = plain ? text : "\"" + hints::escape_in_double_quotes(text) + "\"";
  }
  return fmt::format("{} {}", program, kHookArguments);
}

std::string hook_command(const HookEnvironment& environment) {
  return hook_command(environment.executable_path ? environment.executable_path() : platform::executable_path());
}

Json prompt_hook_entry(std::string command) {
  Json entry = Json::object();
  entry["type"] = "command";
  entry["command"] = std::move(command);
  entry["timeout"] = static_cast<std::uint64_t>(5);
  return entry;
}

bool hook_is_registered(const Json& settings) {
  // prompt_groups takes a tree it may hand out for editing, so the search runs on a copy and the
  // caller's settings stay const.
  Json copy = settings;
  Json* groups = prompt_groups(copy);
  return groups != nullptr && !groups->empty() && !our_entries(copy).empty();
}

Result<bool> add_prompt_hook(const path& settings, const std::string& command, const agents::EditSeams& seams) {
  const std::string shown = platform::path_text(settings);
  const Json wanted = prompt_hook_entry(command);
  auto edit = [&](Json& root) -> Result<agents::EditAnswer> {
    std::vector<Json> ours = our_entries(root);
    // Only a single entry equal to the wanted one leaves the file alone. Two copies, or one with
    // another path or timeout, are all taken out and replaced by one new entry, so repeated runs
    // never pile up entries.
    if (ours.size() == 1 && json::strict_equal(ours.front(), wanted)) return agents::EditAnswer::unchanged;
    // Must come before the new entry is added, which the same match would otherwise take out
    // again.
    if (Json* groups = prompt_groups(root)) strip_our_entries(*groups);
    if (!root.contains("hooks")) root["hooks"] = Json::object();
    Json& hooks = root["hooks"];
    // A value of another type, null included, is the user's and is reported instead of being
    // overwritten.
    if (!hooks.is_object()) return Error::format("{}: hooks is not an object; refusing to modify it", shown);
    if (!hooks.contains("UserPromptSubmit")) hooks["UserPromptSubmit"] = Json::array();
    Json& groups = hooks["UserPromptSubmit"];
    if (!groups.is_array())
      return Error::format("{}: hooks.UserPromptSubmit is not an array; refusing to modify it", shown);
    // The entry gets a group of its own at the end, so nothing set on a user's group applies to
    // it.
    Json group = Json::object();
    group["hooks"] = Json::array({wanted});
    groups.push_back(std::move(group));
    return agents::EditAnswer::changed;
  };
  return agents::edit_settings_file(settings, edit, seams);
}

Result<bool> remove_prompt_hook(const path& settings, const agents::EditSeams& seams) {
  auto edit = [](Json& root) -> Result<agents::EditAnswer> {
    Json* groups = prompt_groups(root);
    // Dropping an already empty group does not count as a change by itself; one of our entries
    // must have been removed.
    if (groups == nullptr || !strip_our_entries(*groups)) return agents::EditAnswer::unchanged;
    return agents::EditAnswer::changed;
  };
  return agents::edit_settings_file(settings, edit, seams);
}

Result<void> write_discover_hook_state(bool disabled, const HookEnvironment& environment) {
  Json state = Json::object();
  state["disabled"] = disabled;
  state["changed_at"] = now_seconds(clock_of(environment));
  return environment.state.write_state_file(environment.state.hook_state_path, json::compact(state));
}

Result<void> turn_discover_hook_on(bool default_, output::Printer& printer, const HookEnvironment& environment) {
  // With `default_` set, an earlier choice of off wins and nothing is written. Without it the
  // check is skipped, and the state write below clears that choice.
  if (default_ && environment.state.hook_disabled()) {
    printer.ok_lines({"discovery hook: left off (you turned it off earlier; `zorv-wiki discover hook on` turns it "
                      "back on)"},
                     Json{{"registered", false}, {"disabled", true}}, {});
    return ok();
  }
  // Before anything is written: without a place for the agents' files the hook is neither on nor off.
  const std::vector<HookTarget> targets = ZW_TRY(hook_targets(environment));
  const std::string command = hook_command(environment);
  Json registered = Json::array();
  Hints warnings;
  for (const HookTarget& target : targets) {
    // The bool inside the result is not looked at: an agent whose file already held the right
    // entry is listed as registered too.
    auto added = add_prompt_hook(target.settings, command, seams_of(environment));
    if (!added) {
      warnings.push_back(untouched_hint(target.agent, added.error()));
      continue;
    }
    registered.push_back(Json{{"agent", target.agent}, {"path", platform::path_text(target.settings)}});
  }
  // Comes after the edits and runs even when both gave warnings. If it fails, the error is
  // returned and the edits already made stay.
  ZW_TRY_VOID(write_discover_hook_state(false, environment));
  Json data = Json::object();
  data["registered"] = std::move(registered);
  data["command"] = command;
  printer.ok_lines({"discovery hook: on for Claude Code and Codex. On each prompt, a wiki tool you have not installed "
                    "is suggested to the agent when the match is confident; the prompt is matched locally and never "
                    "sent anywhere.",
                    "turn it off with: zorv-wiki discover hook off"},
                   std::move(data), std::move(warnings));
  return ok();
}

Result<void> turn_discover_hook_off(output::Printer& printer, const HookEnvironment& environment) {
  const std::vector<HookTarget> targets = ZW_TRY(hook_targets(environment));
  bool removed = false;
  Hints warnings;
  for (const HookTarget& target : targets) {
    // A missing file has no entry to take out, so the editor is not called for it.
    if (!file_exists(target.settings)) continue;
    auto taken = remove_prompt_hook(target.settings, seams_of(environment));
    if (!taken)
      warnings.push_back(untouched_hint(target.agent, taken.error()));
    else if (*taken)
      removed = true;
  }
  // Recorded even when no entry was found, because this is the choice that a later `on` with
  // `default_` set respects.
  ZW_TRY_VOID(write_discover_hook_state(true, environment));
  Json data = Json::object();
  data["registered"] = false;
  data["removed"] = removed;
  data["disabled"] = true;
  printer.ok_lines({"discovery hook: off, and it stays off across updates (`zorv-wiki discover hook on` to undo)"},
                   std::move(data), std::move(warnings));
  return ok();
}

void print_discover_hook_status(output::Printer& printer, const HookEnvironment& environment) {
  platform::Clock& clock = clock_of(environment);
  Json agents_json = Json::array();
  std::vector<std::string> parts;
  bool any = false;
  Hints warnings;
  const Result<std::vector<HookTarget>> targets = hook_targets(environment);
  // Without a home folder neither agent can have the hook: both say no, and the warning says why.
  const std::vector<HookTarget> unplaced{{"Claude Code", {}}, {"Codex", {}}};
  if (!targets) warnings.push_back(untouched_hint("Claude Code and Codex", targets.error()));
  for (const HookTarget& target : targets ? *targets : unplaced) {
    auto read = targets ? agents::read_settings_object(target.settings, clock)
                        : Result<agents::SettingsRead>(targets.error());
    // A file that could not be read shows as "no", the same as one without the entry.
    const bool registered = read && hook_is_registered(read->object);
    any = any || registered;
    parts.push_back(fmt::format("{} {}", target.agent, registered ? "yes" : "no"));
    agents_json.push_back(Json{{"agent", target.agent}, {"registered", registered}});
  }
  const bool disabled = environment.state.hook_disabled();
  const std::optional<HookIndexSummary> index = environment.state.read_index();

  std::string first;
  // The stored choice comes first, so a disabled hook reads "off" even if entries remain.
  // Otherwise one registered agent is enough for a line like "on (Claude Code yes, Codex no)".
  if (disabled) {
    first = "off";
  } else if (any) {
    std::string joined;
    for (const auto& p : parts) joined += (joined.empty() ? "" : ", ") + p;
    first = fmt::format("on ({})", joined);
  } else {
    first = "not registered (`zorv-wiki discover hook on`)";
  }
  std::vector<std::string> lines{fmt::format("discovery hook: {}", first)};

  Json index_json = nullptr;
  if (!index) {
    lines.emplace_back("index: not fetched yet (fetched on the next prompt, or `zorv-wiki discover index refresh`)");
  } else {
    const std::uint64_t now = now_seconds(clock);
    // Whole hours, rounded down: 7199 seconds give 1. A fetch time ahead of the clock gives 0
    // instead of wrapping round.
    const std::uint64_t age_hours = (now > index->fetched_at ? now - index->fetched_at : 0) / 3600;
    const bool same = index->identity == environment.state.current_identity();
    // The refresh note starts at 25 full hours, which is 90000 seconds.
    lines.push_back(fmt::format("index: {} pages, {} h old{}, {}", index->entries, age_hours,
                                age_hours >= 25 ? " (refreshes on the next prompt)" : "",
                                same ? "fetched as you" : "fetched as another identity (refetches on the next prompt)"));
    index_json = Json::object();
    index_json["entries"] = static_cast<std::uint64_t>(index->entries);
    index_json["age_hours"] = age_hours;
    index_json["current_identity"] = same;
    index_json["registry"] = index->registry;
  }
  Json data = Json::object();
  // True when at least one agent has the entry, whatever "disabled" says, so a reader of the JSON
  // needs both.
  data["registered"] = any;
  data["agents"] = std::move(agents_json);
  data["disabled"] = disabled;
  data["index"] = std::move(index_json);
  printer.ok_lines(lines, std::move(data), std::move(warnings));
}

}  // namespace zw::discover
