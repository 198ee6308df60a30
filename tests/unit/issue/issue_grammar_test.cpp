// The `issue` tree through the real parser: accepted lines and their records, refused lines and
// their first error line.
#include <gtest/gtest.h>

#include "support/cli_parse.h"

namespace zw::cli::test {
namespace {

// Puts "issue" in front, so the tables below hold just the words after it.
Words issue_line(const Words& words) {
  Words w{"issue"};
  w.insert(w.end(), words.begin(), words.end());
  return w;
}

// Parses a line that must be accepted and takes the issue record out of the Discussion that the
// parser yields for this tree.
issue::IssueCommand issue_of(const Words& words) { return as<Discussion>(parsed(issue_line(words))).command; }

// Whole records are compared, so a field that the line should have left at its default fails the
// case just like a wrong value.
TEST(IssueGrammar, AcceptedLinesYieldTheirRecords) {
  using namespace zw::issue;
  Create bare;
  bare.reference = "zorv/wiki";
  bare.title = "T";
  Create full = bare;
  full.body = "-x";
  full.category = IssueCategory::q_and_a;
  // The comma is part of the second file name: repeated --image options add entries, and a value
  // is not split at commas. The `comma` record below checks the same for --label.
  full.images = {"a.png", "b,c.png"};
  full.files = {"log.txt"};
  full.public_ok = true;
  full.allow_secret = "KEY";
  Comment comment;
  comment.id = "zorv/wiki#3";
  comment.body_file = "n.md";
  comment.parent_reply_id = "17";
  // An image alone is enough for an edit; RefusedLines shows that an edit with no change at all is
  // turned down.
  Edit image_only;
  image_only.id = "zorv/wiki#3";
  image_only.images = {"shot.png"};
  // The base for the triage records. With no options the line is still accepted, and in_progress
  // keeps its default; a bare --in-progress sets true, and a following "false" sets false.
  Triage triage;
  triage.id = "zorv/wiki#3";
  Triage in_progress = triage;
  in_progress.in_progress = true;
  Triage stopped = triage;
  stopped.in_progress = false;
  stopped.status = IssueTriageStatus::closed;
  Triage labels = triage;
  labels.labels = {"docs", "ui"};
  Triage comma = triage;
  comma.labels = {"docs,ui"};
  // Opposite flags are accepted together by the parser, so code that takes a Triage record can
  // meet pin and unpin both set.
  Triage both = triage;
  both.pin = both.unpin = both.lock = both.unlock = true;
  // After a bare --in-progress the next word is "--pin". It is read as an option of its own, not
  // as the flag's optional value, so both fields end up true.
  Triage before_flag = in_progress;
  before_flag.pin = true;

  const struct {
    Words line;
    IssueCommand record;
  } cases[] = {
      {{"create", "zorv/wiki", "--title", "T"}, bare},
      {{"create", "zorv/wiki", "--title", "T", "--body=-x", "--category", "q-and-a", "--image", "a.png", "--image",
        "b,c.png", "--file", "log.txt", "--public-ok", "--allow-secret", "KEY"},
       full},
      {{"list", "zorv/wiki", "--status", "in-progress", "--category", "bug-report"},
       List{"zorv/wiki", IssueListStatus::in_progress, IssueCategory::bug_report}},
      {{"view", "zorv/wiki", "12"}, View{"zorv/wiki", "12"}},
      {{"view", "zorv/wiki#12"}, View{"zorv/wiki#12", std::nullopt}},
      {{"comment", "zorv/wiki#3", "--body-file", "n.md", "--parent", "17"}, comment},
      {{"answer", "zorv/wiki#3", "r9"}, Answer{"zorv/wiki#3", "r9"}},
      {{"triage", "zorv/wiki#3"}, triage},
      {{"triage", "zorv/wiki#3", "--in-progress"}, in_progress},
      {{"triage", "zorv/wiki#3", "--in-progress=true"}, in_progress},
      {{"triage", "zorv/wiki#3", "--in-progress", "--pin"}, before_flag},
      {{"triage", "zorv/wiki#3", "--in-progress", "false", "--status", "closed"}, stopped},
      {{"triage", "zorv/wiki#3", "--label", "docs", "--label", "ui"}, labels},
      {{"triage", "zorv/wiki#3", "--label", "docs,ui"}, comma},
      {{"triage", "zorv/wiki#3", "--pin", "--unpin", "--lock", "--unlock"}, both},
      {{"attachments", "zorv/wiki", "--unlinked"}, Attachments{"zorv/wiki", true}},
      {{"subscribe", "zorv/wiki#3", "--default"}, Subscribe{"zorv/wiki#3", true}},
      {{"mute", "zorv/wiki#3"}, Mute{"zorv/wiki#3"}},
      {{"close", "zorv/wiki#3", "-c", "done"}, Close{"zorv/wiki#3", "done"}},
      {{"reopen", "zorv/wiki#3"}, Reopen{"zorv/wiki#3"}},
      {{"edit", "zorv/wiki#3", "--image", "shot.png"}, image_only},
      {{"edit-comment", "zorv/wiki#3", "5", "-b", "x"},
       EditComment{"zorv/wiki#3", "5", "x", std::nullopt, std::nullopt}},
      {{"delete-comment", "zorv/wiki#3", "5"}, DeleteComment{"zorv/wiki#3", "5"}},
      {{"delete", "zorv/wiki#3"}, Delete{"zorv/wiki#3", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(issue_of(c.line), c.record) << show(c.line);
}

// Some refusals depend on how a value is attached. "--body -x" lacks a value because "-x" looks
// like an option, while "--body=-x" is accepted above. "--in-progress" takes a following plain
// word as its value, so an address placed right after it is refused as neither true nor false; the
// address has to come first. Choice values are matched by exact case.
TEST(IssueGrammar, RefusedLines) {
  const struct {
    Words line;
    std::string first;
  } cases[] = {
      {{"create", "zorv/wiki", "--title", "T", "-b", "x", "--body-file", "n.md"},
       "error: the argument '--body-file <BODY_FILE>' cannot be used with '--body <BODY>'"},
      {{"create", "zorv/wiki", "--title", "A", "--title", "B"},
       "error: the argument '--title <TITLE>' cannot be used multiple times"},
      {{"create", "zorv/wiki", "--title", "T", "--body", "-x"},
       "error: a value is required for '--body <BODY>' but none was supplied"},
      {{"comment", "zorv/wiki#3", "--image", "shot.png"}, "error: the following required arguments were not provided:"},
      {{"edit-comment", "zorv/wiki#3", "5"}, "error: the following required arguments were not provided:"},
      {{"edit", "zorv/wiki#3"}, "error: the following required arguments were not provided:"},
      {{"triage", "--in-progress", "zorv/wiki#3"},
       "error: invalid value 'zorv/wiki#3' for '--in-progress [<BOOL>]': not true or false"},
      {{"triage", "zorv/wiki#3", "--in-progress", "yes"},
       "error: invalid value 'yes' for '--in-progress [<BOOL>]': not true or false"},
      {{"list", "zorv/wiki", "--status", "In-Progress"}, "error: invalid value 'In-Progress' for '--status <STATUS>'"},
      {{"list", "zorv/wiki", "--category", "question"}, "error: invalid value 'question' for '--category <CATEGORY>'"},
      {{"delete", "zorv/wiki#3", "--confirm=yes"}, "error: unexpected value 'yes' for '--confirm' found; no more were expected"},
  };
  for (const auto& c : cases) {
    const Words line = issue_line(c.line);
    args::Exit e = refused(line);
    // Lines the parser refuses end with 2, whereas an address refused later, in
    // issue_address_test.cpp, ends with 1.
    EXPECT_EQ(e.status, 2) << show(line);
    // Just the first line is compared; the full text is printed on a mismatch, since the usage
    // lines after it may explain the cause.
    EXPECT_EQ(first_line(e.text), c.first) << show(line) << "\n" << e.text;
  }
}

TEST(IssueGrammar, HelpListsTheSubcommandsInOrder) {
  // "issue" with no subcommand does not parse to a record; it ends early, and the text of that end
  // is the help.
  args::Exit help = refused({"issue"});
  std::size_t at = 0;
  for (const char* name : {"create", "list", "view", "comment", "answer", "triage", "attachments", "subscribe", "mute",
                           "close", "reopen", "edit", "edit-comment", "delete-comment", "delete"}) {
    // The search resumes at the previous hit, so a name listed too early is not found. The line
    // break and two spaces tie the match to the start of a row, and the space after the name keeps
    // "edit" from matching "edit-comment" and "delete" from matching "delete-comment".
    const std::size_t found = help.text.find("\n  " + std::string(name) + " ", at);
    // Has to stop the test: with npos as the next starting point, each later name would fail as
    // well and hide the real gap.
    ASSERT_NE(found, std::string::npos) << name << "\n" << help.text;
    at = found;
  }
  args::Exit triage = refused({"issue", "triage", "--help"});
  EXPECT_NE(triage.text.find("--in-progress [<BOOL>]"), std::string::npos) << triage.text;
}

}  // namespace
}  // namespace zw::cli::test
