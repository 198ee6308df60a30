/*
 * Answers a prompt from the local discovery index and, as a second command, fetches that index on
 * demand. A suggestion first makes sure the stored index is present, fresh and of the current
 * identity, then ranks the prompt twice over the same entries: once for the candidate list, once
 * for the single confident pick. Both results hold positions into those entries, so the index must
 * stay unchanged until the output is built.
 */
#include "commands/discover/suggest.h"

#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "client/credentials.h"
#include "commands/discover/auto.h"
#include "commands/discover/discover_output.h"
#include "commands/discover/index.h"
#include "config/config.h"
#include "core/discover_rank.h"
#include "output/output.h"
#include "platform/fd.h"

namespace zw::discover {

namespace {

// A quiet refresh runs in the background for the hook; a wiki that never answers must not keep
// one hung process per marker window.
constexpr std::chrono::milliseconds kQuietRefreshLimit{300000};

// JSON has no form for infinity or NaN, so such a score is written as null.
Json score_json(double score) { return std::isfinite(score) ? Json(score) : Json(nullptr); }

}  // namespace

Result<int> run_discover_suggest(const ApiClient& client, const std::optional<std::string>& prompt_arg) {
  const std::string prompt = prompt_arg.value_or(std::string());
  const std::string identity = current_identity();
  std::optional<DiscoverIndex> index = read_discover_index();
  if (!index || !index_is_fresh(*index, identity, now_unix_secs())) {
    // A stale index is no fallback: one fetched 90000 s ago is past the 86400 s limit, and if its
    // refresh fails, that error ends the command. The outcome carries no entries, so they are read
    // back from disk.
    ZW_TRY(refresh_discover_index(client));
    index = read_discover_index();
    if (!index) return Error(std::string("the discovery index could not be read after refreshing it"));
  }

  const std::string normalized = normalize_prompt(prompt);
  const std::vector<ScoredEntry> scored = score_discover_entries(normalized, index->entries);
  const std::optional<Suggestion> pick = rank_discover_suggestion(normalized, index->entries);

  Json top = Json::array();
  for (std::size_t i = 0; i < scored.size() && i < 3; ++i) {
    const DiscoverEntry& e = index->entries[scored[i].entry_index];
    Json row = Json::object();
    row["ref"] = discover_entry_label(e.owner, e.slug);
    row["type"] = e.type;
    row["score"] = score_json(scored[i].score);
    row["matched_triggers"] = scored[i].matched_triggers;
    top.push_back(std::move(row));
  }

  if (!pick || pick->entry_index >= index->entries.size()) {
    std::vector<std::string> lines{"no confident suggestion for this prompt"};
    // These lines must be made before `top` is moved into the data below. dump() prints a number
    // and a null score alike.
    for (const Json& row : top)
      lines.push_back(fmt::format("  {}  score {}", row["ref"].get<std::string>(), row["score"].dump()));
    Hints hints;
    hints.push_back(Hint{HintLevel::info, "SUGGEST_NOT_CONFIDENT",
                         "a suggestion needs the prompt to say one of the top page's triggers in full (two or more "
                         "words), a lead of 1.15x over the runner-up, and any part number to be in that page's triggers",
                         std::nullopt, std::nullopt, "zorv-wiki discover find " + quote_prompt(prompt)});
    Json data = Json::object();
    data["suggestion"] = nullptr;
    data["top"] = std::move(top);
    output::print_ok_lines(lines, std::move(data), std::move(hints));
    return {};
  }

  const DiscoverEntry& entry = index->entries[pick->entry_index];
  const std::string line = suggestion_line(entry);
  Json data = Json::object();
  data["suggestion"] = discover_entry_label(entry.owner, entry.slug);
  data["type"] = entry.type;
  data["title"] = entry.title;
  data["line"] = line;
  data["installed"] = entry_is_installed(entry);
  data["top"] = std::move(top);
  output::print_ok_lines({line}, std::move(data), {});
  return {};
}

Result<int> run_discover_index_refresh(const ApiClient& client, bool quiet) {
  RefreshSeams seams;
  // 300000 ms is half the 600 s marker window, so a stuck background fetch ends before the marker
  // lets the next one start. A run for a person keeps the default limit.
  if (quiet) seams.limit = kQuietRefreshLimit;
  const RefreshOutcome outcome = ZW_TRY(refresh_discover_index(client, seams));
  if (quiet) return {};
  std::string source = "none";
  // The index is already stored here, so a configuration that fails to load only leaves the label
  // at "none".
  if (Result<Config> config = load_config()) {
    source = token_source(*config);
    if (source.empty()) source = "none";
  }
  const std::string path = platform::path_text(discover_index_path());
  Json data = Json::object();
  data["entries"] = outcome.entries;
  data["identity"] = outcome.identity;
  data["token_source"] = source;
  data["path"] = path;
  output::print_ok_lines({fmt::format("discovery index: {} pages, fetched as {}, saved to {}", outcome.entries, source, path)},
                         std::move(data), {});
  return {};
}

}  // namespace zw::discover
