/*
 * Turns discover replies into printable lines and follow-up hints, without sending or printing
 * anything itself. Search rows are joined with their scoring entries by owner and slug, and long
 * texts are shortened to fit a line. Gaps replies are filtered down to the pages to show, then
 * summarised with counts and a hint. Replies are read leniently: a missing or wrongly typed field
 * falls back to a default or is left out.
 */
#include "commands/discover/discover_output.h"

#include <fmt/core.h>

#include "commands/discover/auto.h"
#include "hints/hints.h"
#include "support/json_util.h"
#include "support/numbers.h"
#include "support/utf8.h"

namespace zw::discover {

namespace {

// Returns a view into the object's own string, so the object must outlive it. A missing key, a
// value that is not a string and an empty string look the same to the caller.
std::string_view text_of(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const Json* v = json::find(object, key);
  return v != nullptr && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : std::string_view{};
}

std::string row_label(const Json& row) {
  const std::string_view owner = text_of(row, "owner");
  if (!owner.empty()) return fmt::format("{}/{}", owner, text_of(row, "slug"));
  return std::string(text_of(row, "slug"));
}

bool is_blank(std::string_view text) { return utf8::trim(text).empty(); }

}  // namespace

std::optional<double> json_number_as_f64(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// With max 9, "alpha, beta gamma" is cut to "alpha, be", then back to "alpha,", and becomes
// "alpha...". The dots come on top of max, so the result can be up to three characters longer.
std::string shorten_text(std::string_view text, std::size_t max) {
  std::string collapsed;
  for (std::string_view word : utf8::split_white_space(text)) {
    if (!collapsed.empty()) collapsed += ' ';
    collapsed += word;
  }
  // Measured in characters and not bytes, so accented or other multi-byte text gets the same room
  // and is not cut inside a character.
  if (utf8::char_count(collapsed) <= max) return collapsed;
  std::string cut(utf8::take_chars(collapsed, max));
  // A first word longer than max has no space to fall back to and is cut within the word.
  if (const std::size_t space = cut.rfind(' '); space != std::string::npos) cut.resize(space);
  while (!cut.empty() && (cut.back() == ',' || cut.back() == '.' || cut.back() == ':' || cut.back() == ';'))
    cut.pop_back();
  return cut + "...";
}

std::vector<std::string> print_discover_results(const Json& rows, const Json* scoring, std::uint64_t limit) {
  std::vector<std::string> lines;
  if (!rows.is_array()) return lines;
  std::uint64_t n = 0;
  for (const Json& row : rows) {
    // Tested before counting, so a limit of 0 prints no rows, only the line for the rest.
    if (n == limit) break;
    ++n;
    const std::string label = row_label(row);
    std::string_view type = text_of(row, "type");
    if (type.empty()) type = "page";
    std::string head = fmt::format("{}. {}  [{}]", n, label, type);
    if (scoring != nullptr && scoring->is_array()) {
      // Finds the scoring entry by slug and owner and not by position, so the two arrays need not
      // share an order. The first match is used and ends the search.
      for (const Json& s : *scoring) {
        if (text_of(s, "slug") != text_of(row, "slug") || text_of(s, "owner") != text_of(row, "owner")) continue;
        if (auto score = json_number_as_f64(json::find(s, "score"))) head += "  score " + numbers::shortest(*score);
        if (const Json* matched = json::find(s, "matched_triggers"); matched != nullptr && matched->is_array()) {
          std::string joined;
          int taken = 0;
          for (const Json& t : *matched) {
            // Takes at most the first four string triggers; entries of other types are skipped and
            // do not use up a place.
            if (!t.is_string() || taken == 4) continue;
            if (taken++ > 0) joined += ", ";
            joined += t.get_ref<const std::string&>();
          }
          if (taken > 0) head += "  matched: " + joined;
        }
        break;
      }
    }
    // Also decides whether the install line is printed: a deprecated page is listed but not
    // offered for installation.
    bool deprecated = false;
    // The field may be a text giving the reason or a plain true. A blank string or false leaves
    // the page live.
    if (const Json* d = json::find(row, "deprecated")) {
      if (d->is_string() && !is_blank(d->get_ref<const std::string&>())) {
        deprecated = true;
        head += fmt::format("  (deprecated: {})", shorten_text(utf8::trim(d->get_ref<const std::string&>()), 100));
      } else if (d->is_boolean() && d->get<bool>()) {
        deprecated = true;
        head += "  (deprecated)";
      }
    }
    lines.push_back(std::move(head));
    // Prefers the discovery pitch and falls back to the brief when the pitch is missing or only
    // white space.
    std::string_view blurb = text_of(row, "discovery_pitch");
    if (is_blank(blurb)) blurb = text_of(row, "brief");
    if (!is_blank(blurb)) lines.push_back("   " + shorten_text(blurb, 120));
    // The label comes from the reply: quoted when a shell would read it otherwise.
    if (!deprecated) lines.push_back("   zorv-wiki pkg install " + hints::quote_cmd_value(label));
  }
  // The subtraction cannot wrap, as it runs only when there are more rows than the limit.
  if (rows.size() > limit) lines.push_back(fmt::format("({} more; --limit or --json for all)", rows.size() - limit));
  return lines;
}

// No rows is tested before the score, so at most one hint comes back. Both hints offer a full-text
// search for the same prompt, quoted for the shell.
std::optional<Hint> discover_match_hints(std::string_view prompt, bool rows_empty, std::optional<double> top_score) {
  const std::string cmd = "zorv-wiki search " + quote_prompt(prompt);
  if (rows_empty)
    return Hint{HintLevel::info, "DISCOVER_NO_MATCH",
                "no page's discovery triggers match this prompt; full-text search also reads titles, READMEs and "
                "docs, and finds pages without triggers",
                std::nullopt, std::nullopt, cmd};
  // Without a score there is no verdict on strength, so nothing is said. A score of 4.9 counts as
  // weak, 5 does not.
  if (top_score && *top_score < 5)
    return Hint{HintLevel::info, "DISCOVER_WEAK_MATCH",
                fmt::format("the best match scores {}, which is weak: only common words matched. Try the user's "
                            "exact words or a more specific phrase, or full-text search",
                            numbers::shortest(*top_score)),
                std::nullopt, std::nullopt, cmd};
  return std::nullopt;
}

// The pointers refer into pages, so that value must stay alive and unchanged while they are used.
std::vector<const Json*> live_gap_pages(const Json& pages, bool all) {
  std::vector<const Json*> out;
  if (!pages.is_array()) return out;
  for (const Json& p : pages) {
    const Json* d = json::find(p, "deprecated");
    if (all || d == nullptr || !d->is_boolean() || !d->get<bool>()) out.push_back(&p);
  }
  return out;
}

GapsReport gaps_report(std::string_view org, bool all, const Json& reply) {
  GapsReport report;
  // Falls back to 3 when the reply gives no usable number; the value appears in the lines and in
  // the hint.
  const std::uint64_t required = json::non_negative_integer(json::find(reply, "required")).value_or(3);
  // Static so that the reference taken below stays valid when the reply has no pages array.
  static const Json empty = Json::array();
  const Json* pages_value = json::find(reply, "pages");
  const Json& pages = pages_value != nullptr && pages_value->is_array() ? *pages_value : empty;
  const auto shown = live_gap_pages(pages, all);
  // Pages held back as deprecated; this is 0 when all is set, since every page is then shown.
  const std::size_t hidden = pages.size() - shown.size();
  const auto checked = json::non_negative_integer(json::find(reply, "checked"));
  // A missing count is treated like 0: the report says that no pages were found and points at the
  // org handle.
  if (checked && *checked != 0) {
    // Hidden pages are taken off the count: 12 checked with 2 hidden reads "all 10 live". The
    // comparison below keeps the unsigned subtraction from wrapping.
    if (shown.empty())
      report.lines.push_back(fmt::format("{}: all {} {}app and skill page(s) have {} or more discovery triggers", org,
                                         *checked > hidden ? *checked - hidden : 0, hidden > 0 ? "live " : "",
                                         required));
  } else {
    report.lines.push_back(fmt::format("{}: no app or skill pages found (check the org handle)", org));
  }
  for (const Json* p : shown) {
    std::string_view ref = text_of(*p, "ref");
    std::string_view type = text_of(*p, "type");
    // text_of cannot tell a missing field from an empty one, so the types are looked at again:
    // only a missing or non-string value becomes "?".
    const Json* refv = json::find(*p, "ref");
    const Json* typev = json::find(*p, "type");
    if (refv == nullptr || !refv->is_string()) ref = "?";
    if (typev == nullptr || !typev->is_string()) type = "?";
    std::uint64_t count = 0;
    // The reply may list the triggers or just give their number; anything else counts as 0.
    if (const Json* t = json::find(*p, "triggers")) {
      if (t->is_array()) count = t->size();
      else count = json::non_negative_integer(t).value_or(0);
    }
    report.lines.push_back(fmt::format("{} {} {}/{} trigger(s)  {}", utf8::pad_right(ref, 44), utf8::pad_right(type, 6),
                                       count, required, text_of(*p, "title")));
  }
  if (hidden > 0) report.lines.push_back(fmt::format("({} deprecated page(s) not shown; --all lists them)", hidden));
  // One hint covers the whole report, and its count includes deprecated pages when all was asked
  // for.
  if (!shown.empty())
    report.hints.push_back(Hint{
        HintLevel::warn, "DISCOVERY_GAPS",
        fmt::format("{} {} app/skill page(s) have fewer than {} discovery triggers, so discover find and the prompt "
                    "hook rarely or never return them",
                    shown.size(), org, required),
        "add everyday phrasings a user would say; a live page takes them without a republish", std::nullopt,
        "zorv-wiki discover triggers <ref> --add \"<phrase>\" \"<phrase>\" \"<phrase>\""});
  return report;
}

}  // namespace zw::discover
