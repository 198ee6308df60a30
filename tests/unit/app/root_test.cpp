// The root grammar and the flat top-level commands, through the real parser.
#include <gtest/gtest.h>

#include "args/args.h"
#include "app/cli.h"
#include "support/cli_parse.h"

namespace zw::cli::test {
namespace {

// Runs argument lists through the command-line parser and checks either the typed result or the
// exit it produces. parsed() yields a Cli whose chosen command is read with as<T>(), while
// refused() yields an args::Exit with a status, a text and the choice of output stream. Help and
// version requests also arrive through refused(), with status 0 on standard output, whereas
// grammar errors carry status 2. Messages are compared as literal text, so rewording one in the
// parser means changing it here as well. The tests share only constants and can run in any order.
const std::string kUsageTail = "\n\nFor more information, try '--help'.\n";

TEST(Root, VersionFormsPrintTheVersionOnStandardOutput) {
  // The last form shows that a version flag wins over the missing command: --json alone, without a
  // command, is an error with status 2.
  for (const Words& w : {Words{"--version"}, Words{"-v"}, Words{"-V"}, Words{"--json", "-v"}}) {
    args::Exit e = refused(w);
    EXPECT_EQ(e.status, 0) << show(w);
    EXPECT_TRUE(e.to_stdout) << show(w);
    EXPECT_EQ(e.text, "zorv-wiki 1.8.52\n") << show(w);
  }
}

TEST(Root, VersionAfterACommandIsAnUnknownArgument) {
  // The version flags belong to the root only. After a command name they are looked up among that
  // command's options, so the usage line in the error names whoami and not the root.
  args::Exit e = refused({"whoami", "--version"});
  EXPECT_EQ(e.status, 2);
  EXPECT_FALSE(e.to_stdout);
  EXPECT_EQ(e.text, "error: unexpected argument '--version' found\n\nUsage: zorv-wiki whoami [OPTIONS]" + kUsageTail);
  EXPECT_EQ(first_line(refused({"inbox", "-V"}).text), "error: unexpected argument '-V' found");
}

TEST(Root, OptionsWithoutACommandAreRefused) {
  args::Exit e = refused({"--json"});
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(e.text, "error: 'zorv-wiki' requires a subcommand\n\nUsage: zorv-wiki [OPTIONS] <COMMAND>" + kUsageTail);
  // Both options consume the word after them, so "background" and "a good reason" are values and
  // no word is left to serve as the command.
  EXPECT_EQ(refused({"--build-priority", "background", "--admin-override", "a good reason"}).status, 2);
}

TEST(Root, GlobalOptionsWorkBeforeAndAfterTheCommandAtAnyDepth) {
  // The same three settings are placed before the command, scattered between the nested names, and
  // after the last one, mixing the "--name value" and "--name=value" spellings. Every layout must
  // produce the same Cli.
  const Words lines[] = {
      {"--json", "--build-priority", "background", "--admin-override", "fix the typo", "part", "batch", "list"},
      {"part", "--json", "batch", "--build-priority=background", "list", "--admin-override", "fix the typo"},
      {"part", "batch", "list", "--admin-override=fix the typo", "--json", "--build-priority", "background"},
  };
  for (const Words& w : lines) {
    Cli cli = parsed(w);
    EXPECT_TRUE(cli.json) << show(w);
    EXPECT_EQ(cli.build_priority, "background") << show(w);
    EXPECT_EQ(cli.admin_override, "fix the typo") << show(w);
    EXPECT_EQ(as<Part>(cli).command, part::PartCommand{part::Batch{part::BatchList{}}}) << show(w);
  }
  Cli plain = parsed({"whoami"});
  EXPECT_FALSE(plain.json);
  // These two are optional values, so "not given" stays distinct from any text the user could
  // type.
  EXPECT_FALSE(plain.build_priority);
  EXPECT_FALSE(plain.admin_override);
}

TEST(Root, AGlobalOptionGivenTwiceIsRefused) {
  // Repeats are counted across levels: one --json before the command and one after it are the same
  // global option given twice. The inbox command is an exception, because it declares a --json of
  // its own.
  args::Exit e = refused({"--json", "whoami", "--json"});
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(e.text.substr(0, e.text.find('\n')), "error: the argument '--json' cannot be used multiple times");
}

TEST(Root, BuildPriorityAdmitsOnlyBackground) {
  // Matching is case-sensitive, and "--build-priority=" supplies an empty value. That is refused
  // for not being in the list, not reported as a missing value.
  for (const Words& w : {Words{"--build-priority", "fast", "whoami"}, Words{"whoami", "--build-priority", "Background"},
                         Words{"--build-priority=", "whoami"}}) {
    args::Exit e = refused(w);
    EXPECT_EQ(e.status, 2) << show(w);
    EXPECT_NE(e.text.find("for '--build-priority <PRIORITY>'\n  [possible values: background]\n"), std::string::npos)
        << e.text;
  }
  // The option takes the next word even when it is a command name, so the complaint is about the
  // value 'whoami' and not about a missing subcommand.
  EXPECT_EQ(first_line(refused({"--build-priority", "whoami"}).text),
            "error: invalid value 'whoami' for '--build-priority <PRIORITY>'");
}

TEST(Root, TheCommandTableHasThirtySevenCommandsInOrder) {
  // A fatal assertion, because the fixed indexes below would read out of range in a shorter table.
  // Adding or moving a command means updating this count and possibly those positions.
  ASSERT_EQ(kCommands.size(), 37u);
  EXPECT_EQ(kCommands.front().name, "whoami");
  EXPECT_EQ(kCommands[14].name, "self-update");
  EXPECT_EQ(kCommands[24].name, "issue");
  EXPECT_EQ(kCommands.back().name, "library");
  const std::string help = args::render_help(build_cli_command(), std::vector<std::string_view>{"zorv-wiki"});
  std::size_t at = 0;
  for (const auto& c : kCommands) {
    // Each search starts where the previous command was found, so the help must list commands in
    // table order. The newline, two spaces and trailing space tie the match to a row's name
    // column, so the same word inside a description does not count.
    const std::size_t found = help.find("\n  " + std::string(c.name) + " ", at);
    // Fatal, since npos would otherwise become the starting point of the next search and make
    // every later command fail too.
    ASSERT_NE(found, std::string::npos) << c.name;
    EXPECT_NE(help.find(std::string(c.about), found), std::string::npos) << c.name;
    at = found;
  }
  EXPECT_GT(help.find("\n  help "), at);
  // The alias parses but must stay out of the help text altogether.
  EXPECT_EQ(help.find("discussion"), std::string::npos);
}

TEST(Root, DiscussionIsAHiddenAliasOfIssue) {
  Cli a = parsed({"discussion", "list", "acme/board"});
  Cli b = parsed({"issue", "list", "acme/board"});
  // The position of the alternative held in the command variant has to equal the CommandId value,
  // so reordering one without the other breaks this check.
  EXPECT_EQ(a.command.index(), static_cast<std::size_t>(CommandId::issue));
  EXPECT_EQ(a.command, b.command);
  // The struct behind this command is named Discussion, although the word shown to users is issue.
  // The two trailing nullopt values are options that were not given.
  EXPECT_EQ(as<Discussion>(a).command, (issue::IssueCommand{issue::List{"acme/board", std::nullopt, std::nullopt}}));
}

TEST(Root, UnknownCommandsAndOptionsGetATip) {
  // 'inbx' is one letter short of 'inbox', close enough for a tip. The tip sits between the error
  // and the usage line, and options get the same treatment below.
  args::Exit e = refused({"inbx"});
  EXPECT_EQ(e.text, "error: unrecognized subcommand 'inbx'\n  tip: a similar subcommand exists: 'inbox'\n\n"
                    "Usage: zorv-wiki [OPTIONS] <COMMAND>" + kUsageTail);
  args::Exit o = refused({"inbox", "--limt", "5"});
  EXPECT_EQ(o.text.substr(0, o.text.find("\n\n")),
            "error: unexpected argument '--limt' found\n  tip: a similar argument exists: '--limit'");
  // A word that resembles no command must produce no tip at all.
  EXPECT_EQ(refused({"zzzzzzzz"}).text.find("tip"), std::string::npos);
}

TEST(Root, UnitCommandsTakeNoArguments) {
  for (const char* name : {"whoami", "doctor", "status", "health", "self-update"}) {
    Cli cli = parsed({name});
    EXPECT_EQ(command_name(cli.command), name);
    args::Exit e = refused({name, "extra"});
    EXPECT_EQ(e.text.substr(0, e.text.find('\n')), "error: unexpected argument 'extra' found") << name;
  }
}

TEST(Root, BodyArgumentsOfItsOwnExcludeItsSubcommands) {
  using body::BodyArgs;
  using body::Facts;
  using body::View;
  // Reduces each case to its BodyArgs, which holds an optional subcommand, the command's own free
  // word and its own --all flag, in that order.
  const auto args = [](const Words& w) { return as<Body>(parsed(w)).args; };
  EXPECT_EQ(args({"body"}), BodyArgs{});
  EXPECT_EQ(args({"body", "abc", "--all"}), (BodyArgs{std::nullopt, "abc", true}));
  // Once body has received an argument of its own, here --all, later words are no longer tried as
  // subcommands, so "view" lands in the free word.
  EXPECT_EQ(args({"body", "--all", "view"}), (BodyArgs{std::nullopt, "view", true}));
  // "show" produces the same View as "view".
  EXPECT_EQ(args({"body", "show", "abc"}), (BodyArgs{body::BodyCommand{View{"abc", false}}, std::nullopt, false}));
  // After the subcommand name, --all belongs to View, and the outer flag stays false.
  EXPECT_EQ(args({"body", "view", "abc", "--all"}), (BodyArgs{body::BodyCommand{View{"abc", true}}, {}, false}));
  // A global option does not count as an argument of body's own, so "view" is still recognised
  // after --json, unlike after --all.
  EXPECT_EQ(args({"body", "--json", "view", "abc"}), (BodyArgs{body::BodyCommand{View{"abc", false}}, {}, false}));
  // --dims stays as the raw text "1,2,3", while --tol is converted, "0" becoming 0.0.
  EXPECT_EQ(args({"body", "facts", "s", "--dims", "1,2,3", "--tol", "0", "--source", "me", "--file", "f"}),
            (BodyArgs{body::BodyCommand{Facts{"s", "1,2,3", 0.0, "me", "f"}}, {}, false}));
  EXPECT_EQ(args({"body", "facts", "s", "--file", "f"}),
            (BodyArgs{body::BodyCommand{Facts{"s", {}, {}, {}, "f"}}, {}, false}));
  // Every line is refused for its shape or a value: a second free word, a view or facts without
  // its operand, a --tol without --dims, a missing --file, and a --tol that is not a number.
  for (const Words& w : {Words{"body", "abc", "view"}, Words{"body", "view"}, Words{"body", "facts"},
                         Words{"body", "facts", "s", "--tol", "1", "--file", "f"},
                         Words{"body", "facts", "s", "--source", "me"},
                         Words{"body", "facts", "s", "--dims", "1,2,3", "--tol", "wide"}}) {
    EXPECT_EQ(refused(w).status, 2) << show(w);
  }
  // The 37 characters stop inside the word "found". What matters is that 'view' after a free word
  // is reported as a surplus argument.
  EXPECT_EQ(refused({"body", "abc", "view"}).text.substr(0, 37), "error: unexpected argument 'view' fou");
}

TEST(Root, ABareSubcommandOnlyCommandShowsItsHelpOnStandardError) {
  // A command that only groups subcommands answers with its help, but as a failure: status 2,
  // standard error and no "error:" line. A --json placed before the name still leaves "family"
  // bare, and an empty command line gets the root help.
  for (const Words& w : {Words{"repo"}, Words{"part"}, Words{"part", "batch"}, Words{"--json", "family"}, Words{}}) {
    args::Exit e = refused(w);
    EXPECT_EQ(e.status, 2) << show(w);
    EXPECT_FALSE(e.to_stdout) << show(w);
    EXPECT_NE(e.text.find("Usage: zorv-wiki"), std::string::npos) << e.text;
    EXPECT_EQ(e.text.find("error:"), std::string::npos) << e.text;
  }
  args::Exit part = refused({"part"});
  EXPECT_EQ(part.text.substr(0, 30), "Part requests: ask Zorv's fact");
  EXPECT_NE(part.text.find("\n  request "), std::string::npos);
  // Not bare: a word was given, but no subcommand.
  args::Exit e = refused({"part", "--json"});
  EXPECT_EQ(e.text.substr(0, e.text.find('\n')), "error: 'zorv-wiki part' requires a subcommand");
}

TEST(Root, HelpReachedByTheParserGoesToStandardOutput) {
  // Help can be asked for with either flag, with "help" at the root followed by a path, or with
  // "help" inside a group. Being requested, it counts as success, unlike the help shown for a bare
  // group.
  for (const Words& w : {Words{"part", "--help"}, Words{"part", "request", "-h"}, Words{"help", "part", "batch"},
                         Words{"part", "help", "request"}, Words{"inbox", "read", "--help"}}) {
    args::Exit e = refused(w);
    EXPECT_EQ(e.status, 0) << show(w);
    EXPECT_TRUE(e.to_stdout) << show(w);
  }
  args::Exit request = refused({"part", "request", "--help"});
  EXPECT_NE(request.text.find("Usage: zorv-wiki part request [OPTIONS] [MPN]\n"), std::string::npos) << request.text;
  EXPECT_NE(request.text.find("      --ref <NAME>"), std::string::npos);
  EXPECT_NE(request.text.find("      --json"), std::string::npos);  // global options show below the command
  args::Exit inbox = refused({"inbox", "--help"});
  EXPECT_NE(inbox.text.find("[default: 50]"), std::string::npos);
  EXPECT_NE(inbox.text.find("[possible values: unread-first, newest]"), std::string::npos);
  // Asking for help on an unknown command is still an error.
  EXPECT_EQ(refused({"help", "nope"}).status, 2);
}

TEST(Api, MethodDefaultsToGetAndValuesArriveAsTyped) {
  EXPECT_EQ(as<Api>(parsed({"api", "/api/search?q=foo"})), (Api{"GET", "/api/search?q=foo", std::nullopt}));
  // The method is kept exactly as typed: "post" is not turned into upper case here.
  EXPECT_EQ(as<Api>(parsed({"api", "-X", "post", "/x", "--body", R"({"a": 1})"})), (Api{"post", "/x", R"({"a": 1})"}));
  EXPECT_EQ(as<Api>(parsed({"api", "-XDELETE", "/x"})).method, "DELETE");
  // "--body=" gives a present but empty body, distinct from the nullopt stored when the option is
  // absent.
  EXPECT_EQ(as<Api>(parsed({"api", "--method=PUT", "/x", "--body="})), (Api{"PUT", "/x", ""}));
  args::Exit e = refused({"api"});
  EXPECT_EQ(e.text.substr(0, e.text.find("\n\n")), "error: the following required arguments were not provided:\n  <PATH>");
  EXPECT_EQ(first_line(refused({"api", "/x", "/y"}).text), "error: unexpected argument '/y' found");
  EXPECT_EQ(first_line(refused({"api", "/x", "-X"}).text),
            "error: a value is required for '--method <METHOD>' but none was supplied");
}

TEST(Activity, DefaultsTakePartInNoConflict) {
  Activity a = as<Activity>(parsed({"activity", "--since", "2026-01-01", "--until", "2026-01-31"}));
  // The default range is filled in even though --since and --until were given. Code reading this
  // struct therefore cannot take a set range as a sign that the user typed --range.
  EXPECT_EQ(a.range, "last-week");
  EXPECT_EQ(a.since, "2026-01-01");
  EXPECT_EQ(a.until, "2026-01-31");
  EXPECT_FALSE(a.command);
  // Only a typed --range conflicts. The message names the option that came later on the command
  // line first, which is why the next case, with the order turned round, swaps the names.
  args::Exit e = refused({"activity", "--range", "week", "--until", "2026-01-31"});
  EXPECT_EQ(e.text.substr(0, e.text.find('\n')),
            "error: the argument '--until <UNTIL>' cannot be used with '--range <RANGE>'");
  e = refused({"activity", "--since", "x", "--range", "week"});
  EXPECT_EQ(e.text.substr(0, e.text.find('\n')),
            "error: the argument '--range <RANGE>' cannot be used with '--since <SINCE>'");
}

TEST(Activity, ItsOptionalSubcommandsAreRecognisedByName) {
  // Unlike body, activity still recognises a subcommand after one of its own options, and keeps
  // both.
  Activity a = as<Activity>(parsed({"activity", "--md", "claim", "--email", "someone"}));
  EXPECT_EQ(a.command, activity::ActivityCommand{activity::Claim{"someone"}});
  EXPECT_TRUE(a.md);
  // A stray word is reported as a mistyped subcommand, where body would accept it as its own free
  // word.
  args::Exit e = refused({"activity", "clam"});
  EXPECT_EQ(e.text.substr(0, e.text.find("\n\n")),
            "error: unrecognized subcommand 'clam'\n  tip: a similar subcommand exists: 'claim'");
}

TEST(Inbox, Defaults) {
  Inbox in = as<Inbox>(parsed({"inbox"}));
  EXPECT_EQ(in, (Inbox{std::nullopt, false, 50, "unread-first", std::nullopt, false}));
  Inbox all = as<Inbox>(parsed({"inbox", "--unread", "--limit", "7", "--sort", "newest", "--type", "issue_closed"}));
  EXPECT_EQ(all, (Inbox{std::nullopt, true, 7, "newest", "issue_closed", false}));
}

// One --limit text and its expected outcome. An empty limit means refusal, and reason must then be
// set, because it is appended to the expected message; accepted rows leave it null.
struct LimitCase {
  const char* value;
  std::optional<std::uint64_t> limit;
  const char* reason;
};

TEST(Inbox, LimitIsAnUnsignedWholeNumber) {
  // A leading zero does not mean octal ("010" is 10) and a plus sign is allowed. The largest
  // accepted value is 2^64 - 1, and one more is "too large" rather than wrapping to 0. Signs
  // without digits, exponents and leading blanks are "not a whole number".
  const LimitCase cases[] = {
      {"010", 10, nullptr},
      {"+20", 20, nullptr},
      {"0", 0, nullptr},
      {"500", 500, nullptr},
      {"18446744073709551615", 18446744073709551615ULL, nullptr},
      {"18446744073709551616", std::nullopt, "number too large"},
      {"123456789012345678901", std::nullopt, "number too large"},
      {"-1", std::nullopt, "not a whole number"},
      {"+", std::nullopt, "not a whole number"},
      {"", std::nullopt, "not a whole number"},
      {"ten", std::nullopt, "not a whole number"},
      {"1e3", std::nullopt, "not a whole number"},
      {" 5", std::nullopt, "not a whole number"},
  };
  for (const LimitCase& c : cases) {
    // Both spellings must agree. In the separate form, "-1" and the empty word have to be taken as
    // the value, so that the error speaks of a bad number and not of an unknown option.
    for (const Words& w : {Words{"inbox", "--limit", c.value}, Words{"inbox", std::string("--limit=") + c.value}}) {
      if (c.limit) {
        EXPECT_EQ(as<Inbox>(parsed(w)).limit, *c.limit) << show(w);
      } else {
        args::Exit e = refused(w);
        EXPECT_EQ(e.status, 2);
        EXPECT_EQ(e.text.substr(0, e.text.find('\n')),
                  std::string("error: invalid value '") + c.value + "' for '--limit <LIMIT>': " + c.reason)
            << show(w);
      }
    }
  }
  EXPECT_EQ(first_line(refused({"inbox", "--limit"}).text),
            "error: a value is required for '--limit <LIMIT>' but none was supplied");
  // A following word that is a long option is not swallowed as the value, in contrast to "-1"
  // above.
  EXPECT_EQ(first_line(refused({"inbox", "--limit", "--unread"}).text),
            "error: a value is required for '--limit <LIMIT>' but none was supplied");
}

TEST(Inbox, SortIsMatchedExactlyAndTheErrorListsBothWords) {
  args::Exit e = refused({"inbox", "--sort", "Newest"});
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(e.text, "error: invalid value 'Newest' for '--sort <SORT>'\n"
                    "  [possible values: unread-first, newest]\n"
                    "  tip: a similar value exists: 'newest'\n\n"
                    "Usage: zorv-wiki inbox [OPTIONS] [COMMAND]" + kUsageTail);
  // An unambiguous beginning of a valid word is not accepted as an abbreviation.
  EXPECT_NE(refused({"inbox", "--sort", "new"}).text.find("[possible values: unread-first, newest]"), std::string::npos);
  EXPECT_EQ(refused({"inbox", "--sort", "oldest-of-all"}).text.find("tip:"), std::string::npos);
}

TEST(Inbox, TheRootJsonAndTheInboxJsonAreTwoOptions) {
  EXPECT_TRUE(as<Inbox>(parsed({"inbox", "--json"})).json);
  // The value flows downwards only: the root flag reaches inbox, but inbox's own flag leaves the
  // root's false, as checked below.
  EXPECT_TRUE(as<Inbox>(parsed({"--json", "inbox"})).json);  // a root --json also sets the inbox's field
  // One of each is allowed because they are separate options. Two after the command are the same
  // option twice, and that is refused.
  Cli both = parsed({"--json", "inbox", "--json"});
  EXPECT_TRUE(both.json);
  EXPECT_TRUE(as<Inbox>(both).json);
  EXPECT_FALSE(parsed({"inbox", "--json"}).json);
  EXPECT_EQ(first_line(refused({"inbox", "--json", "--json"}).text),
            "error: the argument '--json' cannot be used multiple times");
  EXPECT_EQ(refused({"inbox", "--unread", "--unread"}).status, 2);
}

TEST(Inbox, ReadTakesAllOrIds) {
  // --ids takes words until the next option. Each word is stored untouched, so "5,,6" is not split
  // at its commas and " 7 " keeps its blanks.
  Inbox in = as<Inbox>(parsed({"inbox", "--limit", "3", "read", "--ids", "5,,6", " 7 ", "--json"}));
  ASSERT_TRUE(in.command);
  EXPECT_EQ(std::get<inbox::Read>(*in.command), (inbox::Read{false, {"5,,6", " 7 "}, true}));
  EXPECT_EQ(in.limit, 3u);
  // The --json after "read" belongs to read and does not climb to inbox.
  EXPECT_FALSE(in.json);
  Inbox all = as<Inbox>(parsed({"--json", "inbox", "read", "--all"}));
  EXPECT_EQ(std::get<inbox::Read>(*all.command), (inbox::Read{true, {}, true}));
  // An empty value gives a list holding one empty string, which is not the same as no ids.
  EXPECT_EQ(std::get<inbox::Read>(*as<Inbox>(parsed({"inbox", "read", "--ids="})).command).ids, Words{""});
  // The parser accepts neither --all nor --ids, so code that handles Read has to expect both to be
  // unset.
  EXPECT_EQ(std::get<inbox::Read>(*as<Inbox>(parsed({"inbox", "read"})).command), inbox::Read{});
  args::Exit e = refused({"inbox", "read", "--ids", "1", "--all"});
  EXPECT_EQ(e.text.substr(0, e.text.find('\n')), "error: the argument '--all' cannot be used with '--ids <IDS>...'");
  EXPECT_EQ(refused({"inbox", "read", "--json", "--json"}).status, 2);
  EXPECT_EQ(what(refused({"inbox", "red"}).text), "error: unrecognized subcommand 'red'\n  tip: a similar subcommand exists: 'read'");
}

TEST(Widgets, NameIsOptional) {
  EXPECT_EQ(as<Widgets>(parsed({"widgets"})).name, std::nullopt);
  EXPECT_EQ(as<Widgets>(parsed({"widgets", "gallery"})).name, "gallery");
  EXPECT_EQ(refused({"widgets", "a", "b"}).status, 2);
}

TEST(Watch, AtMostOneLevelFlag) {
  EXPECT_EQ(as<Watch>(parsed({"watch", "acme/board"})), (Watch{"acme/board", false, false, false}));
  EXPECT_EQ(as<Watch>(parsed({"watch", "acme/board", "--default"})), (Watch{"acme/board", false, false, true}));
  // The flag takes no value, so "pg_1" after it is still the reference.
  EXPECT_EQ(as<Watch>(parsed({"watch", "--all", "pg_1"})), (Watch{"pg_1", true, false, false}));
  // These are all three pairs that can be made from the three flags.
  for (const Words& w : {Words{"watch", "r", "--all", "--ignore"}, Words{"watch", "r", "--default", "--all"},
                         Words{"watch", "r", "--ignore", "--default"}})
    EXPECT_NE(refused(w).text.find("cannot be used with"), std::string::npos) << show(w);
  EXPECT_EQ(what(refused({"watch"}).text),
            "error: the following required arguments were not provided:\n  <REFERENCE>");
}

TEST(Notifications, DefaultTakesAnyTextAndConflictsWithClear) {
  // The words all|participating|ignore in the option's placeholder are display text only; the
  // parser stores any text, here "loud".
  Notifications n = as<Notifications>(parsed({"notifications", "--default", "loud"}));
  EXPECT_EQ(n.default_, "loud");
  EXPECT_FALSE(n.command);
  EXPECT_EQ(as<Notifications>(parsed({"notifications"})), Notifications{});
  args::Exit e = refused({"notifications", "--clear", "--default", "all"});
  EXPECT_EQ(e.text.substr(0, e.text.find('\n')),
            "error: the argument '--default <all|participating|ignore>' cannot be used with '--clear'");
  // --clear excludes --default but not a subcommand, so the two can arrive together.
  Notifications sub = as<Notifications>(parsed({"notifications", "--clear", "feed-url"}));
  ASSERT_TRUE(sub.command);
  EXPECT_TRUE(std::holds_alternative<notifications::FeedUrl>(*sub.command));
  EXPECT_TRUE(sub.clear);
}

TEST(Text, ValuesThatAreNotUtf8AreRefusedPathsKeepTheirBytes) {
  // 0xC3 opens a two-byte UTF-8 sequence and nothing follows it, so the text is malformed.
  // Messages print the replacement character, bytes EF BF BD, in its place and so stay valid UTF-8
  // themselves.
  const std::string bad = "caf\xC3";
  args::Exit e = refused({"api", bad});
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(e.text.substr(0, e.text.find('\n')), "error: invalid value 'caf\xEF\xBF\xBD' for '<PATH>': not valid UTF-8");
  EXPECT_EQ(refused({"inbox", "--type", bad}).status, 2);
  EXPECT_EQ(refused({"inbox", "--sort", bad}).status, 2);
  EXPECT_EQ(refused({"inbox", "--" + bad}).status, 2);
  EXPECT_EQ(first_line(refused({bad}).text), "error: unrecognized subcommand 'caf\xEF\xBF\xBD'");
  // File names on Unix-like systems may hold arbitrary bytes, so a path option must hand them over
  // unchanged instead of refusing them. std::get's result is copied by auto, which keeps it valid
  // after the temporary Part is gone.
  auto lookup = std::get<part::Lookup>(as<Part>(parsed({"part", "lookup", "--file", bad})).command);
  EXPECT_EQ(lookup.file, bad);
}

TEST(Reader, FailuresAreFramedLikeParseErrors) {
  // The usage line shows the program name without the directory passed here.
  args::Exit e = args::reader_failure(build_cli_command(), "/opt/x/zorv-wiki", "the subcommand 'x' wasn't recognized");
  EXPECT_EQ(e.status, 2);
  EXPECT_FALSE(e.to_stdout);
  EXPECT_EQ(e.text, "error: the subcommand 'x' wasn't recognized\n\nUsage: zorv-wiki [OPTIONS] <COMMAND>" + kUsageTail);
  // With nothing matched, reading a required value gives back an error to the caller, naming the
  // absent argument or subcommand.
  args::Matches empty;
  EXPECT_EQ(empty.required_text("json").error().text(), "the following required argument was not provided: json");
  EXPECT_EQ(part::read_part_command(empty).error().text(), "a subcommand is required but one was not provided");
}

}  // namespace
}  // namespace zw::cli::test
