// Engine features that the Parts' later grammars rely on, through a small grammar of their own,
// and the value enumerations and numeric defaults.
#include <gtest/gtest.h>

#include "args/args.h"
#include "args/value_enums.h"
#include "support/cli_parse.h"

namespace zw::cli::test {
namespace {

using args::Arg;
using args::Command;
using args::Exit;
using args::Group;
using args::Matches;
using args::Parsed;

// Exercises the argument engine with a grammar of two subcommands: post carries one option for
// each value kind plus an exclusive group, and exec carries positionals. parse() rebuilds that
// grammar for each call; sub() reads the chosen subcommand's matches, while error_of() reads the
// refusal text. Later tests leave this grammar to check the value enumerations, the numeric
// defaults, commands built on demand and the program name shown in usage text.
Command grammar() {
  Command root("tool");
  root.arg(Arg::flag("json", "json", "").global());
  Command post("post");
  post.arg(Arg::option("category", "category", "How this page relates to the target")
               .named("CATEGORY")
               .one_of(possible_values<BreadcrumbCategory>()));
  post.arg(Arg::option("tag", "tag", "").named("TAG").repeatable());
  post.arg(Arg::option("scale", "scale", "").named("SCALE").real());
  post.arg(Arg::option("public", "public", "").named("PUBLIC").boolean());
  post.arg(Arg::option("offset", "offset", "").named("OFFSET").hyphen_values());
  post.arg(Arg::option("limit", "limit", "").whole(1, 1440).defaults_to("20"));
  post.arg(Arg::flag("a", "a", ""));
  post.arg(Arg::flag("b", "b", ""));
  post.group(Group{.id = "one", .members = {"a", "b"}, .required = true, .multiple = false});
  Command exec("exec");
  exec.arg(Arg::positional("program", "").named("PROGRAM").required());
  exec.arg(Arg::positional("rest", "").named("ARGS").trailing());
  root.subcommand(std::move(post)).subcommand(std::move(exec));
  root.require_subcommand();
  return root;
}

std::variant<Parsed, Exit> parse(const Words& words) {
  auto out = args::parse(grammar(), "tool", words, "tool 1");
  if (auto* e = std::get_if<Exit>(&out)) return *e;
  return std::get<Parsed>(std::move(out));
}

// On a refused line this records a failure and returns an empty static Matches, so the test goes
// on to report its remaining checks instead of dereferencing null. Otherwise the reference leads
// into r. A chained sub(parse(...)).get_real(...) reads it before the temporary dies, but the
// reference from such a call must not be stored.
const Matches& sub(const std::variant<Parsed, Exit>& r) {
  if (auto* e = std::get_if<Exit>(&r)) ADD_FAILURE() << e->text;
  static const Matches empty;
  const auto* p = std::get_if<Parsed>(&r);
  return p && p->matches.subcommand() ? *p->matches.subcommand() : empty;
}

std::string error_of(const Words& words) {
  auto r = parse(words);
  if (auto* e = std::get_if<Exit>(&r)) return what(e->text);
  ADD_FAILURE() << show(words) << " was accepted";
  return {};
}

TEST(Engine, EnumerationsMatchExactlyAndListInDeclarationOrder) {
  auto r = parse({"post", "--a", "--category", "alternative"});
  EXPECT_EQ(get_enum<BreadcrumbCategory>(sub(r), "category"), BreadcrumbCategory::alternative);
  EXPECT_EQ(sub(r).get_text("category"), "alternative");
  // An empty value is a value like any other and is refused against the list, but without a tip.
  // Fork, which differs from fork only in case, is refused too and does get one.
  EXPECT_EQ(error_of({"post", "--a", "--category="}),
            "error: invalid value '' for '--category <CATEGORY>'\n"
            "  [possible values: related, fork, alternative, tutorial]");
  EXPECT_EQ(error_of({"post", "--a", "--category", "Fork"}),
            "error: invalid value 'Fork' for '--category <CATEGORY>'\n"
            "  [possible values: related, fork, alternative, tutorial]\n"
            "  tip: a similar value exists: 'fork'");
}

TEST(Engine, RepeatableOptionsKeepOneValuePerOccurrence) {
  // The three spellings each add one value in the order typed: a separate word, a value joined
  // with =, and a lone dash.
  auto r = parse({"post", "--b", "--tag", "x", "--tag=y", "--tag", "-"});
  EXPECT_EQ(sub(r).get_texts("tag"), (Words{"x", "y", "-"}));
  // Asking for an id that post does not declare gives an empty list here, where StrictReader would
  // abort.
  EXPECT_EQ(sub(r).get_texts("missing"), Words{});
}

TEST(Engine, FloatsBooleansAndHyphenValues) {
  // The value -3mm starts with a hyphen and is accepted as a separate word because offset is
  // declared with hyphen_values().
  auto r = parse({"post", "--a", "--scale", ".5", "--public", "false", "--offset", "-3mm"});
  EXPECT_EQ(sub(r).get_real("scale"), 0.5);
  EXPECT_EQ(sub(r).get_bool("public"), false);
  EXPECT_EQ(sub(r).get_text("offset"), "-3mm");
  // scale has no hyphen_values(), so the negative number is joined to the option with = here.
  EXPECT_EQ(sub(parse({"post", "--a", "--scale=-1e3"})).get_real("scale"), -1000.0);
  // Infinity is accepted in any case the word is written here, while the hexadecimal form on the
  // next line is not a number to this parser.
  EXPECT_EQ(sub(parse({"post", "--a", "--scale", "INF"})).get_real("scale"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(error_of({"post", "--a", "--scale", "0x10"}), "error: invalid value '0x10' for '--scale <SCALE>': not a number");
  EXPECT_EQ(error_of({"post", "--a", "--public", "yes"}),
            "error: invalid value 'yes' for '--public <PUBLIC>': not true or false");
}

TEST(Engine, DefaultsAreParsedLikeTypedValuesAndMarked) {
  auto r = parse({"post", "--a"});
  // The default is declared as the text "20" and comes back as a number, so it passes through the
  // same conversion as typed input. source() is what tells a default from a typed value, even if
  // both were 20.
  EXPECT_EQ(sub(r).get_whole("limit"), 20u);
  EXPECT_EQ(sub(r).source("limit"), args::Source::default_value);
  EXPECT_EQ(sub(parse({"post", "--a", "--limit", "7"})).source("limit"), args::Source::command_line);
}

TEST(Engine, GroupsCanDemandExactlyOne) {
  // post alone breaks the required side of the group, and --a with --b breaks its multiple = false
  // side. Every other post line in these tests therefore carries exactly one of the two.
  EXPECT_EQ(error_of({"post"}), "error: the following required arguments were not provided:\n  <--a|--b>");
  EXPECT_EQ(error_of({"post", "--a", "--b"}), "error: the argument '--b' cannot be used with '--a'");
}

TEST(Engine, TrailingArgumentsMayBeginWithAHyphen) {
  // After the program name the trailing positional takes everything, including --json and the --
  // separator, which would otherwise be read by the parser.
  auto r = parse({"exec", "make", "-j4", "--json", "x", "--", "-"});
  EXPECT_EQ(sub(r).get_text("program"), "make");
  EXPECT_EQ(sub(r).get_texts("rest"), (Words{"-j4", "--json", "x", "--", "-"}));
  auto g = parse({"exec", "--json", "make"});
  EXPECT_TRUE(sub(g).get_flag("json"));  // a global before the positionals is still the option
  EXPECT_EQ(error_of({"exec"}), "error: the following required arguments were not provided:\n  <PROGRAM>");
}

TEST(Engine, ALoneDashIsAValue) {
  EXPECT_EQ(sub(parse({"post", "--a", "--offset", "-"})).get_text("offset"), "-");
}

TEST(ValueEnums, NamesAndParsing) {
  EXPECT_EQ(value_enum_names<IssueCategory>(),
            (std::vector<std::string_view>{"bug-report", "feature-request", "q-and-a", "general", "show-and-tell"}));
  // Index 2 is q-and-a in declaration order. Its help mentions question, but that word is display
  // text only and is refused as a value further down.
  EXPECT_EQ(possible_values<IssueCategory>()[2].help, "Shown as \"question\" in the UI");
  // The filter enumeration and the plain status enumeration have different members: in-progress is
  // a name in the first and unknown in the second.
  EXPECT_EQ(parse_value_enum<IssueStatusFilter>("in-progress"), IssueStatusFilter::in_progress);
  EXPECT_EQ(parse_value_enum<IssueStatus>("in-progress"), std::nullopt);
  EXPECT_EQ(parse_value_enum<PrStatusFilter>("Merged"), std::nullopt);
  EXPECT_EQ(parse_value_enum<PrStatusFilter>("merged"), PrStatusFilter::merged);
  EXPECT_EQ(parse_value_enum<IssueCategory>("question"), std::nullopt);
  EXPECT_EQ(value_enum_name(IssueCategory::q_and_a), "q-and-a");
}

TEST(ValueEnums, NumericDefaultsAreMadeOnceAndKept) {
  const std::pair<NumericDefault, const char*> cases[] = {
      {NumericDefault::model_wait_timeout, "600"}, {NumericDefault::model_wait_appear, "30"},
      {NumericDefault::model_rebuild_timeout, "600"}, {NumericDefault::repo_push_timeout, "600"},
      {NumericDefault::repo_push_appear, "30"},     {NumericDefault::pkg_publish_timeout, "600"},
      {NumericDefault::pkg_publish_appear, "60"},   {NumericDefault::inbox_limit, "50"},
      {NumericDefault::discover_list_limit, "20"},  {NumericDefault::discover_find_limit, "5"},
      {NumericDefault::discover_preview_limit, "5"}, {NumericDefault::admin_clients_days, "1"},
      {NumericDefault::admin_action_log_limit, "50"},
  };
  for (const auto& [which, text] : cases) {
    EXPECT_EQ(numeric_default_text(which), text);
    // Equal data() pointers from two calls show that both views refer to the same stored text, not
    // to a string made anew for each call.
    EXPECT_EQ(numeric_default_text(which).data(), numeric_default_text(which).data());
  }
}

// The counters are never reset, so the numbers expected from them are running totals for the
// process.
int g_built_a = 0;
int g_built_b = 0;
void build_a(Command& c) {
  ++g_built_a;
  c.arg(Arg::flag("x", "x", ""));
}
void build_b(Command&) { ++g_built_b; }
// The last field is the builder that fills in the command when it is chosen. The third field of
// beta, bet, is the alias that the test below types.
constexpr args::LazyCommand kLazy[] = {{"alpha", "A", "", build_a}, {"beta", "B", "bet", build_b}};

TEST(Engine, OnlyTheChosenLazyCommandIsBuilt) {
  Command root("tool");
  root.lazy_subcommands(kLazy);
  // root is passed without being moved from, because the second parse below needs the same lazy
  // table again.
  auto r = args::parse(root, "tool", Words{"alpha", "--x"}, "v");
  ASSERT_TRUE(std::holds_alternative<Parsed>(r));
  EXPECT_TRUE(std::get<Parsed>(r).matches.subcommand()->get_flag("x"));
  EXPECT_EQ(g_built_a, 1);
  EXPECT_EQ(g_built_b, 0);
  auto b = args::parse(root, "tool", Words{"bet"}, "v");  // a hidden alias builds its command
  ASSERT_TRUE(std::holds_alternative<Parsed>(b));
  // The matches carry the declared name beta although bet was typed, so code that dispatches on
  // the name need not know the aliases.
  EXPECT_EQ(std::get<Parsed>(b).matches.subcommand_name(), "beta");
  // Still one: parsing bet ran only the builder of beta, leaving the total for alpha as the first
  // parse left it.
  EXPECT_EQ(g_built_a, 1);
  EXPECT_EQ(g_built_b, 1);
}

TEST(Engine, ProgramNameShowsItsFileNamePart) {
  EXPECT_EQ(args::display_program_name("/usr/bin/zw"), "zw");
  // An empty program name has no file name part, so a fixed name takes its place.
  EXPECT_EQ(args::display_program_name(""), "zorv-wiki");
  // nope is no subcommand, so the parse ends in an Exit whose usage line shows /a/b/mytool cut
  // down to mytool.
  auto r = args::parse(grammar(), "/a/b/mytool", Words{"nope"}, "x");
  EXPECT_NE(std::get<Exit>(r).text.find("Usage: mytool [OPTIONS] <COMMAND>"), std::string::npos);
}

}  // namespace
}  // namespace zw::cli::test
