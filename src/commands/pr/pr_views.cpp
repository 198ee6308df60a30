/*
 * Turns the JSON of a pull request reply into short texts and ready-made hints.
 * make_pr_comments_hint lists the comment rows and adds commands aimed at the first comment that
 * is not deleted, while render_pr_issue_links sorts linked issues into mentioned and closing ones.
 * The address and head helpers try the fullest form first and fall back step by step. No state is
 * kept between calls, and absent data leads to a placeholder, a fallback or no hint.
 */
#include "commands/pr/pr_views.h"

#include <fmt/core.h>

#include "hints/hints.h"
#include "support/json_util.h"
#include "support/text.h"

namespace zw::pr {

namespace {

// Present, not null and not the empty string.
bool is_set(const Json& object, std::string_view key) {
  const Json* value = json::find(object, key);
  if (value == nullptr || value->is_null()) return false;
  // Values of other types count as set, even 0 or false.
  return !(value->is_string() && value->get_ref<const std::string&>().empty());
}

std::string name_or_someone(const Json& object, std::string_view key) {
  // An absent or empty name becomes "someone", so a row never has a gap where the author should
  // be.
  auto name = json::string_field(object, key);
  return name && !name->empty() ? *name : std::string("someone");
}

// The time with "T" as a space, cut to its first 16 bytes when the cut falls on a character boundary.
std::string comment_time(const Json& comment) {
  std::string time = json::string_field(comment, "created_at").value_or("");
  // Every "T" is replaced, not just the one between date and time. YYYY-MM-DDTHH:MM:SSZ ends up as
  // YYYY-MM-DD HH:MM, because 16 bytes reach to the end of the minutes.
  for (char& c : time)
    if (c == 'T') c = ' ';
  // time[16] is the first byte to be dropped. In UTF-8 a byte of the form 10xxxxxx continues a
  // character, so cutting there would split it; such a text is left at full length.
  if (time.size() > 16 && (static_cast<unsigned char>(time[16]) & 0xC0) != 0x80) time.resize(16);
  return time;
}

// Gives the labels of one of two groups, in the order of the list. An issue is closing only when
// `closes` is a JSON true, and everything else counts as mentioned, so each issue falls into
// exactly one group.
std::vector<std::string> issue_labels(const Json& linked_issues, bool closing) {
  std::vector<std::string> out;
  if (!linked_issues.is_array()) return out;
  for (const Json& issue : linked_issues) {
    const Json* closes = json::find(issue, "closes");
    const bool is_closing = closes != nullptr && closes->is_boolean() && closes->get<bool>();
    if (is_closing != closing) continue;
    const Json* number = json::find(issue, "number");
    // The number is written as its JSON text, so 7 gives "#7". An issue without the key keeps its
    // place as "#?".
    out.push_back(number != nullptr ? "#" + json::compact(*number) : std::string("#?"));
  }
  return out;
}

}  // namespace

std::string json_id_text(const Json* value) {
  // Null is accepted so that the result of json::find can be passed in directly.
  if (value == nullptr) return {};
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number()) return json::compact(*value);
  return {};
}

std::vector<std::string> render_pr_comment_rows(const Json& comments) {
  std::vector<std::string> rows;
  if (!comments.is_array()) return rows;
  for (const Json& comment : comments) {
    const std::string id = json_id_text(json::find(comment, "id"));
    const std::string author = name_or_someone(comment, "author_name");
    const std::string created = comment_time(comment);
    // Deletion is tested before editing, so a comment that was edited and later deleted shows as
    // deleted.
    if (is_set(comment, "deleted_at"))
      rows.push_back(fmt::format("comment {} by {}, {}: deleted by {}", id, author, created,
                                 name_or_someone(comment, "deleted_by_name")));
    else if (is_set(comment, "edited_at"))
      rows.push_back(fmt::format("comment {} by {}, {} (edited)", id, author, created));
    else
      rows.push_back(fmt::format("comment {} by {}, {}", id, author, created));
  }
  return rows;
}

std::optional<Hint> make_pr_comments_hint(const Json& reply, std::string_view address) {
  const Json* comments = json::find(reply, "comments");
  if (comments == nullptr || !comments->is_array() || comments->empty()) return std::nullopt;
  // The placeholder stays when all the comments are deleted. Otherwise the first one not deleted
  // supplies the id, since a tombstone would make a poor example for editing.
  std::string example = "<comment-id>";
  for (const Json& comment : *comments)
    if (!is_set(comment, "deleted_at")) {
      example = hints::quote_cmd_value(json_id_text(json::find(comment, "id")));
      break;
    }
  const std::string quoted = hints::quote_cmd_value(address);
  // The count includes deleted comments, because they have rows too.
  Hint hint = hints::make_info_hint(
      "PR_COMMENTS",
      fmt::format("{} comment(s):\n  {}", comments->size(), join(render_pr_comment_rows(*comments), "\n  ")));
  hint = hints::add_hint_action(std::move(hint), "edit one with --body or --body-file, or delete it (it leaves a "
                                                 "tombstone)");
  return hints::add_hint_cmd_owned(
      std::move(hint),
      fmt::format("zorv-wiki pr edit-comment {} {} --body-file <file>   |   zorv-wiki pr delete-comment {} {}", quoted,
                  example, quoted, example));
}

std::vector<std::string> closing_issue_labels(const Json& linked_issues) { return issue_labels(linked_issues, true); }
std::vector<std::string> mentioned_issue_labels(const Json& linked_issues) {
  return issue_labels(linked_issues, false);
}

// For issues 3 and 4 mentioned and 7 closing, the text is "Mentions #3, #4; Closes #7 on merge". A
// non-empty list always yields at least one part, as each issue is in one of the two groups.
std::optional<Hint> render_pr_issue_links(const Json& pr) {
  const Json* linked = json::find(pr, "linked_issues");
  if (linked == nullptr || !linked->is_array() || linked->empty()) return std::nullopt;
  std::vector<std::string> parts;
  if (auto mentioned = mentioned_issue_labels(*linked); !mentioned.empty())
    parts.push_back("Mentions " + join(mentioned, ", "));
  if (auto closing = closing_issue_labels(*linked); !closing.empty())
    parts.push_back(fmt::format("Closes {} on merge", join(closing, ", ")));
  return hints::make_info_hint("PR_ISSUES", join(parts, "; "));
}

std::optional<std::string> format_pr_head(const Json& object) {
  const Json* head = json::find(object, "head");
  if (head == nullptr) return std::nullopt;
  // A plain non-empty string is taken as the label itself. Otherwise the object is tried: first
  // its label, then owner, slug and branch as "docs/guide:topic", then "docs/guide" without a
  // branch. Without both owner and slug there is no label.
  if (head->is_string() && !head->get_ref<const std::string&>().empty()) return head->get<std::string>();
  if (auto label = json::string_field(*head, "label")) return label;
  auto owner = json::string_field(*head, "owner");
  auto slug = json::string_field(*head, "slug");
  if (!owner || !slug) return std::nullopt;
  if (auto branch = json::string_field(*head, "branch")) return fmt::format("{}/{}:{}", *owner, *slug, *branch);
  return fmt::format("{}/{}", *owner, *slug);
}

std::string format_pr_address(const Json& reply, std::string_view fallback) {
  const Json* page = json::find(reply, "page");
  const Json* pr = json::find(reply, "pr");
  if (page == nullptr || pr == nullptr) return std::string(fallback);
  auto owner = json::string_field(*page, "owner");
  auto slug = json::string_field(*page, "slug");
  auto number = json::non_negative_integer(json::find(*pr, "number"));
  // The address is all or nothing: one missing part, or a number that is not a non-negative
  // integer, gives the fallback rather than a partial address.
  if (!owner || !slug || !number) return std::string(fallback);
  return fmt::format("{}/{}#{}", *owner, *slug, *number);
}

std::optional<Hint> make_fork_pr_hint(const Json* pr, std::string_view target_page, bool quote_page) {
  if (pr == nullptr) return std::nullopt;
  const Json* head = json::find(*pr, "head");
  auto label = head != nullptr ? json::string_field(*head, "label") : std::nullopt;
  if (!label) return std::nullopt;
  const auto number = json::non_negative_integer(json::find(*pr, "number"));
  // Without a usable number the address is just the page.
  const std::string address =
      number ? fmt::format("{}#{}", target_page, *number) : std::string(target_page);
  // The part before the first colon is the fork: "docs/guide:topic" gives "docs/guide". Without a
  // colon find returns npos, and substr then keeps the whole label.
  const std::string fork = label->substr(0, label->find(':'));
  Hint hint = hints::make_info_hint(
      "FORK_PR", fmt::format("{} proposes {}; while open it follows that branch, so push more commits to {} and the PR "
                             "picks them up. Merging needs write access to {} and leaves the fork alone",
                             address, *label, fork, target_page));
  // Quoting covers the whole address, number included, so that the shell sees a single argument.
  return hints::add_hint_cmd_owned(
      std::move(hint), fmt::format("zorv-wiki pr view {}", quote_page ? hints::quote_cmd_value(address) : address));
}

}  // namespace zw::pr
