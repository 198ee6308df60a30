// The `page` tree through the real parser: accepted lines and the records they give, and the
// lines the grammar refuses before anything could be sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/cli.h"

namespace zw::page {
namespace {

using Words = std::vector<std::string>;

// Brackets mark where each word ends, so a value with a space can be told from two words:
// [--brief][A part].
std::string show(const Words& words) {
  std::string s;
  for (const auto& w : words) s += "[" + w + "]";
  return s;
}

// Takes the words by value because it adds to them. "page" goes in first and "--json" is then put
// before it, which gives "--json page ..." and makes the flag an option of the root, not of the
// verb.
std::variant<cli::Cli, cli::args::Exit> run(Words words, bool root_json = false) {
  words.insert(words.begin(), "page");
  if (root_json) words.insert(words.begin(), "--json");
  return cli::parse_cli("/usr/bin/zorv-wiki", words);
}

// Parses a line that should be accepted and returns its record by value, since the parse result
// ends with this call.
PageCommand record(const Words& words) {
  auto r = run(words);
  if (auto* e = std::get_if<cli::args::Exit>(&r)) {
    // A fatal assert can't be used in a function that returns a value, so the failure is recorded
    // and a Stars record goes back only to let the caller continue. The test has failed by then,
    // even where Stars is what the caller expects.
    ADD_FAILURE() << show(words) << " was refused:\n" << e->text;
    return Stars{};
  }
  auto& page = std::get<cli::Page>(std::get<cli::Cli>(r).command);
  return *page.command;
}

// The first line of the refusal; fails the test when the line was accepted.
std::string refusal(const Words& words, bool root_json = false) {
  auto r = run(words, root_json);
  auto* e = std::get_if<cli::args::Exit>(&r);
  if (e == nullptr) {
    ADD_FAILURE() << show(words) << " was accepted";
    return "";
  }
  // Every refused line in this file passes through here, so each one is also held to status 2 and
  // to an exit that is not meant for standard output.
  EXPECT_EQ(e->status, 2) << show(words);
  EXPECT_FALSE(e->to_stdout);
  // The cut is at the first blank line, not the first line break, so a message such as "... were
  // not provided:\n  <REFERENCE>" keeps the argument it names. Without a blank line the whole text
  // is returned.
  return e->text.substr(0, e->text.find("\n\n"));
}

struct Accepted {
  Words line;
  PageCommand expected;
};

// The record of a create line with only its required options. The line in the table gives no
// version, so "0.1.0" here pins the grammar's default.
Create minimal_create() {
  Create c;
  c.slug = "my-part";
  c.type_ = "hardware";
  c.brief = "A part";
  c.because = "no page has it";
  c.version = "0.1.0";
  return c;
}

TEST(PageGrammar, AcceptedLinesGiveTheirRecords) {
  // Starts from the minimal record, so slug, brief and because stay as they were and only what the
  // longer line adds is set below.
  Create full = minimal_create();
  full.type_ = "gizmo";  // any text at this level
  full.version = "0.2.0";
  full.kind = "Widget";
  full.private_ = true;
  full.no_chrome = true;
  full.mouser = "false";
  // Repeated options are kept as typed: equal values are not merged, and the comma inside a value
  // does not split it.
  full.suppliers = {"acme=A,B@https://acme.example/p", "acme=A,B@https://acme.example/p"};
  full.triggers = {"find me", "find me"};

  // A dry run goes with a type and a changelog. RefusedLines holds the other side: without a type,
  // or with a title, the dry run is refused.
  Edit edit_dry;
  edit_dry.reference = "o/s";
  edit_dry.page_type = "app";
  edit_dry.dry_run = true;
  edit_dry.changelog = "why";
  Edit edit_tags;
  edit_tags.reference = "o/s";
  // The tags stay in the order of the command line and are not sorted.
  edit_tags.tags = {"b", "a"};

  // Removing a share may be limited to folders, so --remove and --path go together, while --remove
  // with --role is refused. The "@" stays in the user's name.
  Share share_remove;
  share_remove.reference = "o/s";
  share_remove.user = "@ann";
  share_remove.remove = true;
  share_remove.path = {"docs", "src"};
  Share share_long;
  share_long.reference = "o/s";
  share_long.user = "ann";
  share_long.role = "write";
  // The days are kept as text, so the grammar passes 400 on without judging it as a number of
  // days.
  share_long.expires = "400";

  Hero hero_bare;
  hero_bare.reference = "o/s";
  // The grammar takes --image and --clear together; for this verb only the --chrome and
  // --no-chrome pair is tested as a conflict.
  Hero hero_mix;
  hero_mix.reference = "o/s";
  hero_mix.image = "hero.png";
  hero_mix.clear = true;

  Visibility vis_plain;
  vis_plain.reference = "owner/slug";
  vis_plain.value = "public";
  // With --batch the one positional word lands in reference and value stays unset. Whatever uses
  // this record has to look for "public" in reference when a batch is given.
  Visibility vis_batch;
  vis_batch.reference = "public";  // positionals fill in order
  vis_batch.batch = "a/x,b/y";
  // The "-" reaches the record as plain text; the parser itself reads nothing in its place.
  Visibility vis_stdin;
  vis_stdin.reference = "private";
  vis_stdin.batch = "-";
  Visibility vis_file;
  vis_file.reference = "public";
  vis_file.batch_file = "refs.txt";
  // The preset may be any text, and the two release flags do not exclude each other here, so a
  // check on either has to come after parsing.
  Visibility vis_preset;
  vis_preset.reference = "owner/slug";
  vis_preset.preset = "whatever";
  vis_preset.public_releases = true;
  vis_preset.private_releases = true;

  Verify sign;
  sign.reference = "o/s";
  sign.title = "T";
  sign.scope = {"footprint", "symbol"};
  sign.open = true;
  // A comma does not separate scopes: "footprint,symbol" stays one item, while two --scope options
  // in the record above give two.
  Verify sign_comma;
  sign_comma.reference = "o/s";
  sign_comma.title = "T";
  sign_comma.scope = {"footprint,symbol"};
  // With --retire the title is no longer required, and --note becomes allowed. Without --retire
  // both rules turn round, as RefusedLines shows.
  Verify retire;
  retire.reference = "o/s";
  retire.retire = 3;
  retire.note = "why";
  // The largest index that fits 32 unsigned bits. The next number, 4294967296, is in the refused
  // table, so the two lines fix the limit from both sides.
  Verify retire_max;
  retire_max.reference = "o/s";
  retire_max.retire = 4294967295U;

  // Short records are written as aggregates, so their values follow the order of the struct's
  // fields: Delete{"o/s", true, true, "o/s"} is confirm, hard and then the confirming name. The
  // limits show that "010" is read as decimal 10, that 0 is kept, and that the largest 64-bit
  // number still fits.
  const Accepted cases[] = {
      {{"delete", "o/s"}, Delete{"o/s", false, false, std::nullopt}},
      {{"delete", "o/s", "--hard"}, Delete{"o/s", false, true, std::nullopt}},
      {{"delete", "o/s", "--confirm", "--hard", "--confirm-hard=o/s"}, Delete{"o/s", true, true, "o/s"}},
      {{"merge", "--file", "m.csv"}, Merge{std::nullopt, std::nullopt, "m.csv", false}},
      {{"merge", "--file", "-", "--dry-run"}, Merge{std::nullopt, std::nullopt, "-", true}},
      {{"merge", "--file", "m.csv", "--into", "o/k"}, Merge{std::nullopt, "o/k", "m.csv", false}},
      {{"merge", "o/dup", "--into", "o/keep"}, Merge{"o/dup", "o/keep", std::nullopt, false}},
      {{"undelete", "o/s"}, Undelete{"o/s", false}},
      {{"undelete", "o/s", "--confirm-not-bloat"}, Undelete{"o/s", true}},
      {{"create", "my-part", "--type", "hardware", "--brief", "A part", "--because", "no page has it"},
       minimal_create()},
      {{"create", "my-part", "--type=gizmo", "--brief", "A part", "--because", "no page has it", "--version", "0.2.0",
        "--kind", "Widget", "--private", "--no-chrome", "--mouser", "false", "--supplier",
        "acme=A,B@https://acme.example/p", "--supplier", "acme=A,B@https://acme.example/p", "--trigger", "find me",
        "--trigger", "find me"},
       full},
      {{"edit", "o/s", "--type", "app", "--dry-run", "--changelog", "why"}, edit_dry},
      {{"edit", "o/s", "--tag", "b", "--tag", "a"}, edit_tags},
      {{"author", "o/s"}, Author{"o/s", std::nullopt}},
      {{"hero", "o/s"}, hero_bare},
      {{"hero", "o/s", "--image", "hero.png", "--clear"}, hero_mix},
      {{"workspace", "o/s#kestane/workspaces/lab.json"}, Workspace{"o/s#kestane/workspaces/lab.json"}},
      {{"share", "o/s", "--user", "@ann", "--remove", "--path", "docs", "--path", "src"}, share_remove},
      {{"share", "o/s", "--user", "ann", "--role", "write", "--expires", "400"}, share_long},
      {{"shares", "o/s"}, Shares{"o/s"}},
      {{"visibility", "owner/slug", "public"}, vis_plain},
      {{"visibility", "--batch", "a/x,b/y", "public"}, vis_batch},
      {{"visibility", "--batch", "-", "private"}, vis_stdin},
      {{"visibility", "--batch-file", "refs.txt", "public"}, vis_file},
      {{"visibility", "owner/slug", "--preset", "whatever", "--public-releases", "--private-releases"}, vis_preset},
      {{"sensitive", "o/s"}, Sensitive{"o/s", false, std::nullopt, false}},
      {{"sensitive", "o/s", "--set", "--reason", "x"}, Sensitive{"o/s", true, "x", false}},
      {{"star", "o/s", "--remove"}, Star{"o/s", true}},
      {{"stars"}, Stars{}},
      {{"shared-with-me"}, SharedWithMe{}},
      {{"shared"}, SharedWithMe{}},
      {{"stargazers", "o/s"}, Stargazers{"o/s"}},
      {{"stats", "o/s"}, Stats{"o/s"}},
      {{"view", "o/s"}, Stats{"o/s"}},
      {{"bounds", "a/x", "b/y", "c/z"}, Bounds{{"a/x", "b/y", "c/z"}}},
      {{"bom", "o/s", "--csv"}, Bom{"o/s", true}},
      {{"thumbnail", "a/x", "b/y", "-o", "pics/"}, Thumbnail{{"a/x", "b/y"}, "pics/", false, false}},
      {{"thumbnail", "a/x", "--square", "--url"}, Thumbnail{{"a/x"}, std::nullopt, true, true}},
      {{"layouts", "o/s"}, Layouts{"o/s"}},
      {{"body", "o/s"}, Body{"o/s"}},
      {{"health", "o/s"}, Health{"o/s"}},
      {{"trending"}, Trending{}},
      {{"trending", "--limit", "0"}, Trending{0, std::nullopt}},
      {{"trending", "--limit", "010", "--type", "component"}, Trending{10, "component"}},
      {{"trending", "--limit", "18446744073709551615"}, Trending{18446744073709551615ULL, std::nullopt}},
      {{"attach", "o/s", "a.png", "b.pdf"}, Attach{"o/s", {"a.png", "b.pdf"}, false, std::nullopt}},
      {{"verify", "o/s", "--title", "T", "--scope", "footprint", "--scope", "symbol", "--open"}, sign},
      {{"verify", "o/s", "--title", "T", "--scope", "footprint,symbol"}, sign_comma},
      {{"verify", "o/s", "--retire", "3", "--note", "why"}, retire},
      {{"verify", "o/s", "--retire", "4294967295"}, retire_max},
      {{"verification", "o/s"}, Verification{"o/s"}},
      {{"render", "o/s", "privacy.html"}, Render{"o/s", "privacy.html"}},
  };
  for (const Accepted& c : cases) EXPECT_EQ(record(c.line), c.expected) << show(c.line);
}

struct VerbLine {
  std::string_view verb;
  Words rest;  // the least the grammar takes after it
};

// Each verb of the grammar is read by its name into the record of that name; a grammar verb the
// table lacks fails too, so a new verb gets its line.
TEST(PageGrammar, EveryVerbReadsIntoTheRecordOfItsName) {
  // Aliases such as "shared" and "view" have no line here, because the table is matched against
  // the verbs' own names and its size against their count.
  const VerbLine lines[] = {
      {"delete", {"o/s"}},
      {"merge", {"o/dup", "--into", "o/kept"}},
      {"undelete", {"o/s"}},
      {"create", {"s", "--type", "app", "--brief", "b", "--because", "c"}},
      {"edit", {"o/s"}},
      {"author", {"o/s"}},
      {"hero", {"o/s"}},
      {"workspace", {"o/s"}},
      {"share", {"o/s", "--user", "ann"}},
      {"shares", {"o/s"}},
      {"visibility", {"o/s"}},
      {"sensitive", {"o/s"}},
      {"star", {"o/s"}},
      {"stars", {}},
      {"shared-with-me", {}},
      {"stargazers", {"o/s"}},
      {"stats", {"o/s"}},
      {"bounds", {"o/s"}},
      {"bom", {"o/s"}},
      {"thumbnail", {"o/s"}},
      {"layouts", {"o/s"}},
      {"body", {"o/s"}},
      {"health", {"o/s"}},
      {"trending", {}},
      {"attach", {"o/s", "a.png"}},
      {"verify", {"o/s", "--title", "T"}},
      {"verification", {"o/s"}},
      {"render", {"o/s", "x.html"}},
  };
  const cli::args::Command page = build_page_command(cli::args::Command("page"));
  // The loop below starts from the grammar's verbs and would not notice a table line whose verb is
  // gone; comparing the counts does.
  EXPECT_EQ(page.subcommands.size(), std::size(lines));
  for (const cli::args::Command& verb : page.subcommands) {
    const auto* line = std::find_if(std::begin(lines), std::end(lines),
                                    [&](const VerbLine& l) { return l.verb == verb.name; });
    // Reported and passed over, since there is no line to dereference, and the other verbs are
    // still checked.
    if (line == std::end(lines)) {
      ADD_FAILURE() << "no line for the verb " << verb.name;
      continue;
    }
    Words words{std::string(line->verb)};
    words.insert(words.end(), line->rest.begin(), line->rest.end());
    EXPECT_EQ(subcommand_name(record(words)), verb.name) << show(words);
  }
}

// An alias must leave no trace in the record, so code that prints or chooses by subcommand_name
// sees one name per verb.
TEST(PageGrammar, TheRecordNamesTheSubcommandNotTheAlias) {
  EXPECT_EQ(subcommand_name(record({"shared"})), "shared-with-me");
  EXPECT_EQ(subcommand_name(record({"view", "o/s"})), "stats");
  EXPECT_EQ(subcommand_name(record({"render", "o/s", "x"})), "render");
}

struct Refused {
  Words line;
  std::string first;  // the start of the refusal
};

TEST(PageGrammar, RefusedLines) {
  // Where two options conflict, the one typed later is named first: "--set --clear" complains of
  // --clear, and "--clear --set" of --set. Some pairs are listed both ways to hold that order.
  // Note also that "hardware" is refused by edit though create takes it.
  const Refused cases[] = {
      {{"delete"}, "error: the following required arguments were not provided:\n  <REFERENCE>"},
      {{"delete", "o/s", "--confirm-hard", "o/s"}, "error: the following required arguments were not provided:\n  --hard"},
      {{"delete", "o/s", "--hard", "--hard"}, "error: the argument '--hard' cannot be used multiple times"},
      {{"merge"}, "error: the following required arguments were not provided:\n  <REFERENCE>"},
      {{"merge", "o/dup"}, "error: the following required arguments were not provided:\n  --into <OWNER/SLUG>"},
      {{"merge", "o/dup", "--into", "o/k", "--file", "m.csv"}, "error: the argument '--file <FILE>' cannot be used with"},
      {{"create", "s", "--brief", "b", "--because", "c"}, "error: the following required arguments were not provided:\n  --type <TYPE>"},
      {{"create", "s", "--type", "app", "--because", "c"}, "error: the following required arguments were not provided:\n  --brief <BRIEF>"},
      {{"create", "s", "--type", "app", "--brief", "b"}, "error: the following required arguments were not provided:\n  --because <BECAUSE>"},
      {{"create", "s", "--type", "app", "--brief", "b", "--because", "c", "--chrome", "--no-chrome"},
       "error: the argument '--no-chrome' cannot be used with '--chrome'"},
      {{"create", "s", "--type", "app", "--brief", "b", "--because", "c", "--title", "x", "--title", "y"},
       "error: the argument '--title <TITLE>' cannot be used multiple times"},
      {{"edit", "o/s", "--dry-run"}, "error: the following required arguments were not provided:\n  --type <TYPE>"},
      {{"edit", "o/s", "--type", "app", "--dry-run", "--title", "x"}, "error: the argument '--title <TITLE>' cannot be used with '--dry-run'"},
      {{"edit", "o/s", "--type", "hardware"}, "error: invalid value 'hardware' for '--type <TYPE>'"},
      {{"edit", "o/s", "--type", "App"}, "error: invalid value 'App' for '--type <TYPE>'"},
      {{"hero", "o/s", "--chrome", "--no-chrome"}, "error: the argument '--no-chrome' cannot be used with '--chrome'"},
      {{"share", "o/s"}, "error: the following required arguments were not provided:\n  --user <USER>"},
      {{"share", "o/s", "--user", "a", "--role", "admin"}, "error: invalid value 'admin' for '--role <ROLE>'"},
      {{"share", "o/s", "--user", "a", "--role", "read", "--remove"}, "error: the argument '--remove' cannot be used with '--role <ROLE>'"},
      {{"share", "o/s", "--user", "a", "--path", "d", "--role", "read"}, "error: the argument '--role <ROLE>' cannot be used with '--path <FOLDER>'"},
      {{"share", "o/s", "--user", "a", "--expires", "3", "--no-expiry"}, "error: the argument '--no-expiry' cannot be used with '--expires <DAYS>'"},
      {{"share", "o/s", "--user", "a", "--expires", "3", "--remove"}, "error: the argument '--remove' cannot be used with '--expires <DAYS>'"},
      {{"share", "o/s", "--user", "a", "--no-expiry", "--remove"}, "error: the argument '--remove' cannot be used with '--no-expiry'"},
      {{"visibility"}, "error: the following required arguments were not provided:\n  <REFERENCE>"},
      {{"visibility", "o/s", "--batch", "a", "--batch", "b"}, "error: the argument '--batch <REFS>' cannot be used multiple times"},
      {{"sensitive", "o/s", "--set", "--clear"}, "error: the argument '--clear' cannot be used with '--set'"},
      {{"sensitive", "o/s", "--clear", "--set"}, "error: the argument '--set' cannot be used with '--clear'"},
      {{"sensitive", "o/s", "--reason", "x"}, "error: the following required arguments were not provided:\n  --set"},
      {{"stars", "extra"}, "error: unexpected argument 'extra' found"},
      {{"shared", "extra"}, "error: unexpected argument 'extra' found"},
      {{"bounds"}, "error: the following required arguments were not provided:\n  <REFERENCES>..."},
      {{"bom", "o/s", "--csv", "--json"}, "error: the argument '--json' cannot be used with '--csv'"},
      {{"bom", "o/s", "--json", "--csv"}, "error: the argument '--csv' cannot be used with '--json'"},
      {{"thumbnail", "a/x", "--out", "p.png", "--url"}, "error: the argument '--url' cannot be used with '--out <PATH>'"},
      {{"trending", "--limit", "18446744073709551616"}, "error: invalid value '18446744073709551616' for '--limit <LIMIT>': number too large"},
      {{"trending", "--limit", "-5"}, "error: invalid value '-5' for '--limit <LIMIT>': not a whole number"},
      {{"trending", "--limit", "0x10"}, "error: invalid value '0x10' for '--limit <LIMIT>': not a whole number"},
      {{"attach", "o/s"}, "error: the following required arguments were not provided:\n  <FILES>..."},
      {{"verify", "o/s"}, "error: the following required arguments were not provided:\n  --title <TITLE>"},
      {{"verify", "o/s", "--title", "T", "--note", "why"}, "error: the following required arguments were not provided:\n  --retire <INDEX>"},
      {{"verify", "o/s", "--retire", "4294967296"}, "error: invalid value '4294967296' for '--retire <INDEX>': 4294967296 is not in 0..=4294967295"},
      {{"verify", "o/s", "--title", "A", "--title", "B"}, "error: the argument '--title <TITLE>' cannot be used multiple times"},
      {{"render", "o/s"}, "error: the following required arguments were not provided:\n  <PATH>"},
      {{"verfy", "o/s"}, "error: unrecognized subcommand 'verfy'\n  tip: a similar subcommand exists: 'verify'"},
  };
  for (const Refused& c : cases) {
    const std::string got = refusal(c.line);
    // Only the start is compared, so an entry may stop early, as the merge line does after "cannot
    // be used with".
    EXPECT_TRUE(got.starts_with(c.first)) << show(c.line) << "\n got: " << got << "\nwant: " << c.first;
  }
}

TEST(PageGrammar, RetireRefusesEverySigningOption) {
  // Each entry begins with the option itself, which the check below reads as extra[0]. --open
  // stands alone because it takes no value, and --note is left out because it belongs with
  // --retire.
  for (const Words& extra : {Words{"--title", "T"}, Words{"--scope", "x"}, Words{"--variant", "x"},
                             Words{"--check", "x"}, Words{"--evidence", "x"}, Words{"--file", "x"}, Words{"--open"}}) {
    // --retire comes first, so the added option is the later one and is the one the refusal names.
    Words line{"verify", "o/s", "--retire", "3"};
    line.insert(line.end(), extra.begin(), extra.end());
    // The quote is left open after the option's name, because options with a value go on with a
    // placeholder, as in '--title <TITLE>'.
    EXPECT_TRUE(refusal(line).starts_with("error: the argument '" + extra[0])) << show(line);
  }
}

TEST(PageGrammar, CsvConflictsWithTheRootJsonToo) {
  // The two flags sit on different levels, --json before "page" and --csv after "bom", so the
  // conflict has to be found across levels. The text is compared whole, since refusal() has
  // already cut it at the blank line.
  EXPECT_EQ(refusal({"bom", "o/s", "--csv"}, /*root_json=*/true),
            "error: the argument '--csv' cannot be used with '--json'");
  // The global --json alone still reaches the record untouched.
  auto r = run({"bom", "o/s"}, true);
  ASSERT_TRUE(std::holds_alternative<cli::Cli>(r));
  // The flag is read from the Cli object and not from the page record.
  EXPECT_TRUE(std::get<cli::Cli>(r).json);
}

TEST(PageGrammar, TextValuesMustBeUtf8) {
  // The byte 0xFF can't occur in UTF-8. The check covers option values here and positional file
  // names in the next line.
  EXPECT_TRUE(refusal({"visibility", "--batch-file", "refs\xff.txt", "public"}).starts_with("error: invalid value"));
  EXPECT_TRUE(refusal({"attach", "o/s", "a\xff.png"}).ends_with(": not valid UTF-8"));
}

TEST(PageGrammar, SubcommandsAreListedInOrder) {
  // Help also comes back as an Exit, so the text is taken from there and not through refusal(),
  // which expects status 2.
  auto r = run({"--help"});
  auto* e = std::get_if<cli::args::Exit>(&r);
  ASSERT_NE(e, nullptr);
  // The order the help shows them in.
  constexpr std::string_view kHelpOrder[] = {
      "delete", "merge", "undelete", "create", "edit", "author", "hero",
      "workspace", "share", "shares", "visibility", "sensitive", "star", "stars",
      "shared-with-me", "stargazers", "stats", "bounds", "bom", "thumbnail", "layouts",
      "body", "health", "trending", "attach", "verify", "verification", "render"};
  std::size_t last = 0;
  for (std::string_view name : kHelpOrder) {
    // The line break and two spaces tie the match to the start of an entry, and the character
    // after the name ends it, so "star" does not match "stars" nor "share" match "shares". Verbs
    // with an alias have a comma there, hence the second search.
    const std::size_t at = e->text.find("\n  " + std::string(name) + " ");
    const std::size_t at_comma = e->text.find("\n  " + std::string(name) + ",");
    // npos is the largest size_t, so the smaller of the two is the one that was found, and it
    // stays npos only when both searches fail.
    const std::size_t pos = std::min(at, at_comma);
    // This has to stop the test: npos would pass the comparison below and then, as last, make each
    // later name fail.
    ASSERT_NE(pos, std::string::npos) << name;
    EXPECT_GT(pos, last) << name;
    last = pos;
  }
  EXPECT_NE(e->text.find("shared-with-me, shared"), std::string::npos);
  EXPECT_NE(e->text.find("stats, view"), std::string::npos);
}

}  // namespace
}  // namespace zw::page
