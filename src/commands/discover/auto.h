#pragma once
// Prompt text as the discover commands show it, and the prompt hook a coding agent runs before
// each prompt: one line of context naming a confident, not yet installed page, or nothing.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/discover_rank.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "support/json.h"

namespace zw::discover {

// The text as one double-quoted command-line argument: "\", """, "$" and "`" escaped with a
// backslash, so a suggested command never expands what the prompt holds.
std::string quote_prompt(std::string_view text);

// The prompt's words (split at White_Space runs) joined by single spaces, without the words
// that look like web addresses or a host name followed by a path.
std::string normalize_prompt(std::string_view prompt);
// Whether `word` stays in the normalised prompt: not a URL, a "www." name or "host.tld/path".
bool keep_prompt_word(std::string_view word);

inline constexpr std::size_t kHookInputMax = 1048576;
inline constexpr std::uint64_t kSessionMaxAgeSecs = 604800;

// What the hook reads besides its input; the defaults are the real ones.
struct HookSeams {
  std::filesystem::path state_dir;                   // discover_state_dir() when empty
  env::Lookup env = env::process_lookup();
  platform::KnownFolders folders;
  std::function<std::uint64_t()> now;                // now_unix_secs() when empty
  std::function<std::string()> identity;             // current_identity() when empty
  std::function<Json()> installed;                   // read_installed() when empty
  std::function<void()> spawn_refresh;               // spawn_index_refresh() when empty
};

// One line of context for the agent, never more: every field's white space runs become one
// space and control and bidi characters go.
std::string suggestion_line(const DiscoverEntry& entry);

// A skills folder of either agent holds the slug, or the installed index names the page.
bool entry_is_installed(const DiscoverEntry& entry, const HookSeams& seams = {});

// False when the session already had this reference; otherwise records it and gives true.
bool note_session_suggestion(std::string_view session_id, std::string_view reference, const HookSeams& seams = {});

// ZORV_WIKI_DISCOVER_HOOK "0", "false" or "off", else discover-hook.json's "disabled".
bool discover_hook_disabled(const HookSeams& seams = {});

// The hook's input: up to `max` bytes from `fd`, ending at end of input or after `idle_ms`
// without a byte. A read error or a closed descriptor keeps what was read.
std::string read_hook_input(int fd, std::size_t max = kHookInputMax, int idle_ms = 1000);

// The line the hook prints for this input (without its line feed), or nothing. Starts a
// background refresh when the index is missing, of another identity or older than a day.
std::optional<std::string> suggest_for_hook_input(std::string_view input, const HookSeams& seams = {});

// `discover suggest --hook`: reads standard input, writes at most one line on descriptor 1,
// never anything on standard error; never fails.
void run_suggest_hook();

}  // namespace zw::discover
