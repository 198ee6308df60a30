// The `settings` grammar and its reader.
#include <gtest/gtest.h>

#include "args/args.h"
#include "commands/settings/settings_args.h"

namespace zw::settings_cmd {
namespace {

// Each case runs a word list through a fresh command tree, and the matches of `settings` then go
// to the reader, so grammar and reader are checked together. An Exit from the parser becomes an
// Error holding its text, which lets a test treat a parser exit and a reader error as the same
// kind of failed Result. The last test skips the parser and hands the reader empty matches.
Result<SettingsCommand> parse(std::vector<std::string> words) {
  cli::args::Command root("zorv-wiki");
  cli::args::Command c("settings");
  build_settings_command(c);
  c.require_subcommand();
  root.subcommand(std::move(c));
  root.require_subcommand();
  words.insert(words.begin(), "settings");
  auto outcome = cli::args::parse(std::move(root), "zorv-wiki", words, "zorv-wiki test");
  if (auto* exit = std::get_if<cli::args::Exit>(&outcome)) return Error(exit->text);
  return read_settings_command(*std::get<cli::args::Parsed>(outcome).matches.subcommand());
}

TEST(SettingsGrammar, ReadsEachSubcommand) {
  EXPECT_EQ(*parse({"show"}), SettingsCommand(Show{}));
  EXPECT_EQ(*parse({"show", "acme"}), SettingsCommand(Show{"acme"}));
  // The blanks around the names must come through, so neither the grammar nor the reader trims.
  EXPECT_EQ(*parse({"get", " acme", "aps "}), SettingsCommand(Get{" acme", "aps "}));
  EXPECT_EQ(*parse({"set", "acme", "aps"}), SettingsCommand(Set{"acme", "aps", {}, std::nullopt, std::nullopt}));
  EXPECT_EQ(*parse({"set", "-m", "why", "acme", "aps", "clientId=abc", "kind=public-pkce-client-id"}),
            SettingsCommand(Set{"acme", "aps", {"clientId=abc", "kind=public-pkce-client-id"}, std::nullopt, "why"}));
  EXPECT_EQ(*parse({"set", "acme", "aps", "--file", "doc.json", "a=1"}),
            SettingsCommand(Set{"acme", "aps", {"a=1"}, "doc.json", std::nullopt}));
  // get and set need both names, and show takes at most one.
  for (auto words : std::vector<std::vector<std::string>>{{"get", "acme"}, {"set", "acme"}, {"list"}, {"show", "a", "b"}})
    EXPECT_FALSE(parse(words)) << words.front();
}

TEST(SettingsReader, ReportsItsOwnErrorsWhenTheGrammarDisagrees) {
  cli::args::Matches none;
  auto r = read_settings_command(none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "a subcommand is required but one was not provided");
}

}  // namespace
}  // namespace zw::settings_cmd
