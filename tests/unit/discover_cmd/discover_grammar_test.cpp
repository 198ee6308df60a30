// The `discover` tree through the real parser, and the reader's records.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "args/args.h"
#include "commands/discover/auto.h"
#include "commands/discover/discover_args.h"

namespace zw::discover {
namespace {

using Words = std::vector<std::string>;
namespace args = cli::args;

// Builds a fresh command tree for each call, because args::parse consumes the root, and puts
// "discover" in front of the words. A refusal comes back as the parser's own Exit; an accepted
// line goes on to the reader, so a case covers both the grammar and the record made from it.
std::variant<DiscoverCommand, args::Exit> parse(const Words& words) {
  args::Command root("zorv-wiki");
  args::Command discover("discover");
  discover.about_text("Search and discovery");
  define_search_commands(discover);
  discover.require_subcommand().help_when_bare();
  root.subcommand(std::move(discover));
  Words line{"discover"};
  line.insert(line.end(), words.begin(), words.end());
  auto outcome = args::parse(std::move(root), "zorv-wiki", line, "zorv-wiki test");
  if (auto* e = std::get_if<args::Exit>(&outcome)) return *e;
  auto& parsed = std::get<args::Parsed>(outcome);
  auto record = read_discover_command(*parsed.matches.subcommand());
  // Status 99 marks a failure of the reader, which keeps it apart from the status 2 that the
  // refused lines expect of the parser.
  if (!record) return args::Exit{99, false, record.error().text()};
  return *record;
}

// Brackets keep the word limits visible in a failure message: the words list and --limit print as
// [list][--limit].
std::string show(const Words& w) {
  std::string s;
  for (const auto& x : w) s += "[" + x + "]";
  return s;
}

TEST(DiscoverGrammar, AcceptedLinesAndTheirRecords) {
  // Whole records are compared, so each case also pins the fields that the line left alone, such
  // as a limit of 20 for list and 5 for find. A positional query and --query fill different
  // fields, +7 reads as 7, and a limit of 0 is accepted. One --add takes several words and may be
  // repeated, with the values gathered in order.
  const std::pair<Words, DiscoverCommand> cases[] = {
      {{"search", "usb"}, Search{"usb", {}, {}, {}, {}, {}, {}}},
      {{"search", "-q", "usb"}, Search{{}, "usb", {}, {}, {}, {}, {}}},
      {{"search", "--query", "usb", "--type", "app", "--sort", "installs", "--kind", "board", "--author", "me",
        "--limit", "+7"},
       Search{{}, "usb", "app", "installs", "board", "me", 7u}},
      {{"list"}, List{}},
      {{"list", "--offset", "1500", "--limit", "0"}, List{{}, {}, {}, {}, {}, {}, 0, {}, 1500u}},
      {{"list", "--cursor", "abc", "--org", "@team"}, List{{}, {}, {}, {}, "@team", {}, 20, "abc", {}}},
      {{"popular"}, Popular{}},
      {{"stale", "--limit", "3"}, Stale{3u}},
      {{"find", "hub"}, Find{"hub", {}, 5, false}},
      {{"preview", "hub", "--include-deprecated"}, Preview{"hub", 5, true}},
      {{"suggest", "--hook"}, Suggest{{}, true}},
      {{"suggest", "hi", "--hook"}, Suggest{"hi", true}},
      {{"index", "refresh", "--quiet"}, Index{Refresh{true}}},
      {{"hook", "on", "--default"}, Hook{On{true}}},
      {{"hook", "off"}, Hook{Off{}}},
      {{"hook", "status"}, Hook{Status{}}},
      {{"gaps", "zorv", "--all"}, Gaps{"zorv", true}},
      {{"triggers", "zorv/board", "--add", "hub", "dock", "--add", "charger"},
       Triggers{"zorv/board", {"hub", "dock", "charger"}, {}}},
      {{"triggers", "zorv/board", "--remove", "old", "--add", "new"}, Triggers{"zorv/board", {"new"}, {"old"}}},
  };
  for (const auto& [words, record] : cases) {
    auto got = parse(words);
    // A refused line is reported and skipped, so the cases after it still run and std::get below
    // holds a record.
    if (auto* e = std::get_if<args::Exit>(&got)) {
      ADD_FAILURE() << show(words) << " refused: " << e->text;
      continue;
    }
    EXPECT_EQ(std::get<DiscoverCommand>(got), record) << show(words);
  }
}

TEST(DiscoverGrammar, RefusedLines) {
  // Each text needs to be only a part of the message. In the triggers line that starts with --add,
  // the option takes zorv/board as one more value, so the required argument is missing. The number
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds.
  const std::pair<Words, std::string> cases[] = {
      {{"search", "usb", "--query", "hub"}, "cannot be used with"},
      {{"list", "--cursor", "abc", "--offset", "10"}, "cannot be used with"},
      {{"find"}, "the following required arguments were not provided"},
      {{"find", "two", "words"}, "unexpected argument 'words' found"},
      {{"suggest"}, "the following required arguments were not provided"},
      {{"triggers", "zorv/board", "--add"}, "a value is required for '--add <ADD>...'"},
      {{"triggers", "--add", "hub", "zorv/board"}, "the following required arguments were not provided"},
      {{"gaps"}, "the following required arguments were not provided"},
      {{"list", "--limit", "-5"}, "--limit"},
      {{"list", "--limit", "1.5"}, "invalid value '1.5'"},
      {{"popular", "--limit", "18446744073709551616"}, "invalid value '18446744073709551616'"},
  };
  for (const auto& [words, part] : cases) {
    auto got = parse(words);
    auto* e = std::get_if<args::Exit>(&got);
    // This ends the test at the first accepted line, since the checks below read through the
    // pointer.
    ASSERT_NE(e, nullptr) << show(words) << " was accepted";
    EXPECT_EQ(e->status, 2) << show(words);
    EXPECT_NE(e->text.find(part), std::string::npos) << show(words) << "\n" << e->text;
  }
  // A group named without its subcommand gets usage text, but as an error: status 2 and not on
  // standard output.
  for (const Words& bare : {Words{"index"}, Words{"hook"}}) {
    auto got = parse(bare);
    auto* e = std::get_if<args::Exit>(&got);
    ASSERT_NE(e, nullptr) << show(bare);
    EXPECT_EQ(e->status, 2);
    EXPECT_FALSE(e->to_stdout);
    EXPECT_NE(e->text.find("Usage"), std::string::npos) << e->text;
  }
}

// The result is wrapped in double quotes, and a backslash goes before each character that is still
// special inside them: backslash, double quote, dollar sign and backtick. Parentheses stay as they
// are, because without a live dollar sign they do nothing there.
TEST(DiscoverGrammar, QuotePromptEscapesWhatAShellWouldExpand) {
  EXPECT_EQ(quote_prompt("plain"), "\"plain\"");
  EXPECT_EQ(quote_prompt("a\\b"), "\"a\\\\b\"");
  EXPECT_EQ(quote_prompt("say \"hi\""), "\"say \\\"hi\\\"\"");
  EXPECT_EQ(quote_prompt("$(x) `y`"), "\"\\$(x) \\`y\\`\"");
}

}  // namespace
}  // namespace zw::discover
