#pragma once
// Summaries of issue replies for people: the timeline of one issue, its state and linked pull
// requests, the in-progress issues of a list, and the lines of an attachment list. Pure: they read
// JSON, send nothing, print nothing and never fail; a missing or odd key takes its fallback.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/hint.h"
#include "support/json.h"

namespace zw::issue {

struct TimelineEntry {
  std::string sort_time;  // created_at with every "T" as a space
  std::size_t seq = 0;    // position within its source
  bool is_reply = false;  // at equal times replies sort first
  std::string text;
};

// ISSUE_TIMELINE, oldest first; nothing without events. Ages are taken at `now`.
std::optional<Hint> render_issue_view(const Json& reply, std::chrono::system_clock::time_point now);
// The reply ids that "r"-prefixed event ids already show.
std::vector<std::string> event_reply_ids(const Json& events);
// The entries in their order (sorted by time, replies first, then position).
std::vector<TimelineEntry> timeline_entries(const Json& reply);
std::vector<std::string> timeline_lines(const std::vector<TimelineEntry>& entries,
                                        std::chrono::system_clock::time_point now);

// ISSUE_STATE (when in progress), then LINKED_PRS (when there are linked pull requests).
std::vector<Hint> render_issue_state(const Json& discussion);
std::vector<std::string> render_linked_pr_rows(const Json& linked_prs);

// ISSUES_IN_PROGRESS over the issues of a list; nothing when none is in progress or has an open PR.
std::optional<Hint> make_in_progress_hint(const Json& issues);
std::optional<std::string> render_in_progress_rows(const Json& issue);
std::vector<std::string> open_linked_pr_labels(const Json& linked_prs);

std::vector<std::string> render_attachment_rows(const Json& attachments);

}  // namespace zw::issue
