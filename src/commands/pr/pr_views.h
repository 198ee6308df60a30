#pragma once
// Summaries of one pull request for people: its comment rows with ready-made edit and delete
// commands, the issues it closes or mentions, its head label and short address, and the advice
// after a fork pull request is opened. Pure: they read JSON, send nothing, print nothing and never
// fail; a missing or odd key takes its fallback.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/hint.h"
#include "support/json.h"

namespace zw::pr {

// A number as its JSON text, a string unchanged, anything else (or nothing) the empty text.
std::string json_id_text(const Json* value);

std::vector<std::string> render_pr_comment_rows(const Json& comments);
// PR_COMMENTS; the address and the example id are quoted for the shell where they need it.
std::optional<Hint> make_pr_comments_hint(const Json& reply, std::string_view address);

std::vector<std::string> closing_issue_labels(const Json& linked_issues);
std::vector<std::string> mentioned_issue_labels(const Json& linked_issues);
// PR_ISSUES from the `pr` object.
std::optional<Hint> render_pr_issue_links(const Json& pr);

// The head label of an object that may carry `head`.
std::optional<std::string> format_pr_head(const Json& object);
// "{owner}/{slug}#{number}" from the reply's `page` and `pr`, else `fallback`.
std::string format_pr_address(const Json& reply, std::string_view fallback);

// FORK_PR from a creation reply's `pr` object and the receiving page. `quote_page` when the page
// came from the wiki (a fork's source) rather than from the command line.
std::optional<Hint> make_fork_pr_hint(const Json* pr, std::string_view target_page, bool quote_page);

}  // namespace zw::pr
