// The `repo` and `branch` trees through the real parser: accepted lines and their records,
// refused lines and their first error line.
#include <gtest/gtest.h>

#include "support/cli_parse.h"

namespace zw::cli::test {
namespace {

// Puts the command word in front, so the tables below list only what follows `repo` or `branch`.
Words with(std::string_view command, const Words& words) {
  Words w{std::string(command)};
  w.insert(w.end(), words.begin(), words.end());
  return w;
}

// These run the whole line through the parser and take out the inner record, so a case compares
// the typed result and not the raw matches.
repo::RepoCommand repo_of(const Words& words) { return as<Repo>(parsed(with("repo", words))).command; }
branch::BranchCommand branch_of(const Words& words) { return as<Branch>(parsed(with("branch", words))).command; }

struct RepoCase {
  Words line;
  repo::RepoCommand record;
};

TEST(RepoGrammar, AcceptedLinesYieldTheirRecords) {
  using namespace zw::repo;
  // --files takes all the words that follow it, so a page reference typed last lands among the
  // files and `reference` keeps its default. The parser accepts this and leaves it to later code
  // to notice.
  Push three_files;
  three_files.files = {"a", "b", "acme/w"};
  // A second --files adds to the first, and the order typed is kept even with -m in between.
  Push ordered;
  ordered.reference = "acme/w";
  ordered.files = {"a", "b", "c"};
  ordered.message = "msg";
  Push waiting;
  waiting.reference = "acme/w";
  waiting.files = {"x"};
  waiting.wait = true;
  // Copied from `waiting`, so the reference, the file and the wait flag are already set and only
  // the numbers differ.
  Push numbers = waiting;
  // The line gives "+5" and "010": a plus sign is allowed, and a leading zero does not mean octal,
  // so the second value is 10 and not 8.
  numbers.timeout = 5;
  numbers.appear = 10;
  // A timeout of 0 is a value of its own and must stay distinct from one that was not given. Its
  // line also covers the form with an equals sign.
  Push zero = waiting;
  zero.timeout = 0;
  Push on_branch;
  on_branch.reference = "acme/w";
  on_branch.files = {"x"};
  on_branch.branch = "feat";

  // The records are filled by position, and their field order is not that of the command line:
  // Fork takes the organisation before the new name, and Download takes the ref before the output
  // file. `commit` must give the same record as `push`, and a pull without --dir gets ".".
  const RepoCase cases[] = {
      {{"clone", "acme/w"}, Clone{"acme/w", std::nullopt, std::nullopt, false}},
      {{"clone", "acme/w", "--dir", "d", "--ref", "v1", "--apply"}, Clone{"acme/w", "d", "v1", true}},
      {{"download", "acme/w", "-o", "w.zip"}, Download{"acme/w", std::nullopt, "w.zip", std::nullopt}},
      {{"download", "acme/w", "--out", "w.zip", "--extract", "x", "--ref", "main"}, Download{"acme/w", "main", "w.zip", "x"}},
      {{"pull", "acme/w"}, Pull{"acme/w", ".", std::nullopt}},
      {{"pull", "acme/w", "--dir", "wc", "--ref", "t"}, Pull{"acme/w", "wc", "t"}},
      {{"push", "--files", "a", "b", "acme/w"}, three_files},
      {{"commit", "--files", "a", "b", "acme/w"}, three_files},
      {{"push", "acme/w", "--files", "a", "b", "-m", "msg", "--files", "c"}, ordered},
      {{"push", "acme/w", "--files", "x", "--wait"}, waiting},
      {{"push", "acme/w", "--files", "x", "--wait", "--timeout", "+5", "--appear", "010"}, numbers},
      {{"push", "acme/w", "--files", "x", "--wait", "--timeout=0"}, zero},
      {{"push", "acme/w", "--files", "x", "--branch", "feat"}, on_branch},
      {{"show", "acme/w", "docs/a.md", "--ref", "v1", "--out", "a.md"}, Show{"acme/w", "docs/a.md", "v1", "a.md"}},
      {{"log", "acme/w"}, Log{"acme/w", std::nullopt}},
      {{"log", "acme/w", "--limit", "0"}, Log{"acme/w", 0}},
      {{"status", "acme/w"}, repo::Status{"acme/w"}},
      {{"contributors", "pg_1"}, Contributors{"pg_1"}},
      {{"ls", "acme/w", "boards/", "--ref", "v2"}, Ls{"acme/w", "boards/", "v2"}},
      {{"rm", "acme/w", "a", "b", "c", "-m", "bye"}, Rm{"acme/w", {"a", "b", "c"}, "bye"}},
      {{"purge", "acme/w", "big.bin", "--reason", "oops", "--yes"}, Purge{"acme/w", {"big.bin"}, "oops", true}},
      {{"delete", "acme/w"}, Delete{"acme/w", false, false, std::nullopt}},
      {{"delete", "acme/w", "--hard", "--confirm", "--confirm-hard", "acme/w"}, Delete{"acme/w", true, true, "acme/w"}},
      {{"undelete", "acme/w", "--confirm-not-bloat"}, Undelete{"acme/w", true}},
      {{"transfer", "acme/w", "--to-org", "zorv", "--to-user", "ada"}, Transfer{"acme/w", "zorv", "ada"}},
      {{"reindex", "acme/w"}, Reindex{"acme/w"}},
      {{"rename", "acme/w", "acme/v"}, Rename{"acme/w", "acme/v"}},
      {{"fork", "acme/w", "--as", "n", "--org", "o", "--all-branches"}, Fork{"acme/w", "o", "n", true, false}},
      {{"sync", "me/w", "--resolve", "a=fork", "--resolve", "b"}, Sync{"me/w", {"a=fork", "b"}}},
      {{"forks", "acme/w"}, Forks{"acme/w"}},
  };
  for (const RepoCase& c : cases) EXPECT_EQ(repo_of(c.line), c.record) << show(c.line);
}

// `first` is the first line of the error text only; the usage and hints that follow are not
// compared.
struct Refusal {
  Words line;
  std::string first;
};

void expect_refused(std::string_view command, const Refusal& c) {
  const Words line = with(command, c.line);
  args::Exit e = refused(line);
  // Status 2 and standard error mark a usage error. Help comes through the same Exit type, but
  // with status 0.
  EXPECT_EQ(e.status, 2) << show(line);
  EXPECT_FALSE(e.to_stdout) << show(line);
  EXPECT_EQ(first_line(e.text), c.first) << show(line) << "\n" << e.text;
}

TEST(RepoGrammar, RefusedLines) {
  // --timeout and --appear need --wait, and --wait excludes --branch. "-5" is read as the
  // timeout's value and not as an unknown option, so the message speaks of the number. The
  // twenty-zero number is all digits but exceeds 64 bits, hence its different text. -m may be
  // given once, while --files may repeat. `show` has --out but no -o, unlike `download`.
  const Refusal cases[] = {
      {{"clone"}, "error: the following required arguments were not provided:"},
      {{"push", "acme/w"}, "error: the following required arguments were not provided:"},
      {{"push", "acme/w", "--files", "x", "--timeout", "5"}, "error: the following required arguments were not provided:"},
      {{"push", "acme/w", "--files", "x", "--appear", "5"}, "error: the following required arguments were not provided:"},
      {{"push", "acme/w", "--files", "x", "--wait", "--branch", "b"},
       "error: the argument '--branch <BRANCH>' cannot be used with '--wait'"},
      {{"push", "acme/w", "--files", "x", "--wait", "--timeout", "-5"},
       "error: invalid value '-5' for '--timeout <TIMEOUT>': not a whole number"},
      {{"push", "acme/w", "--files", "x", "--wait", "--timeout", "1.5"},
       "error: invalid value '1.5' for '--timeout <TIMEOUT>': not a whole number"},
      {{"push", "acme/w", "--files", "x", "--wait", "--timeout", "0x10"},
       "error: invalid value '0x10' for '--timeout <TIMEOUT>': not a whole number"},
      {{"push", "acme/w", "--files", "x", "--wait", "--timeout", "100000000000000000000"},
       "error: invalid value '100000000000000000000' for '--timeout <TIMEOUT>': number too large"},
      {{"push", "acme/w", "--files", "x", "-m", "a", "-m", "b"},
       "error: the argument '--message <MESSAGE>' cannot be used multiple times"},
      {{"show", "acme/w", "a.md", "-o", "x"}, "error: unexpected argument '-o' found"},
      {{"rm", "acme/w"}, "error: the following required arguments were not provided:"},
      {{"purge", "acme/w"}, "error: the following required arguments were not provided:"},
      {{"delete", "--confirm-hard", "acme/w", "acme/w"}, "error: the following required arguments were not provided:"},
      {{"rename", "acme/w"}, "error: the following required arguments were not provided:"},
      {{"contributors", "acme/w", "--limit", "1"}, "error: unexpected argument '--limit' found"},
      {{"fork", "acme/w", "--name", "n"}, "error: unexpected argument '--name' found"},
      {{"log", "acme/w", "--limit", "-1"}, "error: invalid value '-1' for '--limit <LIMIT>': not a whole number"},
      {{"frob", "acme/w"}, "error: unrecognized subcommand 'frob'"},
  };
  for (const Refusal& c : cases) expect_refused("repo", c);
  // The missing argument is named.
  EXPECT_NE(refused({"repo", "delete", "acme/w", "--confirm-hard", "acme/w"}).text.find("\n  --hard\n"),
            std::string::npos);
  // The first line is the same for each missing argument, so the table cannot tell which one was
  // missed. The line break on both sides makes the option stand on a line of its own, so a mention
  // in the usage line does not count.
  EXPECT_NE(refused({"repo", "push", "acme/w", "--files", "x", "--timeout", "5"}).text.find("\n  --wait\n"),
            std::string::npos);
}

TEST(RepoGrammar, SubcommandsInOrderWithTheAliasShown) {
  // The --json before `help` must not get in the way. Help also ends the parse early, which is why
  // `refused` can fetch it.
  args::Exit help = refused({"repo", "--json", "help"});
  EXPECT_EQ(help.status, 0);
  // Each search starts where the last name was found, so a subcommand listed out of order is not
  // found and the test fails.
  std::size_t at = 0;
  for (std::string_view name : repo::kRepoSubcommands) {
    std::size_t found = help.text.find("\n  " + std::string(name), at);
    // A hit may be only the start of a longer name: "fork" also matches "forks". The 3 skips the
    // line break and two spaces, so the character tested is the one right after the name; it must
    // be a space, or a comma when an alias follows. At the very end of the text the index reads
    // the closing null, which std::string allows.
    while (found != std::string::npos && help.text[found + 3 + name.size()] != ' ' &&
           help.text[found + 3 + name.size()] != ',')
      found = help.text.find("\n  " + std::string(name), found + 1);
    // Must stop the test here: with npos stored in `at`, every later search would fail too and
    // hide the name that was really missing.
    ASSERT_NE(found, std::string::npos) << name << "\n" << help.text;
    at = found;
  }
  EXPECT_NE(help.text.find("\n  push, commit "), std::string::npos);
}

TEST(BranchGrammar, AcceptedAndRefusedLines) {
  using namespace zw::branch;
  struct Case {
    Words line;
    BranchCommand record;
  };
  // Compare's record holds the head before the base, whichever is typed first, and its last field
  // is --stat. A branch name with a slash, such as feat/x, stays one value.
  const Case cases[] = {
      {{"list", "acme/w"}, List{"acme/w"}},
      {{"create", "acme/w", "feat/x"}, Create{"acme/w", "feat/x", std::nullopt}},
      {{"create", "acme/w", "x", "--from", "v1"}, Create{"acme/w", "x", "v1"}},
      {{"delete", "acme/w", "feat/x"}, Delete{"acme/w", "feat/x"}},
      {{"rebase", "acme/w", "x", "--onto", "main"}, Rebase{"acme/w", "x", "main"}},
      {{"compare", "acme/w", "--head", "feat/x", "--stat"}, Compare{"acme/w", "feat/x", std::nullopt, true}},
      {{"compare", "acme/w", "--base", "b", "--head", "h"}, Compare{"acme/w", "h", "b", false}},
  };
  for (const Case& c : cases) EXPECT_EQ(branch_of(c.line), c.record) << show(c.line);

  // --base may be left out of a compare but --head may not, so a page reference alone is refused.
  const Refusal refusals[] = {
      {{"create", "acme/w"}, "error: the following required arguments were not provided:"},
      {{"compare", "acme/w"}, "error: the following required arguments were not provided:"},
      {{"delete", "acme/w", "x", "y"}, "error: unexpected argument 'y' found"},
      {{"list", "acme/w", "--stat"}, "error: unexpected argument '--stat' found"},
  };
  for (const Refusal& c : refusals) expect_refused("branch", c);
}

}  // namespace
}  // namespace zw::cli::test

namespace zw::cli::test {
namespace {

TEST(TreeReaders, MatchesWithoutASubcommandAreAReaderFailure) {
  // Empty matches go straight to the readers, past the parser. Each of the four must return the
  // same error text as a value, so a caller that skipped the parser's own checks gets a failure it
  // can report and not a crash.
  const args::Matches none;
  const std::string text = "a subcommand is required but one was not provided";
  auto r = repo::read_repo_args(none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), text);
  auto b = branch::read_branch_args(none);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text(), text);
  auto p = pkg::read_pkg_command(none);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), text);
  auto d = pkg::read_dist_tag_args(none);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), text);
}

}  // namespace
}  // namespace zw::cli::test
