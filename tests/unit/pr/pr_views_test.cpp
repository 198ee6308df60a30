// The summaries of one pull request: comment rows and their commands, linked issues, the head
// label, the short address, the fork advice and the merge report.
#include <gtest/gtest.h>

#include "commands/pr/pr_create.h"
#include "commands/pr/pr_lifecycle.h"
#include "commands/pr/pr_views.h"
#include "support/json_util.h"

namespace zw::pr {
namespace {

// A bad literal is recorded as a failure and yields a default Json, so the calling test carries
// on.
Json j(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Json();
}

// Reduces hints to their codes, so that one comparison checks which hints came, how many and in
// what order.
std::vector<std::string> codes(const Hints& hints) {
  std::vector<std::string> out;
  for (const Hint& h : hints) out.push_back(h.code);
  return out;
}

// Times are cut to 16 bytes with the "T" turned into a space, giving "2025-03-01 10:20". The cut
// is made only between characters: in row 10 byte 16 falls inside the two-byte é, so the text
// stays whole, while in row 11 é ends exactly at byte 16 and the rest goes. Empty or null marks
// count as unset, a deleted row drops its "(edited)", and an empty name becomes "someone".
TEST(PrViews, CommentRows) {
  const Json comments = j(R"([
    {"author_name":"ann","created_at":"2025-03-01T10:20:31Z"},
    {"id":7,"author_name":"","created_at":"2025-03-01","edited_at":"x"},
    {"id":"c8","created_at":"2025-03-01T10:20:31Z","deleted_at":true,"edited_at":"x"},
    {"id":9,"author_name":"bo","deleted_at":null,"edited_at":""},
    {"id":10,"author_name":"cy","created_at":"2025-03-01 10:2\u00e9x","deleted_at":"","deleted_by_name":"z"},
    {"id":11,"author_name":"dee","created_at":"2025-03-01 10:\u00e9xx","deleted_at":"2025","deleted_by_name":""}
  ])");
  EXPECT_EQ(render_pr_comment_rows(comments),
            (std::vector<std::string>{
                "comment  by ann, 2025-03-01 10:20",
                "comment 7 by someone, 2025-03-01 (edited)",
                "comment c8 by someone, 2025-03-01 10:20: deleted by someone",
                "comment 9 by bo, ",
                "comment 10 by cy, 2025-03-01 10:2\u00e9x",
                "comment 11 by dee, 2025-03-01 10:\u00e9: deleted by someone",
            }));
}

// The count of 3 includes the deleted comment, but the command skips it and offers "c 2".
// Arguments are quoted only where a shell needs it: the "#" and the space cause quotes, a plain 57
// does not.
TEST(PrViews, CommentsHintCountsAllAndPicksTheFirstLiveId) {
  const Json reply = j(R"({"comments":[{"id":1,"deleted_at":"t"},{"id":"c 2"},{"id":3}]})");
  auto hint = make_pr_comments_hint(reply, "acme/widget#3");
  ASSERT_TRUE(hint.has_value());
  EXPECT_EQ(hint->code, "PR_COMMENTS");
  EXPECT_TRUE(hint->message.starts_with("3 comment(s):\n  comment 1 by someone, : deleted by someone\n  comment c 2"))
      << hint->message;
  EXPECT_EQ(hint->cmd, "zorv-wiki pr edit-comment 'acme/widget#3' 'c 2' --body-file <file>   |   zorv-wiki pr "
                       "delete-comment 'acme/widget#3' 'c 2'");
  // With no live comment left, the command falls back to a placeholder for the id and the hint is
  // still given.
  auto all_deleted = make_pr_comments_hint(j(R"({"comments":[{"id":1,"deleted_at":"t"}]})"), "57");
  ASSERT_TRUE(all_deleted.has_value());
  EXPECT_EQ(all_deleted->cmd, "zorv-wiki pr edit-comment 57 <comment-id> --body-file <file>   |   zorv-wiki pr "
                              "delete-comment 57 <comment-id>");
  // A missing list, an empty one, one of the wrong type and a reply that is not an object all give
  // no hint.
  for (const char* none : {R"({})", R"({"comments":[]})", R"({"comments":{}})", R"([])"})
    EXPECT_FALSE(make_pr_comments_hint(j(none), "57").has_value()) << none;
}

// Only a JSON true closes an issue, so the string "true" in #9 makes it a mention. Mentions come
// before closes whatever the input order. A missing number prints as "?", and a string number
// keeps its JSON quotes.
TEST(PrViews, IssueLinks) {
  const struct {
    const char* pr;
    std::optional<std::string> message;
  } cases[] = {
      {R"({"linked_issues":[{"number":3},{"number":4,"closes":true},{"number":9,"closes":"true"}]})",
       "Mentions #3, #9; Closes #4 on merge"},
      {R"({"linked_issues":[{"closes":true},{"number":"x","closes":true}]})", "Closes #?, #\"x\" on merge"},
      {R"({"linked_issues":[]})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto hint = render_pr_issue_links(j(c.pr));
    EXPECT_EQ(hint.has_value(), c.message.has_value()) << c.pr;
    if (hint && c.message) {
      EXPECT_EQ(hint->message, *c.message);
      EXPECT_EQ(hint->code, "PR_ISSUES");
    }
  }
}

// An empty label is still returned as a label, whereas an empty head string counts as no head.
// Without a label, owner and slug are both needed and the branch is optional.
TEST(PrViews, HeadAndAddress) {
  const struct {
    const char* object;
    std::optional<std::string> head;
  } heads[] = {
      {R"({"head":"alice/board:usb-fix"})", "alice/board:usb-fix"},
      {R"({"head":{"label":""}})", ""},
      {R"({"head":{"owner":"alice","slug":"board"}})", "alice/board"},
      {R"({"head":{"owner":"alice","slug":"board","branch":"b"}})", "alice/board:b"},
      {R"({"head":""})", std::nullopt},
      {R"({"head":{"owner":"alice"}})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : heads) EXPECT_EQ(format_pr_head(j(c.object)), c.head) << c.object;
  EXPECT_EQ(format_pr_address(j(R"({"page":{"owner":"acme","slug":"widget"},"pr":{"number":3}})"), "57"),
            "acme/widget#3");
  // The short address needs owner, slug and a non-negative integer number. If one is missing or
  // wrong, the reference given by the caller comes back unchanged.
  for (const char* odd : {R"({"page":{"owner":"acme","slug":"widget"},"pr":{"number":7.5}})",
                          R"({"page":{"owner":"acme","slug":"widget"},"pr":{"number":-1}})",
                          R"({"page":{"owner":"acme"},"pr":{"number":3}})", R"({})"})
    EXPECT_EQ(format_pr_address(j(odd), "57"), "57") << odd;
}

TEST(PrViews, ForkAdvice) {
  const Json pr = j(R"({"number":7,"head":{"label":"alice/widget:usb-fix"}})");
  auto typed = make_fork_pr_hint(&pr, "acme/widget", false);
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->message,
            "acme/widget#7 proposes alice/widget:usb-fix; while open it follows that branch, so push more commits to "
            "alice/widget and the PR picks them up. Merging needs write access to acme/widget and leaves the fork "
            "alone");
  EXPECT_EQ(typed->cmd, "zorv-wiki pr view acme/widget#7");
  // The last argument decides on shell quoting of the command: true wraps the address because of
  // its "#", false leaves it bare.
  EXPECT_EQ(make_fork_pr_hint(&pr, "acme/widget", true)->cmd, "zorv-wiki pr view 'acme/widget#7'");
  // No colon in the label means there is no branch to cut off, so the whole label is the fork.
  // Without a number, the message and command name just the page.
  const Json bare = j(R"({"head":{"label":"alice/widget"}})");
  auto no_number = make_fork_pr_hint(&bare, "acme/widget", false);
  ASSERT_TRUE(no_number.has_value());
  EXPECT_TRUE(no_number->message.starts_with("acme/widget proposes alice/widget; ")) << no_number->message;
  EXPECT_NE(no_number->message.find("commits to alice/widget and"), std::string::npos);
  EXPECT_EQ(no_number->cmd, "zorv-wiki pr view acme/widget");
  // A head given as a plain string yields no advice here, although format_pr_head accepts that
  // form.
  const Json string_head = j(R"({"head":"alice/widget"})");
  EXPECT_FALSE(make_fork_pr_hint(&string_head, "acme/widget", false).has_value());
  EXPECT_FALSE(make_fork_pr_hint(nullptr, "acme/widget", false).has_value());
}

TEST(PrViews, MergeReport) {
  // The commit id is shortened to its first 12 characters, so 0123456789abcdef01 shows as
  // 0123456789ab.
  auto branch = merge_report_hints(j(
      R"({"merge_commit":"0123456789abcdef01","source_branch":"usb-fix","branch_deleted":true,"closed_issues":[12,14]})"));
  EXPECT_EQ(codes(branch), (std::vector<std::string>{"MERGED_BRANCH", "ISSUES_CLOSED"}));
  EXPECT_EQ(branch[0].message,
            "merged 'usb-fix' as merge commit 0123456789ab (2 parents, history preserved); source branch auto-deleted");
  EXPECT_EQ(branch[1].message, "the merge closed issue(s) #12, #14 (the PR said closes/fixes/resolves)");
  // "branch_deleted" is a string here and not a JSON true, so the branch is reported as kept. The
  // missing branch name shows as '?', and an empty issue list adds no hint.
  auto bare = merge_report_hints(j(R"({"merge_commit":"0123456789abcdef01","branch_deleted":"true","closed_issues":[]})"));
  ASSERT_EQ(codes(bare), (std::vector<std::string>{"MERGED_BRANCH"}));
  EXPECT_EQ(bare[0].message, "merged '?' as merge commit 0123456789ab (2 parents, history preserved); source branch kept");
  // A "head" in the reply selects the fork wording, which says nothing of deleting a branch. An id
  // shorter than 12 characters is shown whole.
  auto fork = merge_report_hints(j(R"({"merge_commit":"abc","head":"alice/widget:usb-fix"})"));
  ASSERT_EQ(fork.size(), 1u);
  EXPECT_EQ(fork[0].message,
            "merged the fork's alice/widget:usb-fix as merge commit abc (2 parents, history preserved); the fork is "
            "left as it was");
  // A commit that is not a string and issues that are not a list are each passed over, which
  // leaves no hints.
  EXPECT_TRUE(merge_report_hints(j(R"({"merge_commit":5,"closed_issues":{}})")).empty());

  // The fork is the part of the label before the colon. The 3 among the conflicts is not a string
  // and is skipped.
  Hint conflict = fork_conflict_hint(j(R"({"conflicts":["a.md",3,"b.md"]})"), "alice/widget:usb-fix");
  EXPECT_EQ(conflict.message, "the fork alice/widget and this page both changed a.md, b.md; the PR stays open");
  EXPECT_EQ(conflict.cmd, "zorv-wiki repo sync alice/widget");
  // Without usable file names the message speaks of "the same lines". The space forces quotes in
  // the command but not in the message.
  Hint odd = fork_conflict_hint(j(R"({})"), "al ice/w");
  EXPECT_EQ(odd.message, "the fork al ice/w and this page both changed the same lines; the PR stays open");
  EXPECT_EQ(odd.cmd, "zorv-wiki repo sync 'al ice/w'");
}

// Leading "./" is stripped repeatedly, and only then are backslashes turned. That is why ".\a.md"
// becomes "./a.md" and keeps its prefix. Dot steps further in and "../" are left as typed.
TEST(PrViews, FileSetPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"./docs/a.md", "docs/a.md"}, {"././a.md", "a.md"}, {"docs\\b.md", "docs/b.md"},
      {".\\a.md", "./a.md"},        {"a/./b.md", "a/./b.md"}, {"../x.md", "../x.md"},
  };
  for (const auto& [typed, want] : cases) EXPECT_EQ(file_set_path(typed), want) << typed;
}

}  // namespace
}  // namespace zw::pr
