// A conflict with a global option, wherever the global stands, and the strict reader that
// treats a grammar/reader disagreement as a programming fault.
#include <gtest/gtest.h>

#include "args/args.h"
#include "support/cli_parse.h"

namespace zw::cli::test {
namespace {

using args::Arg;
using args::Command;
using args::Exit;
using args::Parsed;
using args::StrictReader;

// Parses lines against a grammar whose csv flag conflicts with the root's global json flag, then
// reads accepted lines through StrictReader. parse_strict() gives the outcome, and refusal_of()
// turns an expected refusal into text that can be compared. The reader tests take the matches of
// export and ask for ids by kind, first with the declared kinds and then with wrong ones.
Command strict_grammar() {
  Command root("tool");
  root.arg(Arg::flag("json", "json", "").global());
  root.arg(Arg::option("mode", "mode", "").named("MODE").global());
  Command export_("export");
  export_.arg(Arg::flag("csv", "csv", "").conflicts({"json"}));
  export_.arg(Arg::option("name", "name", "").named("NAME"));
  export_.arg(Arg::option("tag", "tag", "").named("TAG").repeatable());
  export_.arg(Arg::option("limit", "limit", "").named("LIMIT").whole());
  root.subcommand(std::move(export_));
  root.require_subcommand();
  return root;
}

std::variant<Parsed, Exit> parse_strict(const Words& words) {
  auto out = args::parse(strict_grammar(), "tool", words, "tool 1");
  if (auto* e = std::get_if<Exit>(&out)) return *e;
  return std::get<Parsed>(std::move(out));
}

// An accepted line adds a failure and returns an empty string, so the caller's comparison normally
// fails as well and the log shows which words got through.
std::string refusal_of(const Words& words) {
  auto r = parse_strict(words);
  if (auto* e = std::get_if<Exit>(&r)) return what(e->text);
  ADD_FAILURE() << show(words) << " was accepted";
  return {};
}

TEST(EngineGlobalConflicts, HoldWhereverTheGlobalStands) {
  // The conflict is declared on csv alone yet holds in both orders. The message names the later
  // argument first: with --csv before --json, it is --json that is refused.
  EXPECT_EQ(refusal_of({"--json", "export", "--csv"}), "error: the argument '--csv' cannot be used with '--json'");
  EXPECT_EQ(refusal_of({"export", "--csv", "--json"}), "error: the argument '--json' cannot be used with '--csv'");
  EXPECT_EQ(refusal_of({"export", "--json", "--csv"}), "error: the argument '--csv' cannot be used with '--json'");
  // Either alone, or another global beside --csv, is fine.
  EXPECT_TRUE(std::holds_alternative<Parsed>(parse_strict({"export", "--csv", "--mode", "x"})));
  EXPECT_TRUE(std::holds_alternative<Parsed>(parse_strict({"--json", "export"})));
}

TEST(EngineStrictReader, ReadsDeclaredKinds) {
  auto ok = parse_strict({"--json", "export", "--name", "n", "--tag", "a", "--tag", "b", "--limit", "7"});
  ASSERT_TRUE(std::holds_alternative<Parsed>(ok));
  const StrictReader reader(*std::get<Parsed>(ok).matches.subcommand());
  EXPECT_FALSE(reader.flag("csv"));
  EXPECT_TRUE(reader.flag("json"));  // a global of the root reads at any level
  EXPECT_EQ(reader.text("name"), "n");
  EXPECT_EQ(reader.texts("tag"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reader.whole("limit"), 7U);
}

TEST(EngineStrictReaderDeathTest, AMismatchAbortsNamingTheId) {
  // In this style the death test runs in a freshly started copy of the test program, which
  // executes the test from its beginning, parse included, up to the dying statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto ok = parse_strict({"export", "--name", "n"});
  ASSERT_TRUE(std::holds_alternative<Parsed>(ok));
  const StrictReader reader(*std::get<Parsed>(ok).matches.subcommand());
  // Three kinds of mismatch follow: a single-valued option read as a list, an option read as a
  // flag although the line never gave it, and an id that no command declares. The last two show
  // that the check looks at declarations and not at what was typed.
  EXPECT_DEATH((void)reader.texts("name"), "Mismatch between definition and access of `name`");
  EXPECT_DEATH((void)reader.flag("limit"), "Mismatch between definition and access of `limit`");
  EXPECT_DEATH((void)reader.text("nowhere"), "Mismatch between definition and access of `nowhere`");
}

}  // namespace
}  // namespace zw::cli::test
