#pragma once
// The lines and hints of `discover find`, `discover preview` and `discover gaps`.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/hint.h"
#include "support/json.h"

namespace zw::discover {

// Numbered rows ("1. owner/slug  [type]" with score, matched triggers, deprecation, blurb and the
// install line), the first `limit` of them, and a line for the rest.
std::vector<std::string> print_discover_results(const Json& rows, const Json* scoring, std::uint64_t limit);

// DISCOVER_NO_MATCH for no rows, DISCOVER_WEAK_MATCH for a top score under 5, else nothing.
std::optional<Hint> discover_match_hints(std::string_view prompt, bool rows_empty, std::optional<double> top_score);

// White space collapsed and trimmed; past `max` characters cut at the last space, trailing
// ",.:;" dropped and "..." appended.
std::string shorten_text(std::string_view text, std::size_t max);

// The pages of a gaps reply to show: all, or those whose `deprecated` is not true.
std::vector<const Json*> live_gap_pages(const Json& pages, bool all);

struct GapsReport {
  std::vector<std::string> lines;
  std::vector<Hint> hints;
};
GapsReport gaps_report(std::string_view org, bool all, const Json& reply);

// "{owner}/{slug}", or the slug when the owner is empty.
inline std::string discover_entry_label(std::string_view owner, std::string_view slug) {
  if (owner.empty()) return std::string(slug);
  std::string out(owner);
  out += '/';
  out += slug;
  return out;
}

// A JSON number as a double; anything else gives nothing.
std::optional<double> json_number_as_f64(const Json* value);

}  // namespace zw::discover
