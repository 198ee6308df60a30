// The `pr` tree through the real parser: accepted lines and their records, refused lines and
// their error text.
#include <gtest/gtest.h>

#include "support/cli_parse.h"

namespace zw::cli::test {
namespace {

// Puts the leading "pr" in front, so the tables below list only the words after it.
Words pr_line(const Words& words) {
  Words w{"pr"};
  w.insert(w.end(), words.begin(), words.end());
  return w;
}

// Goes the whole way through the parser and unwraps the Pr record, so a comparison covers the
// subcommand and its fields.
pr::PrCommand pr_of(const Words& words) { return as<Pr>(parsed(pr_line(words))).command; }

TEST(PrGrammar, AcceptedLinesYieldTheirRecords) {
  using namespace zw::pr;
  // Base record for the create cases. The others copy it and change only what their line changes,
  // so reference and title carry over.
  Create from;
  from.reference = "team/rover";
  from.title = "T";
  from.source_branch = "feature";
  Create files = from;
  // --files takes the place of --from, so the copied source branch has to be cleared. The refused
  // lines show that the two exclude each other.
  files.source_branch.reset();
  // One --files takes several words and may be repeated. "a.md b.md" and then "c.md" end up in one
  // list, in the order typed.
  files.files = {"a.md", "b.md", "c.md"};
  Create based = from;
  based.source_branch.reset();
  based.files = {"a.md"};
  based.base_branch = "dev";
  Create attached = from;
  attached.source_branch = "a";
  // --file is a different option from --files: on create it fills attach_files, and it can go
  // together with --from.
  attached.attach_files = {"log.txt"};
  attached.images = {"shot.png"};
  Create to_source = from;
  to_source.reference = "me/rover";
  to_source.source_branch = "topic";
  to_source.to_source = true;
  Create full = from;
  full.source_branch.reset();
  // The head stays one string, branch included. The parser does not split it at the colon.
  full.head = "me/rover:fix";
  full.body_file = "b.md";
  full.draft = true;
  full.base_branch = "main";
  full.public_ok = true;
  full.allow_secret = "KEY";
  Comment comment;
  comment.id = "team/rover#3";
  comment.body = "ok";
  // On comment, --file fills `files`, unlike on create, where it fills attach_files.
  comment.files = {"log.txt"};
  // An edit with no change at all still parses. The grammar does not demand a field.
  Edit edit;
  edit.id = "team/rover#3";
  Review review;
  review.id = "team/rover#3";
  Review both = review;
  // Both verdicts together are accepted by the grammar, so code that uses the record has to expect
  // them both set.
  both.approve = both.request_changes = true;

  const struct {
    Words line;
    PrCommand record;
  } cases[] = {
      {{"create", "team/rover", "--title", "T", "--from", "feature"}, from},
      {{"create", "team/rover", "--title", "T", "--files", "a.md", "b.md", "--files", "c.md"}, files},
      {{"create", "team/rover", "--title", "T", "--files", "a.md", "--base", "dev"}, based},
      {{"create", "team/rover", "--title", "T", "--from", "a", "--file", "log.txt", "--image", "shot.png"}, attached},
      {{"create", "me/rover", "--title", "T", "--to-source", "--from", "topic"}, to_source},
      {{"create", "team/rover", "--title", "T", "--head", "me/rover:fix", "--body-file", "b.md", "--draft", "--base",
        "main", "--public-ok", "--allow-secret", "KEY"},
       full},
      {{"list", "team/rover", "--status", "merged"}, List{"team/rover", PrListStatus::merged}},
      {{"list", "team/rover"}, List{"team/rover", std::nullopt}},
      {{"view", "57"}, View{"57"}},
      {{"comment", "team/rover#3", "-b", "ok", "--file", "log.txt"}, comment},
      {{"edit", "team/rover#3"}, edit},
      {{"edit-comment", "team/rover#3", "17", "--body-file", "reply.md"},
       EditComment{"team/rover#3", "17", std::nullopt, "reply.md", std::nullopt}},
      {{"delete-comment", "team/rover#3", "c9"}, DeleteComment{"team/rover#3", "c9"}},
      {{"merge", "4711", "--keep-branch"}, Merge{"4711", true}},
      {{"close", "4711"}, Close{"4711"}},
      {{"diff", "4711"}, Diff{"4711"}},
      {{"review", "team/rover#3"}, review},
      {{"review", "team/rover#3", "--approve", "--request-changes"}, both},
      {{"revert", "4711"}, Revert{"4711"}},
      {{"ready", "4711"}, Ready{"4711"}},
      {{"reopen", "4711"}, Reopen{"4711"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pr_of(c.line), c.record) << show(c.line);
}

// Option order matters: in the second row --files takes every following word, so "team/rover"
// becomes a file and the reference is reported missing. Status values are case-sensitive, and
// "all" is not one of them; leaving the option out gives an empty status instead. A comment needs
// a body, as an image alone is not enough.
TEST(PrGrammar, RefusedLines) {
  const struct {
    Words line;
    std::string text;  // a piece of the error up to the usage block
  } cases[] = {
      {{"create", "team/rover", "--title", "T"}, "--files <FILES>..."},
      {{"create", "--title", "T", "--files", "a.md", "team/rover"}, "<REFERENCE>"},
      {{"create", "team/rover", "--title", "T", "--from", "a", "--head", "me/rover"}, "cannot be used with"},
      {{"create", "team/rover", "--title", "T", "--head", "me/rover", "--to-source"}, "cannot be used with"},
      {{"create", "team/rover", "--title", "T", "--files", "a.md", "--from", "a"}, "cannot be used with"},
      {{"create", "team/rover", "--title", "T", "--files", "a.md", "--to-source"}, "cannot be used with"},
      {{"create", "team/rover", "--title", "T", "--files", "a.md", "--head", "me/rover"}, "cannot be used with"},
      {{"list", "team/rover", "--status", "Merged"}, "invalid value 'Merged' for '--status <STATUS>'"},
      {{"list", "team/rover", "--status", "all"}, "invalid value 'all' for '--status <STATUS>'"},
      {{"comment", "team/rover#3", "--image", "shot.png"}, "the following required arguments were not provided"},
      {{"edit", "team/rover#3", "--title", "New", "-b", "x", "--body-file", "f.md"}, "cannot be used with"},
      {{"edit-comment", "team/rover#3", "17"}, "the following required arguments were not provided"},
      {{"delete-comment", "team/rover#3"}, "<COMMENT_ID>"},
      {{"merge", "57", "--keep-branch", "--keep-branch"}, "cannot be used multiple times"},
  };
  for (const auto& c : cases) {
    const Words line = pr_line(c.line);
    args::Exit e = refused(line);
    EXPECT_EQ(e.status, 2) << show(line);
    // The search runs on what() and not on the whole text, since a usage block could itself
    // contain names such as <REFERENCE> and make the check pass for the wrong reason.
    EXPECT_NE(what(e.text).find(c.text), std::string::npos) << show(line) << "\n" << e.text;
  }
}

TEST(PrGrammar, HelpListsTheSubcommandsInOrderAndTheFullTexts) {
  // "pr" without a subcommand ends in an Exit whose text is the help.
  args::Exit help = refused({"pr"});
  std::size_t at = 0;
  for (const char* name : {"create", "list", "view", "comment", "edit", "edit-comment", "delete-comment", "merge",
                           "close", "diff", "review", "revert", "ready", "reopen"}) {
    // Each search starts at the previous hit, so a name listed too early is not found and the test
    // fails. The newline and indent keep "comment" from matching inside "edit-comment", and the
    // trailing space keeps "edit" from matching "edit-comment".
    const std::size_t found = help.text.find("\n  " + std::string(name) + " ", at);
    ASSERT_NE(found, std::string::npos) << name << "\n" << help.text;
    at = found;
  }
  auto r = run({"pr", "edit", "--help"});
  // Help also arrives as an Exit and not as a parsed record, so this check has to come before
  // std::get, which would throw otherwise.
  ASSERT_TRUE(std::holds_alternative<args::Exit>(r));
  const std::string& text = std::get<args::Exit>(r).text;
  EXPECT_NE(text.find("REPLACES the body (an @file shorthand does NOT expand here)"), std::string::npos) << text;
}

}  // namespace
}  // namespace zw::cli::test
