/*
 * Cleans prompt text for the discover commands and answers the prompt hook. run_suggest_hook
 * checks the off switch, reads standard input and prints what suggest_for_hook_input returns. That
 * function normalises the prompt, picks an entry from the ranking file or else from the index, and
 * then drops pages that are installed or that the session has already had. The index, the off
 * switch and the session record share one state folder, and HookSeams can replace that folder, the
 * clock and the lookups.
 */
#include "commands/discover/auto.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <system_error>

#include <fmt/core.h>

#include "commands/discover/discover_output.h"
#include "commands/discover/index.h"
#include "core/agents/agent_paths.h"
#include "core/package/records.h"
#include "hints/hints.h"
#include "support/json_util.h"
#include "support/safe_name.h"
#include "support/utf8.h"

namespace zw::discover {

// Inside double quotes a POSIX shell still acts on these four characters, while a single quote is
// plain text there. For example a$b becomes "a\$b", quotes included.
std::string quote_prompt(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Judges the word without its surrounding punctuation, so (host.tld/path) is dropped too.
// src/main.cpp stays because there is no dot before the slash, 3.14/2 stays because 14 is not
// letters, and ./run.sh stays because of its leading dot.
bool keep_prompt_word(std::string_view word) {
  constexpr std::string_view kWrapping = "\"'(),.<>[]";
  const std::size_t first = word.find_first_not_of(kWrapping);
  // A word of wrapping characters alone stays; returning here also keeps npos out of the substr
  // below.
  if (first == std::string_view::npos) return true;
  word = word.substr(first, word.find_last_not_of(kWrapping) - first + 1);
  if (word.find("://") != std::string_view::npos) return false;
  if (word.size() > 3 && word.starts_with("www.")) return false;
  const std::size_t slash = word.find('/');
  if (slash == std::string_view::npos) return true;
  const std::string_view host = word.substr(0, slash);
  const std::size_t dot = host.rfind('.');
  // For a word that starts with a slash the host is empty; no dot is found then, so front() is not
  // reached.
  if (dot == std::string_view::npos || host.front() == '.') return true;
  const std::string_view label = host.substr(dot + 1);
  if (label.size() <= 1) return true;
  const bool letters = std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  return !letters;
}

std::string normalize_prompt(std::string_view prompt) {
  std::string out;
  for (std::string_view word : utf8::split_white_space(prompt)) {
    // A dropped word leaves no double space, as the separator is added only before a kept word. A
    // prompt of web addresses alone gives an empty string.
    if (!keep_prompt_word(word)) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace zw::discover

// ---------------------------------------------------------------------------------------------
// The prompt hook.

namespace zw::discover {

namespace fs = std::filesystem;

namespace {

bool is_bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// White space runs as one space; control and bidi characters removed.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // next_scalar moves pos itself, which is why the loop has no increment.
    const std::optional<char32_t> c = utf8::next_scalar(text, pos);
    if (!c) continue;  // an ill-formed byte: dropped
    // Tested before is_control because tab and line feed are both: the other way round, two lines
    // would run together without a space.
    if (utf8::is_white_space(*c)) {
      space = true;
      continue;
    }
    if (is_control(*c) || is_bidi_control(*c)) continue;
    if (space) out += ' ';
    space = false;
    utf8::append_scalar(out, *c);
  }
  // A run at either end leaves one space too; line_text trims it off.
  if (space) out += ' ';
  return out;
}

bool blank(std::string_view s) { return utf8::trim(s).empty(); }

// Takes the brief when the pitch is blank. Closing full stops go because suggestion_line puts its
// own after this text.
std::string line_text(const DiscoverEntry& entry) {
  const std::string& source = blank(entry.discovery_pitch) ? entry.brief : entry.discovery_pitch;
  std::string text(utf8::trim(one_line(source)));
  constexpr std::size_t kMax = 240;
  if (utf8::char_count(text) > kMax) {
    std::string cut(utf8::take_chars(text, kMax));
    // The last word goes even when it ended exactly at character 240, since the cut does not look
    // at what follows. Text without a space keeps its 240 characters.
    if (const std::size_t space = cut.rfind(' '); space != std::string::npos) cut.resize(space);
    while (!cut.empty() && (cut.back() == ',' || cut.back() == '.' || cut.back() == ':' || cut.back() == ';')) cut.pop_back();
    text = std::move(cut);
  }
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

fs::path state_dir_of(const HookSeams& seams) {
  return seams.state_dir.empty() ? discover_state_dir(seams.folders) : seams.state_dir;
}
std::uint64_t now_of(const HookSeams& seams) { return seams.now ? seams.now() : now_unix_secs(); }

// symlink_status does not follow links, so a dangling link of that name still counts as present.
// An error counts as absent.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

std::string suggestion_line(const DiscoverEntry& entry) {
  const std::string reference = one_line(discover_entry_label(entry.owner, entry.slug));
  const std::string name = one_line(blank(entry.title) ? entry.slug : entry.title);
  std::string kind;
  if (entry.type.empty()) kind = "page";
  else if (entry.type == "hardware" || entry.type == "component") kind = "hardware page";
  else kind = one_line(entry.type);
  return fmt::format("there's a wiki {} for this: {} ({}), {}. Install: zorv-wiki pkg install {}", kind, name, reference,
                     line_text(entry), hints::quote_cmd_value(reference));
}

bool entry_is_installed(const DiscoverEntry& entry, const HookSeams& seams) {
  // A slug that could name another place is never joined to a folder.
  if (check_safe_name("page", entry.slug, "the discovery index")) {
    // A skills folder without a place (no home folder) holds nothing; the hook stays quiet about it.
    if (auto claude = agents::claude_skills_dir(seams.folders); claude && entry_exists(*claude / entry.slug))
      return true;
    if (auto codex = agents::codex_skills_dir(seams.env, seams.folders); codex && entry_exists(*codex / entry.slug))
      return true;
  }
  // Asked even when the slug failed the name check, because here it is only compared with keys.
  const Json installed = seams.installed ? seams.installed() : read_installed();
  if (!installed.is_object()) return false;
  const std::string reference = discover_entry_label(entry.owner, entry.slug);
  for (const auto& [key, value] : installed.items()) {
    (void)value;
    // The owner is not decisive: with b/uart in the installed index, the entry a/uart counts as
    // installed as well.
    if (key == reference || key == entry.slug) return true;
    const std::size_t slash = key.rfind('/');
    if (slash != std::string::npos && std::string_view(key).substr(slash + 1) == entry.slug) return true;
  }
  return false;
}

// Loads the whole sessions file, leaves out old records, looks for the reference and writes the
// rest back. A repeated reference returns before the write, so the file then stays as it was. A
// failed write still gives true, and the page may be suggested again.
bool note_session_suggestion(std::string_view session_id, std::string_view reference, const HookSeams& seams) {
  // Without an id there is nothing to record the page under, so it is let through each time.
  if (session_id.empty()) return true;
  const fs::path path = state_dir_of(seams) / "discover-hook-sessions.json";
  const std::uint64_t now = now_of(seams);
  std::optional<Json> read = read_json_file(path);
  Json sessions = Json::object();
  if (read && read->is_object()) {
    for (auto& [key, record] : read->items()) {
      const std::optional<std::uint64_t> at =
          record.is_object() ? json::non_negative_integer(json::find(record, "at")) : std::nullopt;
      const bool unsigned_at = at && json::find(record, "at")->is_number_unsigned();
      // A missing or unusable time counts as 0, which makes the record as old as the clock's own
      // value and so, on a real clock, expired.
      const std::uint64_t when = unsigned_at ? *at : 0;
      // A time ahead of the clock gives age 0 instead of wrapping round to a huge number. A record
      // of exactly 604800 seconds is dropped, one of 604799 is kept.
      const std::uint64_t age = now > when ? now - when : 0;
      if (age >= kSessionMaxAgeSecs) continue;
      sessions[key] = std::move(record);
    }
  }
  const std::string id(session_id);
  if (!sessions.contains(id)) sessions[id] = Json{{"at", now}, {"refs", Json::array()}};
  Json& record = sessions[id];
  Json refs = Json::array();
  if (auto it = record.find("refs"); it != record.end() && it->is_array()) {
    for (const Json& r : *it)
      if (r.is_string() && r.get_ref<const std::string&>() == reference) return false;
    refs = *it;
  }
  refs.push_back(std::string(reference));
  record["refs"] = std::move(refs);
  // Each new page renews the time, so a session's list lasts from its latest suggestion, not its
  // first.
  record["at"] = now;
  (void)write_state_file(path, json::compact(sessions));
  return true;
}

bool discover_hook_disabled(const HookSeams& seams) {
  if (std::optional<std::string> v = seams.env("ZORV_WIKI_DISCOVER_HOOK")) {
    // Other values, such as "1", do not force the hook on; the file still decides.
    if (*v == "0" || *v == "false" || *v == "off") return true;
  }
  if (std::optional<Json> state = read_json_file(state_dir_of(seams) / "discover-hook.json"); state && state->is_object()) {
    if (const Json* d = json::find(*state, "disabled"); d != nullptr && d->is_boolean()) return d->get<bool>();
  }
  return false;
}

// idle_ms limits each wait, not the whole read: with 1000, a writer that sends something every 900
// ms is read until `max` or end of input.
std::string read_hook_input(int fd, std::size_t max, int idle_ms) {
  std::string out;
  char buffer[65536];
  while (out.size() < max) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, idle_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // quiet for too long, or an error: what was read counts
    if ((p.revents & POLLNVAL) != 0) break;
    // The last read asks only for what is left, so the result cannot grow past `max`.
    const std::size_t want = std::min(sizeof buffer, max - out.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<std::string> suggest_for_hook_input(std::string_view input, const HookSeams& seams) {
  Result<Json> parsed = json::parse(input);
  // Input that is not a JSON object becomes an empty one and ends at the empty-prompt check below.
  const Json value = parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
  const Json* prompt_value = json::find(value, "prompt");
  const Json* session_value = json::find(value, "session_id");
  const std::string prompt(utf8::trim(normalize_prompt(
      prompt_value != nullptr && prompt_value->is_string() ? prompt_value->get_ref<const std::string&>() : std::string())));
  const std::string session =
      session_value != nullptr && session_value->is_string() ? session_value->get<std::string>() : std::string();
  if (prompt.empty() || prompt.front() == '/') return std::nullopt;

  const fs::path dir = state_dir_of(seams);
  auto spawn = [&] {
    if (seams.spawn_refresh) seams.spawn_refresh();
    else spawn_index_refresh(SpawnSeams{dir, {}, {}});
  };
  // The ranking file beside the index answers without reading every entry; when it is missing,
  // damaged or made from another index, the index itself is read.
  std::optional<DiscoverEntry> picked;
  std::optional<DiscoverIndex> index;
  // Two levels: the outer one is empty when the ranking file could not answer, which leads to the
  // index; the inner one is empty when it answered that nothing fits, which ends the search.
  std::optional<std::optional<DiscoverRankFile::Pick>> ranked;
  std::optional<MappedRankFile> rank = open_discover_rank_file(dir);
  if (rank) ranked = rank->rank.suggest(prompt);
  if (ranked) {
    const std::string identity = seams.identity ? seams.identity() : current_identity();
    // Data of another identity is not used even for this one prompt; the refresh serves later
    // ones.
    if (rank->rank.identity() != identity) {
      spawn();
      return std::nullopt;
    }
    DiscoverIndex fetched;
    fetched.fetched_at = rank->rank.fetched_at();
    // Old data still answers now. index_age takes a DiscoverIndex, so the bare one above only
    // carries the time.
    if (index_age(fetched, now_of(seams)) > kIndexMaxAgeSecs) spawn();
    if (!*ranked) return std::nullopt;
    picked = std::move((*ranked)->entry);
  } else {
    index = read_discover_index(discover_index_path(dir));
    if (!index) {
      spawn();
      return std::nullopt;
    }
    const std::string identity = seams.identity ? seams.identity() : current_identity();
    if (index->identity != identity) {
      spawn();
      return std::nullopt;
    }
    if (index_age(*index, now_of(seams)) > kIndexMaxAgeSecs) spawn();

    const std::optional<Suggestion> pick = rank_discover_suggestion(prompt, index->entries);
    if (!pick || pick->entry_index >= index->entries.size()) return std::nullopt;
    picked = std::move(index->entries[pick->entry_index]);
  }
  const DiscoverEntry& entry = *picked;
  // This order matters: note_session_suggestion records the page as it answers, so it comes last
  // and an installed page is not marked as suggested.
  if (entry_is_installed(entry, seams)) return std::nullopt;
  if (!note_session_suggestion(session, discover_entry_label(entry.owner, entry.slug), seams)) return std::nullopt;
  return suggestion_line(entry);
}

void run_suggest_hook() {
  // The detached refresh is never left a zombie (a reader that went away is a failed write for
  // the whole program already).
  ::signal(SIGCHLD, SIG_IGN);
  const HookSeams seams;
  // Checked before standard input is read, so a disabled hook does not wait for it.
  if (discover_hook_disabled(seams)) return;
  const std::string input = read_hook_input(0);
  std::optional<std::string> line = suggest_for_hook_input(input, seams);
  if (!line) return;
  *line += '\n';
  // One write, so the agent never sees half a line; a failure changes nothing.
  (void)!::write(1, line->data(), line->size());
}

}  // namespace zw::discover
