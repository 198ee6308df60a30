/*
 * Turns the JSON of issue replies into short text rows and hints. The timeline path has three
 * steps: timeline_entries merges the events with the replies no event already shows and sorts
 * them, timeline_lines adds ages, and render_issue_view joins the lines into one hint. The state
 * hints and the in-progress list both read linked pull requests, but the first describes each of
 * them and the second names only the open ones. No state is kept between calls. The small readers
 * at the top turn a missing or wrongly typed member into a fallback, so the renderers can build
 * their text without further checks.
 */
#include "commands/issue/issue_views.h"

#include <algorithm>
#include <cstdint>

#include <fmt/core.h>

#include "core/timestamp_age.h"
#include "hints/hints.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::issue {

namespace {

// The text of a string member; nothing when absent or not a string.
std::optional<std::string> text_of(const Json& v, std::string_view key) {
  const Json* m = json::find(v, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// The same, empty counting as absent.
std::optional<std::string> nonempty_text(const Json& v, std::string_view key) {
  auto t = text_of(v, key);
  if (t && t->empty()) return std::nullopt;
  return t;
}

// Only a JSON true counts: the text "true" and the number 1 read as false, just like a missing
// key.
bool is_true(const Json& v, std::string_view key) {
  const Json* m = json::find(v, key);
  return m != nullptr && m->is_boolean() && m->get<bool>();
}

// Gives stamps written with "T" and with a space the same form, so the timeline can compare them
// as plain text.
std::string with_spaces(std::string text) {
  std::replace(text.begin(), text.end(), 'T', ' ');
  return text;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  // Also keeps b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z; other bytes, such as those of accented letters, must match exactly.
    auto l = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (l(a[i]) != l(b[i])) return false;
  }
  return true;
}

// Name and handle appear together only when they differ by more than ASCII case: "Ana Li" with
// handle "ana" gives "Ana Li (@ana)", but "Ana" with "ana" gives just "Ana". A handle alone gives
// "@ana".
std::string actor_label(const Json& event) {
  auto actor = nonempty_text(event, "actor");
  auto handle = nonempty_text(event, "actor_handle");
  if (actor && handle && !iequals_ascii(*actor, *handle)) return fmt::format("{} (@{})", *actor, *handle);
  if (actor) return *actor;
  if (handle) return "@" + *handle;
  return "someone";
}

std::string event_action(const Json& event) {
  const Json* pr = json::at_pointer(event, "/data/pr");
  // The "?" can surface only in the pr_linked texts, because "closed" tests pr itself and drops
  // the number when there is none.
  const std::string pr_text = pr != nullptr ? json::compact(*pr) : "?";
  auto kind = nonempty_text(event, "kind");
  if (!kind) return "did something";
  if (*kind == "closed") return pr != nullptr ? "closed this in pull request #" + pr_text : "closed this";
  if (*kind == "reopened") return "reopened this";
  if (*kind == "locked") return "locked this issue";
  if (*kind == "unlocked") return "unlocked this issue";
  if (*kind == "pr_linked") {
    const Json* closes = json::at_pointer(event, "/data/closes");
    if (closes != nullptr && closes->is_boolean() && closes->get<bool>())
      return fmt::format("linked pull request #{}, which closes this when it merges", pr_text);
    return "mentioned this in pull request #" + pr_text;
  }
  if (*kind == "in_progress") return "marked this in progress";
  if (*kind == "in_progress_cleared") return "removed the in progress marker";
  // A kind without a phrase here is shown as its raw text, so the event still appears in the
  // timeline.
  return *kind;
}

// Numeric ids become text so they can be compared with what event_reply_ids returns: the id 12
// then matches the event "r12".
std::string reply_id_text(const Json& reply) {
  const Json* id = json::find(reply, "id");
  if (id == nullptr) return {};
  if (id->is_string()) return id->get<std::string>();
  if (id->is_number()) return json::compact(*id);
  return {};
}

}  // namespace

std::vector<std::string> event_reply_ids(const Json& events) {
  std::vector<std::string> out;
  if (!events.is_array()) return out;
  for (const Json& e : events)
    if (auto id = text_of(e, "id"); id && id->starts_with("r")) out.push_back(id->substr(1));
  return out;
}

std::vector<TimelineEntry> timeline_entries(const Json& reply) {
  std::vector<TimelineEntry> out;
  const Json* events = json::find(reply, "events");
  if (events == nullptr || !events->is_array()) return out;
  const std::vector<std::string> shown = event_reply_ids(*events);
  // Counts only the replies that are kept, so skipped ones leave no gaps.
  std::size_t replies_taken = 0;
  if (const Json* replies = json::find(reply, "replies"); replies != nullptr && replies->is_array()) {
    for (const Json& r : *replies) {
      if (std::find(shown.begin(), shown.end(), reply_id_text(r)) != shown.end()) continue;
      // Without created_at the sort time is empty, which puts the entry before all dated ones and
      // leaves its line without an age.
      out.push_back({with_spaces(text_of(r, "created_at").value_or("")), replies_taken++, true,
                     nonempty_text(r, "author_name").value_or("someone") + " commented"});
    }
  }
  // Events are numbered from 0 separately from replies. The two series never meet in the sort,
  // since is_reply is compared before seq.
  std::size_t i = 0;
  for (const Json& e : *events)
    out.push_back({with_spaces(text_of(e, "created_at").value_or("")), i++, false,
                   actor_label(e) + " " + event_action(e)});
  // Text order equals time order only while the stamps share one format. Time, source and position
  // together tell any two entries apart, so the unstable std::sort still gives a fixed order.
  std::sort(out.begin(), out.end(), [](const TimelineEntry& a, const TimelineEntry& b) {
    if (a.sort_time != b.sort_time) return a.sort_time < b.sort_time;
    if (a.is_reply != b.is_reply) return a.is_reply;
    return a.seq < b.seq;
  });
  return out;
}

std::vector<std::string> timeline_lines(const std::vector<TimelineEntry>& entries,
                                        std::chrono::system_clock::time_point now) {
  std::vector<std::string> out;
  for (const TimelineEntry& e : entries)
    out.push_back(e.sort_time.empty() ? "  " + e.text
                                      : fmt::format("  {} \u00b7 {}", e.text, core::timestamp_age(e.sort_time, now)));
  return out;
}

std::optional<Hint> render_issue_view(const Json& reply, std::chrono::system_clock::time_point now) {
  const Json* events = json::find(reply, "events");
  // An empty event list yields no hint even when there are replies, although timeline_entries
  // would list those.
  if (events == nullptr || !events->is_array() || events->empty()) return std::nullopt;
  std::string joined;
  for (const std::string& line : timeline_lines(timeline_entries(reply), now))
    joined += (joined.empty() ? "" : "\n") + line;
  return hints::make_info_hint("ISSUE_TIMELINE", "timeline, oldest first:\n" + joined);
}

// Number 12, title "Fix", status "open" and draft true give: #12 "Fix" (open, draft). Missing
// members shrink the row to "#? (?)" rather than dropping it.
std::vector<std::string> render_linked_pr_rows(const Json& linked_prs) {
  std::vector<std::string> out;
  if (!linked_prs.is_array()) return out;
  for (const Json& pr : linked_prs) {
    const Json* number = json::find(pr, "number");
    std::string title;
    if (auto t = nonempty_text(pr, "title")) title = fmt::format(" \"{}\"", *t);
    std::string flags = text_of(pr, "status").value_or("?");
    if (is_true(pr, "draft")) flags += ", draft";
    if (is_true(pr, "closes")) flags += ", closes it on merge";
    out.push_back(fmt::format("#{}{} ({})", number != nullptr ? json::compact(*number) : "?", title, flags));
  }
  return out;
}

std::vector<Hint> render_issue_state(const Json& discussion) {
  std::vector<Hint> out;
  if (is_true(discussion, "in_progress")) {
    auto by = nonempty_text(discussion, "in_progress_by");
    std::optional<std::string> at;
    if (auto raw = text_of(discussion, "in_progress_at")) {
      // Sixteen characters reach from the year to the minutes, as in YYYY-MM-DD HH:MM; seconds and
      // zone fall away.
      std::string cut = with_spaces(std::string(utf8::take_chars(*raw, 16)));
      // An empty time must stay absent, or the suffix would read "(by Ana, )".
      if (!cut.empty()) at = cut;
    }
    std::string suffix;
    if (by && at) suffix = fmt::format(" (by {}, {})", *by, *at);
    else if (by) suffix = fmt::format(" (by {})", *by);
    else if (at) suffix = fmt::format(" ({})", *at);
    out.push_back(hints::make_info_hint("ISSUE_STATE", "in progress" + suffix));
  }
  if (const Json* prs = json::find(discussion, "linked_prs"); prs != nullptr && prs->is_array() && !prs->empty()) {
    std::string rows;
    // Rows are joined with "; " because a row can hold commas between its flags.
    for (const std::string& r : render_linked_pr_rows(*prs)) rows += (rows.empty() ? "" : "; ") + r;
    out.push_back(hints::make_info_hint("LINKED_PRS", "pull requests that mention it: " + rows));
  }
  return out;
}

std::vector<std::string> open_linked_pr_labels(const Json& linked_prs) {
  std::vector<std::string> out;
  if (!linked_prs.is_array()) return out;
  for (const Json& pr : linked_prs) {
    const Json* number = json::find(pr, "number");
    // A pull request without a number is left out here, where render_linked_pr_rows would show
    // "#?". An absent status compares unequal to "open".
    if (number != nullptr && text_of(pr, "status") == "open") out.push_back("PR #" + json::compact(*number));
  }
  return out;
}

// Either sign is enough for a row: issue 7 marked by Ana with open pull request 12 gives "#7
// (marked by Ana, PR #12)", and without the marker "#7 (PR #12)".
std::optional<std::string> render_in_progress_rows(const Json& issue) {
  const Json* number = json::find(issue, "number");
  if (number == nullptr) return std::nullopt;
  const Json* prs = json::find(issue, "linked_prs");
  std::vector<std::string> parts = prs != nullptr ? open_linked_pr_labels(*prs) : std::vector<std::string>{};
  if (is_true(issue, "in_progress")) {
    auto by = nonempty_text(issue, "in_progress_by");
    parts.insert(parts.begin(), by ? "marked by " + *by : std::string("marked"));
  } else if (parts.empty()) {
    return std::nullopt;
  }
  std::string joined;
  for (const std::string& p : parts) joined += (joined.empty() ? "" : ", ") + p;
  return fmt::format("#{} ({})", json::compact(*number), joined);
}

std::optional<Hint> make_in_progress_hint(const Json& issues) {
  std::vector<std::string> rows;
  if (issues.is_array())
    for (const Json& i : issues)
      if (auto row = render_in_progress_rows(i)) rows.push_back(std::move(*row));
  if (rows.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& r : rows) joined += (joined.empty() ? "" : "; ") + r;
  // The count is of rows, so it includes issues that have an open pull request but no marker.
  return hints::make_info_hint("ISSUES_IN_PROGRESS", fmt::format("{} in progress: {}", rows.size(), joined));
}

std::vector<std::string> render_attachment_rows(const Json& attachments) {
  std::vector<std::string> out;
  if (!attachments.is_array()) return out;
  for (const Json& a : attachments) {
    // A missing or unusable size becomes 0. The division below rounds down, so 1023 bytes show as
    // 0 KB and 2047 as 1 KB.
    const std::uint64_t size = json::non_negative_integer(json::find(a, "size")).value_or(0);
    const std::string created = text_of(a, "created_at").value_or("");
    out.push_back(fmt::format("{} {} KB  {}  {}", utf8::pad_right(text_of(a, "filename").value_or(""), 40),
                              utf8::pad_left(std::to_string(size / 1024), 8), utf8::take_chars(created, 10),
                              is_true(a, "linked") ? "linked" : "UNLINKED"));
  }
  return out;
}

}  // namespace zw::issue
