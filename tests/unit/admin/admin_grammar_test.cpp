// The `admin` tree through the real parser: the records accepted lines give, the lines the
// grammar refuses, and the reader's own refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "app/cli.h"
#include "commands/admin/admin_args.h"

namespace zw::admin {
namespace {

using Words = std::vector<std::string>;

// Brackets around each word keep empty words and words with spaces apart in a failure message.
std::string show(const Words& words) {
  std::string s;
  for (const auto& w : words) s += "[" + w + "]";
  return s;
}

// Takes the words by value because it inserts `admin` in front; the caller's list is left as it
// was.
std::variant<cli::Cli, cli::args::Exit> run(Words words) {
  words.insert(words.begin(), "admin");
  return cli::parse_cli("/usr/bin/zorv-wiki", words);
}

// A refused line is reported as a failure, and `PageStats` is returned merely to have a value, so
// the test carries on with its next case. The recorded failure is what counts, since `PageStats`
// is also a valid expected record.
AdminCommand record(const Words& words) {
  auto r = run(words);
  if (auto* e = std::get_if<cli::args::Exit>(&r)) {
    ADD_FAILURE() << show(words) << " was refused:\n" << e->text;
    return PageStats{};
  }
  return std::get<cli::Admin>(std::get<cli::Cli>(r).command).command;
}

// The first line of the refusal (status 2); fails the test when the line was accepted.
std::string refusal(const Words& words) {
  auto r = run(words);
  if (auto* e = std::get_if<cli::args::Exit>(&r)) {
    EXPECT_EQ(e->status, 2) << show(words);
    // When the text has no line break, `find` gives npos and `substr` returns the whole of it.
    return e->text.substr(0, e->text.find('\n'));
  }
  ADD_FAILURE() << show(words) << " was accepted";
  return "";
}

TEST(AdminGrammar, AcceptedLinesGiveTheirRecords) {
  struct Case {
    Words words;
    AdminCommand want;
  };
  // The table also fixes the defaults: client name `zorv-wiki-cli`, 1 day, and a log limit of 50.
  // Numbers are converted, so `2.5e1` becomes 25 and `+007` becomes 7. Repeated `--floor` options
  // collect in the order typed. `--set` may take several words or be repeated, and both forms end
  // in one flat list. A limit of 0 is kept apart from no limit at all.
  const std::vector<Case> cases = {
      {{"page-stats"}, PageStats{}},
      {{"score", "acme/board", "--adjust", "-50"}, Score{"acme/board", -50, std::nullopt}},
      {{"score", "pg_1", "--adjust=2.5e1", "--reason", "spam"}, Score{"pg_1", 25, "spam"}},
      {{"hard-delete", "acme/x"}, HardDelete{"acme/x", false, std::nullopt}},
      {{"hard-delete", "acme/x", "--confirm", "--confirm-hard", "acme/x"}, HardDelete{"acme/x", true, "acme/x"}},
      {{"clients"}, Clients{"zorv-wiki-cli", 1, {}}},
      {{"clients", "--days", "0", "--floor", "1.0.70", "--name", "my cli", "--floor", "2"},
       Clients{"my cli", 0, {"1.0.70", "2"}}},
      {{"clients", "--days", "+007"}, Clients{"zorv-wiki-cli", 7, {}}},
      {{"crawl"}, Crawl{}},
      {{"health"}, Health{}},
      {{"duplicate-slugs"}, DuplicateSlugs{}},
      {{"owners-audit"}, OwnersAudit{}},
      {{"materialize-repos"}, MaterializeRepos{false, std::nullopt}},
      {{"materialize-repos", "--execute", "--limit", "25"}, MaterializeRepos{true, 25}},
      {{"reattribute-commits", "--limit", "0"}, ReattributeCommits{false, 0}},
      {{"reindex", "a/"}, Reindex{"a/"}},
      {{"lint", "acme/x"}, Lint{"acme/x"}},
      {{"score-list"}, ScoreList{}},
      {{"score-list", "--sort", "whatever", "--filter", "boosted"}, ScoreList{"whatever", "boosted"}},
      {{"scoring"}, Scoring{}},
      {{"scoring", "--set", "stars=3", "installs=5"}, Scoring{{"stars=3", "installs=5"}}},
      {{"scoring", "--set", "stars=3", "--set", "installs"}, Scoring{{"stars=3", "installs"}}},
      {{"feature", "acme/x"}, Feature{"acme/x", false, false, false}},
      {{"feature", "acme/x", "--boost", "--clear"}, Feature{"acme/x", true, false, true}},
      {{"action-log"}, ActionLog{std::nullopt, 50}},
      {{"action-log", "acme/x", "--limit", "5"}, ActionLog{"acme/x", 5}},
  };
  // Some accepted lines are refused later. The grammar lets `--boost --clear` and a weight without
  // `=` through; the handler's flag check and `scoring_weights` are what turn such input down.
  // Adding either check to the grammar would break this table.
  for (const Case& c : cases) EXPECT_EQ(record(c.words), c.want) << show(c.words);
}

// The two special values are tested by property and not in the table above: NaN is unequal even to
// itself, so comparing records could never succeed for it.
TEST(AdminGrammar, AdjustTakesAnyFloatAndTheWordAfterItEvenWithAHyphen) {
  EXPECT_TRUE(std::isinf(std::get<Score>(record({"score", "r", "--adjust", "-Infinity"})).adjust));
  EXPECT_TRUE(std::isnan(std::get<Score>(record({"score", "r", "--adjust", "NaN"})).adjust));
  // The option's own name is taken as its value and then fails the conversion.
  EXPECT_EQ(refusal({"score", "r", "--adjust", "--reason"}),
            "error: invalid value '--reason' for '--adjust <ADJUST>': not a number");
  // Hexadecimal is refused although C's `strtod` would read `0x10` as 16, so a change of
  // conversion routine has to keep this case.
  EXPECT_EQ(refusal({"score", "r", "--adjust", "0x10"}),
            "error: invalid value '0x10' for '--adjust <ADJUST>': not a number");
}

// The comparison covers the first line of the refusal, which is why a missing reference and a
// missing `--adjust` expect the same text: the first line does not say which argument is absent.
TEST(AdminGrammar, RefusedLines) {
  struct Case {
    Words words;
    std::string first_line;
  };
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit number can hold. It has its own
  // message, "number too large", while a sign or a fraction is "not a whole number".
  const std::vector<Case> cases = {
      {{"score", "r"}, "error: the following required arguments were not provided:"},
      {{"score", "--adjust", "1"}, "error: the following required arguments were not provided:"},
      {{"clients", "--limit", "1"}, "error: unexpected argument '--limit' found"},
      {{"clients", "--days", "-1"}, "error: invalid value '-1' for '--days <DAYS>': not a whole number"},
      {{"action-log", "--limit", "-1"}, "error: invalid value '-1' for '--limit <LIMIT>': not a whole number"},
      {{"action-log", "--limit", "1.5"}, "error: invalid value '1.5' for '--limit <LIMIT>': not a whole number"},
      {{"materialize-repos", "--limit", "18446744073709551616"},
       "error: invalid value '18446744073709551616' for '--limit <LIMIT>': number too large"},
      {{"page-stats", "extra"}, "error: unexpected argument 'extra' found"},
      {{"lint", "a", "b"}, "error: unexpected argument 'b' found"},
      {{"clone"}, "error: unrecognized subcommand 'clone'"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.words), c.first_line) << show(c.words);
}

// An `admin` line without a subcommand ends with the help text but still with status 2, like a
// refused line.
TEST(AdminGrammar, BareAdminShowsItsHelpAndListsTheSubcommandsInOrder) {
  auto r = run({});
  auto* e = std::get_if<cli::args::Exit>(&r);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->status, 2);
  EXPECT_NE(e->text.find("Moderation, scoring, maintenance (superuser)"), std::string::npos) << e->text;
  // Start of the next search. Moving it forward to each hit is what turns a check for presence
  // into a check of order.
  std::size_t at = 0;
  for (const char* name : {"page-stats", "score", "hard-delete", "clients", "crawl", "health", "duplicate-slugs",
                           "owners-audit", "materialize-repos", "reattribute-commits", "reindex", "lint",
                           "score-list", "scoring", "feature", "action-log"}) {
    // The two spaces before and the one after make the name match as a whole entry; without the
    // last one, `score` would also be found in `score-list`.
    const std::size_t found = e->text.find(std::string("  ") + name + " ", at);
    ASSERT_NE(found, std::string::npos) << name << " out of order in\n" << e->text;
    at = found;
  }
}

// The reader against grammars it does not agree with: it refuses with the reader texts.
TEST(AdminReader, RefusesWhatTheGrammarDidNotGive) {
  using cli::args::Arg;
  using cli::args::Command;
  // Parses with the grammar it is given and hands the matches to the real reader. The outcome
  // comes back as one string: the reader's refusal, "accepted", or a parse failure with its text.
  // A test that expects a refusal therefore shows which of the other two happened instead.
  const auto read = [](Command root, const Words& words) -> std::string {
    auto outcome = cli::args::parse(std::move(root), "zorv-wiki", words, "0");
    auto* parsed = std::get_if<cli::args::Parsed>(&outcome);
    if (parsed == nullptr) return "parse failed: " + std::get<cli::args::Exit>(outcome).text;
    Result<AdminCommand> r = read_admin_command(parsed->matches);
    return r ? "accepted" : r.error().text();
  };
  // The real grammar plus one subcommand unknown to the reader: parsing succeeds, and the reader
  // has to refuse the name.
  Command admin("admin");
  define_admin_commands(admin);
  admin.subcommand(Command("bogus"));
  EXPECT_EQ(read(admin, {"bogus"}), "the subcommand 'bogus' wasn't recognized");
  // This root declares no subcommands, so the empty line parses and the reader is the one to
  // notice that none was chosen.
  EXPECT_EQ(read(Command("admin"), {}), "a subcommand is required but one was not provided");

  // These subcommands lack the options the reader asks for. A flag or a defaulted option that was
  // never declared is reported as missing and not read as false or as the default, so a name that
  // differs between grammar and reader shows up as an error. The message names `boost` for
  // `feature`, though its other flags are undeclared too.
  Command loose("admin");
  loose.subcommand(Command("score").arg(Arg::positional("reference", "r")));
  loose.subcommand(Command("feature").arg(Arg::positional("reference", "r")));
  loose.subcommand(Command("action-log"));
  EXPECT_EQ(read(loose, {"score", "r"}), "the following required argument was not provided: adjust");
  EXPECT_EQ(read(loose, {"feature", "r"}), "the following required argument was not provided: boost");
  EXPECT_EQ(read(loose, {"action-log"}), "the following required argument was not provided: limit");
}

}  // namespace
}  // namespace zw::admin
