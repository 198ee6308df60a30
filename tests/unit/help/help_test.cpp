// The program's own help in-process: which lines it answers, what it prints on which stream, the
// suggestion for an unknown first word, and the catalog it renders.
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "args/args.h"
#include "help/catalog.h"
#include "help/help.h"
#include "support/json_util.h"

namespace zw::help {
namespace {

// What one call to intercept_help leaves behind, with the two streams kept apart so that a test
// can demand silence on one of them.
struct HelpRun {
  HelpOutcome outcome;
  std::string out, err;
};

// The arguments start after the program name, so an empty list stands for the bare command. The
// sinks live only during this call, hence their text is copied into the result.
HelpRun run(std::vector<std::string> args) {
  output::MemorySink out, err;
  HelpRun r;
  r.outcome = intercept_help(args, out, err);
  r.out = out.text;
  r.err = err.text;
  return r;
}

// The newline that ends the text adds no empty last element, while blank lines inside are kept:
// "a\n\nb\n" gives "a", "" and "b". The line counts and indexes in the layout tests rely on this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Calls the renderer directly. The intercept tests compare against this text, so they check which
// page is chosen, and the layout tests check what is on it.
std::string top_help(bool all = false, bool json = false) {
  output::MemorySink out;
  print_top_help(out, all, json);
  return out.text;
}

// Takes the name as given, without the argument handling of intercept_help; the tests therefore
// pass "issue" where the command line said "discussion".
std::string pillar_help(std::string_view name, bool json = false) {
  output::MemorySink out;
  print_pillar_help(out, name, json);
  return out.text;
}

// Multisets keep duplicates, so a name listed twice in the catalog and once in the command table
// is a mismatch; plain sets would hide it. The table must hold 17 + 20 = 37 names.
TEST(HelpCatalog, NamesEveryTopLevelCommandOnce) {
  std::multiset<std::string_view> catalog;
  for (auto n : pillar_names()) catalog.insert(n);
  for (auto n : meta_verb_names()) catalog.insert(n);
  std::multiset<std::string_view> table;
  for (const auto& c : cli::kCommands) table.insert(c.name);
  EXPECT_EQ(catalog, table);
  EXPECT_EQ(pillar_names().size(), 17u);
  EXPECT_EQ(meta_verb_names().size(), 20u);
}

// Every pillar's verbs are its command's subcommands, both ways: a subcommand added to a grammar
// and not to the help (or the reverse) fails here. The help may list a visible alias as a verb of
// its own (`repo commit`); it need not list every alias.
TEST(HelpCatalog, PillarVerbsAreTheGrammarsSubcommands) {
  for (const Pillar& pillar : help_pillars()) {
    const auto entry = std::find_if(cli::kCommands.begin(), cli::kCommands.end(),
                                    [&](const auto& c) { return c.name == pillar.name; });
    // Fatal, because the next lines read through the iterator.
    ASSERT_NE(entry, cli::kCommands.end()) << pillar.name;
    // The grammar exists only after build() has filled a command, so a fresh one is built for each
    // pillar.
    cli::args::Command command(entry->name);
    entry->build(command);
    // `grammar` holds the primary names, which the help must list; `typed` adds the aliases, which
    // the help may list. The two loops at the end use one set each.
    std::set<std::string_view> grammar, typed;
    for (const auto& sub : command.subcommands) {
      grammar.insert(sub.name);
      typed.insert(sub.aliases.begin(), sub.aliases.end());
    }
    // Lazy subcommands sit in a list of their own; leaving them out would report their help lines
    // as missing from the grammar.
    for (const auto& sub : command.lazy) grammar.insert(sub.name);
    typed.insert(grammar.begin(), grammar.end());
    std::set<std::string_view> help;
    // insert() reports false for a name already present, so a verb listed twice under one pillar
    // fails here.
    for (const Verb& verb : pillar.verbs) EXPECT_TRUE(help.insert(verb.name).second) << pillar.name << " " << verb.name;
    for (std::string_view name : grammar)
      EXPECT_TRUE(help.contains(name)) << "`" << pillar.name << " " << name << "` is in the grammar, not in the help";
    for (std::string_view name : help)
      EXPECT_TRUE(typed.contains(name)) << "`" << pillar.name << " " << name << "` is in the help, not in the grammar";
  }
}

TEST(HelpCatalog, PkgVerbNamesKeepCatalogOrder) {
  const auto verbs = pkg_verb_names();
  // Fatal, since the checks below index into the list. First, middle and last name together catch
  // a reordering that the count alone would miss.
  ASSERT_EQ(verbs.size(), 31u);
  EXPECT_EQ(verbs.front(), "install");
  EXPECT_EQ(verbs[17], "dist-tag");
  EXPECT_EQ(verbs.back(), "secrets-list");
}

TEST(HelpCatalog, JsonFormsKeepTheirKeyOrder) {
  // The comparison is made on text because key order is part of the contract: name, summary,
  // analog, avail is not alphabetical, so a JSON type that sorts its keys would fail.
  const Json verb = serialize_verb(help_pillars()[0].verbs[0]);
  EXPECT_EQ(json::compact(verb),
            R"j({"name":"clone","summary":"files-only working copy of a page (no .git)","analog":"git clone","avail":"live"})j");
  const Json pillar = serialize_pillar(meta_pillar());
  std::vector<std::string> keys;
  for (auto it = pillar.begin(); it != pillar.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "summary", "analog", "verbs"}));
  EXPECT_EQ(pillar["verbs"].size(), 20u);
  EXPECT_EQ(pillar["verbs"][19]["name"], "notifications");
  // Built by hand so that the pending form is covered whatever the catalog holds.
  Verb pending{"x", "y", kNoAnalog, VerbAvail::pending};
  EXPECT_EQ(serialize_verb(pending)["avail"], "pending");
}

TEST(HelpWords, SkipOptionsAndTheValuesOfTheTwoGlobalOptions) {
  // The two options that take a value swallow the next argument, "background" and "fix it". The
  // others are skipped alone, which is why "x" after --as counts as a word. An empty argument is a
  // word too.
  const std::vector<std::string> args{"--build-priority", "background", "--admin-override", "fix it", "repo",
                                      "--json", "",        "--as",       "x"};
  EXPECT_EQ(collect_help_words(args), (std::vector<std::string_view>{"repo", "", "x"}));
}

TEST(InterceptHelp, AnswersTheTopHelp) {
  const std::string top = top_help();
  // "whoami" is a meta verb without a page of its own, so `help whoami` gets the same answer as an
  // unknown name: the top help with status 0, not an error.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--help"}, {"-h"}, {"help"}, {"help", "whoami"}, {"help", "nosuch", "more"}}) {
    HelpRun r = run(args);
    EXPECT_TRUE(r.outcome.handled) << ::testing::PrintToString(args);
    EXPECT_EQ(r.outcome.status, 0);
    EXPECT_EQ(r.out, top) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(run({"--help", "--all"}).out, top_help(true));
  EXPECT_EQ(run({"help", "--json"}).out, top_help(false, true));
  EXPECT_EQ(run({"--all", "--json", "--help"}).out, top_help(false, true));  // all makes no difference in JSON
}

TEST(InterceptHelp, AnswersPillarHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string pillar;
  };
  // The last two cases depend on skipping option values: in `--admin-override page body` the word
  // "page" belongs to the option, so the answer is for "body". A verb after `help repo` does not
  // narrow the answer, and "discussion" is answered as "issue".
  for (const Case& c : std::vector<Case>{{{"repo"}, "repo"},
                                         {{"repo", "--help"}, "repo"},
                                         {{"help", "repo"}, "repo"},
                                         {{"help", "repo", "clone"}, "repo"},
                                         {{"discussion"}, "issue"},
                                         {{"--build-priority", "background", "repo"}, "repo"},
                                         {{"--admin-override", "page", "body"}, "body"}}) {
    HelpRun r = run(c.args);
    EXPECT_TRUE(r.outcome.handled) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.outcome.status, 0);
    EXPECT_EQ(r.out, pillar_help(c.pillar)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(run({"help", "page", "--json"}).out, pillar_help("page", true));
}

TEST(InterceptHelp, LeavesTheRestToTheParser) {
  // Not handled also means nothing printed, or the parser's own output would come after a stray
  // piece of help. Word order matters: `whoami help` is left alone although `help whoami` is
  // answered. `page reply` passes through as well, since the guidance for "reply" is tested for
  // PRs and issues and does not extend to pages.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--json"},
                                                                {"status"},
                                                                {"whoami", "--help"},
                                                                {"whoami", "help"},
                                                                {"repo", "clone", "--help"},
                                                                {"pr", "comment"},
                                                                {"issue", "list"},
                                                                {"discussion", "list"},
                                                                {"page", "reply"},
                                                                {"--version"}}) {
    HelpRun r = run(args);
    EXPECT_FALSE(r.outcome.handled) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

TEST(InterceptHelp, GuidesReplyAndRespondToComment) {
  // Without a target the command line shown holds a placeholder for it. The guidance is an error:
  // status 2, with standard output left empty.
  HelpRun r = run({"pr", "reply"});
  EXPECT_TRUE(r.outcome.handled);
  EXPECT_EQ(r.outcome.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: there is no `pr reply`: to answer on a PR use `pr comment`\n"
            "  $ zorv-wiki pr comment <owner>/<slug>#<n> --body-file <file>\n");

  // The first word after the verb is put into the suggested command; the word after that is
  // dropped.
  r = run({"issue", "respond", "acme/bolt#4", "extra"});
  EXPECT_EQ(r.outcome.status, 2);
  EXPECT_EQ(r.err,
            "error: there is no `issue respond`: to answer on an issue use `issue comment`\n"
            "  $ zorv-wiki issue comment acme/bolt#4 --body-file <file>\n");

  // The message names the pillar as "issue", not the alias that was typed, so the suggested
  // command is in its primary form.
  r = run({"discussion", "reply"});
  EXPECT_EQ(r.outcome.status, 2);
  EXPECT_EQ(r.err,
            "error: there is no `issue reply`: to answer on an issue use `issue comment`\n"
            "  $ zorv-wiki issue comment <owner>/<slug>#<n> --body-file <file>\n");

  // With --json, even ahead of the words, the same guidance becomes a JSON document, still on the
  // error stream and still with status 2.
  r = run({"--json", "pr", "respond", "a/b#1"});
  EXPECT_EQ(r.outcome.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, R"({
  "status": "error",
  "data": {
    "error": "unknown verb 'pr respond'"
  },
  "hints": [
    {
      "level": "error",
      "code": "USE_COMMENT",
      "message": "there is no `pr respond`: to answer on a PR use `pr comment`",
      "cmd": "zorv-wiki pr comment a/b#1 --body-file <file>"
    }
  ]
}
)");
}

TEST(InterceptHelp, GuidesAnUnknownFirstWord) {
  // One surplus letter separates "pagge" from "page", so a suggestion line is added between the
  // error and the general pointer.
  HelpRun r = run({"pagge", "list"});
  EXPECT_TRUE(r.outcome.handled);
  EXPECT_EQ(r.outcome.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: 'pagge' is not an zorv-wiki command\n"
            "  did you mean `page`?  (try `zorv-wiki page --help`)\n"
            "  run `zorv-wiki --help` for the command tree\n");

  // No command is near enough, so the suggestion line is left out altogether. A following --help
  // does not turn the unknown word into a request for the top help.
  r = run({"xyzzyq", "--help"});
  EXPECT_EQ(r.outcome.status, 2);
  EXPECT_EQ(r.err,
            "error: 'xyzzyq' is not an zorv-wiki command\n"
            "  run `zorv-wiki --help` for the command tree\n");

  // Without a suggestion the "cmd" key stays, with null as its value, so a consumer can read it
  // without testing for its presence.
  r = run({"xyzzyq", "--json"});
  EXPECT_EQ(r.err, R"({
  "status": "error",
  "data": {
    "error": "unknown command 'xyzzyq'"
  },
  "hints": [
    {
      "level": "error",
      "code": "UNKNOWN_COMMAND",
      "message": "'xyzzyq' is not an zorv-wiki command",
      "action": "run `zorv-wiki --help` for the command tree",
      "cmd": null
    }
  ]
}
)");
  // With a suggestion the same key holds a command that can be run as it stands.
  r = run({"--json", "pagge"});
  EXPECT_EQ(json::parse(r.err)->at("hints")[0]["cmd"], "zorv-wiki page --help");
}

TEST(SuggestCommand, FollowsDistanceLimitAndCatalogOrder) {
  struct Case {
    const char* word;
    std::optional<std::string_view> suggestion;
  };
  // Counting the edits: "modxx" becomes "model" by replacing two letters, "mxxxl" would take
  // three. "dixxxxer" needs four replacements to become "discover" and "dxxxxxer" five. For "pi",
  // replacing one letter gives "pr" and adding one gives "api", so order decides the tie.
  for (const Case& c : std::vector<Case>{
           {"pagge", "page"},
           {"brandx", "brand"},      // a meta verb
           {"pi", "pr"},             // pr and api both one away: the pillar comes first
           {"modxx", "model"},       // 5 characters allow 2 edits
           {"mxxxl", std::nullopt},  // ... not 3
           {"dixxxxer", "discover"}, // 8 characters allow 4 edits
           {"dxxxxxer", std::nullopt},
           {"xyzzyq", std::nullopt},
       })
    EXPECT_EQ(suggest_command(c.word), c.suggestion) << c.word;
}

TEST(TopHelp, TextLayout) {
  const std::vector<std::string> lines = lines_of(top_help());
  const std::vector<std::string> head{
      "zorv-wiki \u2014 the Zorv Wiki CLI",
      "one wiki: pages, packages, releases, PRs, issues, discovery, admin",
      "",
      "USAGE",
      "  zorv-wiki <pillar> <verb> [args]     run a command",
      "  zorv-wiki <pillar> --help            list a pillar's verbs",
      "  zorv-wiki <pillar> <verb> --help     one verb: flags + example",
      "  zorv-wiki --help --all               the full command tree",
      "  zorv-wiki --help --json              machine-readable tree",
      "",
      "PILLARS",
  };
  // The sum follows the layout: 11 head lines, 17 pillars, a blank and META, 20 meta verbs, a
  // blank and the footer, 52 in all. Pillars thus fill indexes 11 to 27 and meta verbs 30 to 49,
  // which the checks below use. It is fatal because they index directly.
  ASSERT_EQ(lines.size(), head.size() + 17 + 2 + 20 + 2);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 11), head);
  // Name padded to 11, summary to 38, the analog always bracketed; a longer summary is not cut.
  EXPECT_EQ(lines[11], "  repo        operations on a page's file repository [git]");
  // The index is 11 plus the pillar's place in the catalog, so moving a pillar breaks these lines
  // as well as the JSON tests that use positions.
  EXPECT_EQ(lines[21], "  discover    search and discovery                   [gh search]");
  // A pillar without an analog still shows a dash in its brackets, unlike a meta verb.
  EXPECT_EQ(lines[19], "  model       a page's registry-built 3D models      [\u2014]");
  EXPECT_EQ(lines[28], "");
  EXPECT_EQ(lines[29], "META");
  // A meta verb shows its analog in brackets, or nothing (the line then ends in a space).
  EXPECT_EQ(lines[30], "  whoami      print the current user/auth context    [gh auth status]");
  EXPECT_EQ(lines[35], "  share       share links for private pages: create, list, log, revoke ");
  EXPECT_EQ(lines[38], "  health      registry health                        ");
  EXPECT_EQ(lines.back(), "Run `zorv-wiki <pillar> --help` to go a level deeper.");
  EXPECT_EQ(lines[lines.size() - 2], "");
}

TEST(TopHelp, AllPutsEachPillarsVerbsUnderIt) {
  const std::vector<std::string> lines = lines_of(top_help(true));
  // The same frame as the short form plus 196 verb lines, so adding a verb to a pillar changes
  // this number.
  EXPECT_EQ(lines.size(), 11u + 17 + 196 + 2 + 20 + 2);
  // Found by its whole text, so the position does not depend on how many verbs the pillars before
  // it have.
  auto at = std::find(lines.begin(), lines.end(), "  branch      branches on a page repo + live compare [git branch]");
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(*(at + 1), "      list           list branches (default first, ahead/behind) [git branch]");
  EXPECT_EQ(*(at + 4), "      rebase         rebase a branch onto another       [git rebase]");
  // Five verb lines follow the pillar's own line, so the next pillar starts at offset 6. A result
  // of 0 from rfind with start 0 means the line begins with that text.
  EXPECT_EQ((at + 6)->rfind("  page        ", 0), 0u);
}

TEST(TopHelp, JsonHoldsTheWholeTree) {
  // `all` is false here, yet the verbs are expected below: the JSON tree is complete without it.
  const std::string text = top_help(false, true);
  ASSERT_EQ(text.back(), '\n');
  Result<Json> j = json::parse(text);
  ASSERT_TRUE(j);
  std::vector<std::string> keys;
  for (auto it = j->begin(); it != j->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "pillars", "meta"}));
  EXPECT_EQ((*j)["name"], "zorv-wiki");
  ASSERT_EQ((*j)["pillars"].size(), 17u);
  EXPECT_EQ((*j)["pillars"][16]["name"], "part");
  EXPECT_EQ((*j)["pillars"][0]["verbs"].size(), 20u);
  EXPECT_EQ((*j)["meta"]["name"], "meta");
  EXPECT_EQ((*j)["meta"]["summary"], "cross-cutting verbs");
  // Parsing and printing again must give the same bytes, which fixes the indentation and the
  // single closing newline without spelling out the whole document.
  EXPECT_EQ(text, json::pretty(*j) + "\n");
}

TEST(PillarHelp, TextLayout) {
  // The heading puts two spaces before its bracket and shows a dash for a missing analog. The verb
  // lines simply end after the summary and its separating space, and summaries longer than the
  // column run on uncut.
  EXPECT_EQ(pillar_help("body"),
            "zorv-wiki body \u2014 package bodies shared by parts (`body <sha256>` = view)  [\u2014]\n"
            "\n"
            "  view           a body's box, measured facts and check, and its parts (--all pages through them) \n"
            "  facts          write measured facts (--dims L,W,H, --tol, --source, --file) and print the check \n"
            "\n"
            "Run `zorv-wiki body <verb> --help` for a verb's flags.\n");
  const auto branch = lines_of(pillar_help("branch"));
  EXPECT_EQ(branch[0], "zorv-wiki branch \u2014 branches on a page repo + live compare  [git branch]");
  // Index 3 is the second verb, after the heading, a blank line and "list". The name takes 14
  // columns and the summary 34, each followed by a space: the 25 characters of this summary leave
  // 10 spaces before the bracket.
  EXPECT_EQ(branch[3], "  create         create a branch off a ref          [git branch <name> <ref>]");
  // An unknown name falls back to the top-level help.
  EXPECT_EQ(pillar_help("nosuch"), top_help());
  // The fallback keeps the requested form, so a JSON caller does not get plain text.
  EXPECT_EQ(pillar_help("nosuch", true), top_help(false, true));
}

TEST(PillarHelp, JsonIsThePillarsForm) {
  EXPECT_EQ(pillar_help("page", true), json::pretty(serialize_pillar(help_pillars()[6])) + "\n");
  // Guards the fixed position used just above: if the pillars were reordered, this would name the
  // cause.
  EXPECT_EQ(help_pillars()[6].name, "page");
}

TEST(VerbLines, MarkPendingVerbsAndOmitAMissingAnalog) {
  // Hand-made verbs cover both a pending and a missing analog case without leaning on the catalog.
  // The indent is passed in by the caller, which lets the top help set verbs six spaces deep and a
  // pillar's page two. The pending note comes after the analog, set off by two spaces.
  const Verb verbs[] = {{"go", "do it", "git go", VerbAvail::pending}, {"stay", "keep it", kNoAnalog, VerbAvail::live}};
  output::MemorySink out;
  print_verb_lines(out, verbs, "   ");
  EXPECT_EQ(out.text,
            "   go             do it                              [git go]  (server pending)\n"
            "   stay           keep it                            \n");
}

}  // namespace
}  // namespace zw::help
