#pragma once
// `discover hook on`, `off` and `status`: the prompt hook's entry in the settings of Claude
// Code and Codex, and the user's on/off choice kept in the discover state folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agents/settings_editor.h"
#include "output/output.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::discover {

// One agent whose settings carry the hook.
struct HookTarget {
  std::string agent;               // "Claude Code", "Codex"
  std::filesystem::path settings;  // its settings (or hooks) file
};

// What `status` shows of the local discovery index.
struct HookIndexSummary {
  std::size_t entries = 0;
  std::uint64_t fetched_at = 0;  // seconds since 1970
  std::string identity;
  std::string registry;
};

// The discover state the hook commands read and write; the discover command fills it with its
// state folder's own readers and writer.
struct HookStateAccess {
  std::filesystem::path hook_state_path;  // discover-hook.json
  // Replaces a state file whole.
  std::function<Result<void>(const std::filesystem::path&, std::string_view bytes)> write_state_file;
  // True when the hook is switched off (the environment or discover-hook.json).
  std::function<bool()> hook_disabled;
  std::function<std::optional<HookIndexSummary>()> read_index;
  std::function<std::string()> current_identity;
};

struct HookEnvironment {
  platform::KnownFolders folders;
  env::Lookup env = env::process_lookup();
  platform::Clock* clock = nullptr;  // the system clock when null
  // platform::executable_path when empty.
  std::function<Result<std::filesystem::path>()> executable_path;
  HookStateAccess state;
};

inline constexpr std::string_view kHookArguments = "discover suggest --hook";

// Claude Code's settings.json, then Codex's hooks.json in the Codex home; the home folder's error
// (naming HOME) when either has no place.
Result<std::vector<HookTarget>> hook_targets(const HookEnvironment& environment);

// The command the agents run: the executable's path (bare when every byte is plain, else
// double-quoted with \ " $ ` escaped for the agent's shell), or "zorv-wiki" when the path is
// unknown or not UTF-8; then " discover suggest --hook".
std::string hook_command(const Result<std::filesystem::path>& executable);
std::string hook_command(const HookEnvironment& environment);

// {"type": "command", "command": <command>, "timeout": 5}.
Json prompt_hook_entry(std::string command);

// True when "/hooks/UserPromptSubmit" has a group whose "hooks" hold one of our entries.
bool hook_is_registered(const Json& settings);

// The add edit (for `on`) and the remove edit (for `off`), through the settings editor.
Result<bool> add_prompt_hook(const std::filesystem::path& settings, const std::string& command,
                             const agents::EditSeams& seams = {});
Result<bool> remove_prompt_hook(const std::filesystem::path& settings, const agents::EditSeams& seams = {});

// Writes discover-hook.json: {"disabled": <disabled>, "changed_at": <now in seconds>}.
Result<void> write_discover_hook_state(bool disabled, const HookEnvironment& environment);

// The three commands. `on` and `off` fail only when the state file cannot be written.
Result<void> turn_discover_hook_on(bool default_, output::Printer& printer, const HookEnvironment& environment);
Result<void> turn_discover_hook_off(output::Printer& printer, const HookEnvironment& environment);
void print_discover_hook_status(output::Printer& printer, const HookEnvironment& environment);

}  // namespace zw::discover
