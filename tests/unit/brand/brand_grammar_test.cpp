// The `brand` grammar and its reader.
#include <gtest/gtest.h>

#include "args/args.h"
#include "commands/brand/brand_args.h"

namespace zw::brand {
namespace {

// Puts the brand grammar under a root command, parses words against it and turns the matches into
// a BrandCommand value that tests compare whole. A refusal by the parser and an error from
// read_brand_command() both come back as an Error, so a failed Result does not tell which stage
// refused. The last test skips the parser to reach the reader alone.
Result<BrandCommand> parse(std::vector<std::string> words) {
  cli::args::Command root("zorv-wiki");
  cli::args::Command c("brand");
  build_brand_command(c);
  c.require_subcommand();
  root.subcommand(std::move(c));
  root.require_subcommand();
  words.insert(words.begin(), "brand");
  auto outcome = cli::args::parse(std::move(root), "zorv-wiki", words, "zorv-wiki test");
  if (auto* exit = std::get_if<cli::args::Exit>(&outcome)) return Error(exit->text);
  return read_brand_command(*std::get<cli::args::Parsed>(outcome).matches.subcommand());
}

TEST(BrandGrammar, ReadsEachSubcommand) {
  EXPECT_EQ(*parse({"show"}), BrandCommand(Show{}));
  EXPECT_EQ(*parse({"show", "acme"}), BrandCommand(Show{"acme"}));
  EXPECT_EQ(*parse({"pull"}), BrandCommand(Pull{}));
  EXPECT_EQ(*parse({"pull", "acme", "-o", "d"}), BrandCommand(Pull{"acme", "d"}));
  EXPECT_EQ(*parse({"pull", "--out", "d"}), BrandCommand(Pull{std::nullopt, "d"}));
  EXPECT_EQ(*parse({"push"}), BrandCommand(Push{}));
  EXPECT_EQ(*parse({"push", "dir", "-m", "tweak"}), BrandCommand(Push{"dir", "tweak"}));
  EXPECT_EQ(*parse({"push", "--message", "x y"}), BrandCommand(Push{std::nullopt, "x y"}));
  // The owner keeps its surrounding spaces and the assignments stay unsplit; the grammar passes
  // them on as typed.
  EXPECT_EQ(*parse({"set", " acme ", "colors.primary=#6a3cf0", "name=X Y"}),
            BrandCommand(Set{" acme ", {"colors.primary=#6a3cf0", "name=X Y"}}));
  EXPECT_EQ(*parse({"confirm"}), BrandCommand(Confirm{}));
}

TEST(BrandGrammar, RefusesWhatTheTablesDoNotAllow) {
  // Among these, set lacks an owner or an assignment, show has a word too many, -o is used on push
  // although pull accepts it, and Show fails because names match by case.
  for (auto words : std::vector<std::vector<std::string>>{
           {"set", "acme"}, {"set"}, {"get"}, {"show", "a", "b"}, {"pull", "-x"}, {"push", "-o", "d"}, {"Show"}})
    EXPECT_FALSE(parse(words)) << words.front();
}

TEST(BrandReader, ReportsItsOwnErrorsWhenTheGrammarDisagrees) {
  // A default-made Matches has no subcommand, a state the parser rules out through
  // require_subcommand(), so the reader has to report it on its own.
  cli::args::Matches none;
  auto r = read_brand_command(none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "a subcommand is required but one was not provided");
}

}  // namespace
}  // namespace zw::brand
