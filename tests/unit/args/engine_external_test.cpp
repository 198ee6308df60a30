// Two engine features through a small grammar of their own: external subcommands and options
// whose value may be left out.
#include <gtest/gtest.h>

#include "args/args.h"
#include "support/cli_parse.h"

namespace zw::cli::test {
namespace {

using args::Arg;
using args::Command;
using args::Exit;
using args::Parsed;

// Builds a grammar of root, tools and run, and checks what the parser makes of word lists against
// it. Tests go through parse(), which yields either a Parsed or an Exit, and verb() then steps
// down two subcommand levels to the matches that the assertions read. Since tools declares run but
// also accepts undeclared verbs, the cases mark the border between words the parser interprets and
// words it hands on untouched.
Command grammar() {
  Command root("tool");
  root.arg(Arg::flag("json", "json", "").global());
  Command run("run");
  run.arg(Arg::option("allow", "allow", "").named("SUBSTRING").optional_value(""));
  run.arg(Arg::option("state", "state", "").named("STATE").optional_value("true"));
  run.arg(Arg::flag("quick", "quick", ""));
  Command tools("tools");
  tools.subcommand(std::move(run));
  tools.allow_external_subcommands().require_subcommand();
  root.subcommand(std::move(tools));
  return root;
}

std::variant<Parsed, Exit> parse(const Words& words) {
  auto out = args::parse(grammar(), "tool", words, "tool 1");
  if (auto* e = std::get_if<Exit>(&out)) return *e;
  return std::get<Parsed>(std::move(out));
}

// The matches of the verb under `tools`.
const args::Matches* verb(const std::variant<Parsed, Exit>& r) {
  // A refused line is recorded as a non-fatal failure, so callers still need their own ASSERT_NE
  // before using the pointer. It is reached through the Parsed inside r, so r has to outlive it.
  if (auto* e = std::get_if<Exit>(&r)) {
    ADD_FAILURE() << e->text;
    return nullptr;
  }
  const args::Matches* tools = std::get<Parsed>(r).matches.subcommand();
  return tools == nullptr ? nullptr : tools->subcommand();
}

TEST(EngineExternal, AnUnknownVerbKeepsItsNameAndEveryLaterWordRaw) {
  // Once frobnicate is taken as the verb, even -h and the -- separator lose their meaning and come
  // back as plain words.
  auto r = parse({"tools", "frobnicate", "--x", "y", "-h", "--json", "--", "help"});
  const args::Matches* v = verb(r);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::get<Parsed>(r).matches.subcommand()->subcommand_name(), "frobnicate");
  EXPECT_EQ(v->raw_words(), (Words{"--x", "y", "-h", "--json", "--", "help"}));
  // --json among the raw words is not the global option.
  EXPECT_FALSE(std::get<Parsed>(r).matches.get_flag("json"));

  auto alone = parse({"tools", "fix"});
  ASSERT_NE(verb(alone), nullptr);
  EXPECT_TRUE(verb(alone)->raw_words().empty());
}

TEST(EngineExternal, KnownVerbsAndHelpStayTheParsers) {
  auto known = parse({"tools", "run", "--quick"});
  ASSERT_NE(verb(known), nullptr);
  EXPECT_TRUE(verb(known)->get_flag("quick"));

  // With external verbs allowed, help could pass for one; it must end in the help text instead,
  // with status 0 on stdout.
  auto help = parse({"tools", "help"});
  ASSERT_TRUE(std::holds_alternative<Exit>(help));
  EXPECT_EQ(std::get<Exit>(help).status, 0);
  EXPECT_TRUE(std::get<Exit>(help).to_stdout);
  EXPECT_NE(std::get<Exit>(help).text.find("\n  run"), std::string::npos);

  // An option where the verb belongs is still an option of `tools`.
  auto option = parse({"tools", "--bogus"});
  ASSERT_TRUE(std::holds_alternative<Exit>(option));
  EXPECT_EQ(first_line(std::get<Exit>(option).text), "error: unexpected argument '--bogus' found");
}

TEST(EngineOptionalValue, BareGivenOrAbsent) {
  struct Case {
    Words line;
    std::optional<std::string> allow;
    std::optional<std::string> state;
  };
  // A following word that starts with a hyphen is not taken as the value: in --state --allow x,
  // state falls back to its declared "true" and allow takes x. An absent option stays nullopt,
  // which keeps it distinct from a bare --allow, whose value is the empty string.
  const Case cases[] = {
      {{"tools", "run"}, std::nullopt, std::nullopt},
      {{"tools", "run", "--allow"}, "", std::nullopt},
      {{"tools", "run", "--allow", "--quick"}, "", std::nullopt},
      {{"tools", "run", "--allow", "abc"}, "abc", std::nullopt},
      {{"tools", "run", "--allow=abc"}, "abc", std::nullopt},
      {{"tools", "run", "--allow="}, "", std::nullopt},
      {{"tools", "run", "--state", "--allow", "x"}, "x", "true"},
      {{"tools", "run", "--state", "false"}, std::nullopt, "false"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.line);
    const args::Matches* v = verb(r);
    ASSERT_NE(v, nullptr) << show(c.line);
    EXPECT_EQ(v->get_text("allow"), c.allow) << show(c.line);
    EXPECT_EQ(v->get_text("state"), c.state) << show(c.line);
  }
  // An occurrence without a value still counts, so the second bare --allow is a repeat.
  auto twice = parse({"tools", "run", "--allow", "--allow"});
  ASSERT_TRUE(std::holds_alternative<Exit>(twice));
  EXPECT_EQ(first_line(std::get<Exit>(twice).text),
            "error: the argument '--allow [<SUBSTRING>]' cannot be used multiple times");
}

}  // namespace
}  // namespace zw::cli::test
