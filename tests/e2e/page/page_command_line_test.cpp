// The `page` command line as a user meets it: the generated help of its subcommands and the
// grammar's refusals.
#include <gtest/gtest.h>

#include "commands/page/page_args.h"
#include "support/cli_run.h"
#include "support/fake_wiki.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

// Runs help and refused `page` lines through the real program and checks the text on each stream.
// Every test goes through run(), which gives a CliRun the fixture's own home and fake wiki, and
// TearDown then requires that the wiki saw no request, so a line that should end in the parser
// fails the test if it reaches the network. Help is compared as an ordered list of fragments: two
// tests write the fragments out by hand, and a third derives them from the command declaration
// through declared().
struct PageLine : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  CliResult run(const std::vector<std::string>& args) const { return CliRun(home).wiki(wiki).run(args); }
  void TearDown() override { EXPECT_TRUE(wiki.requests().empty()); }
};

// Each needle appears after the previous one.
void expect_in_order(const std::string& text, const std::vector<std::string>& needles) {
  // Text between two needles is ignored, so the lists need only the parts worth pinning and
  // survive changes in line wrapping or indentation between them.
  std::size_t at = 0;
  for (const std::string& n : needles) {
    const std::size_t found = text.find(n, at);
    // ASSERT_NE returns from this helper only, and the calling test goes on. It must stand before
    // the next step, since npos plus a length would wrap round to a small offset and restart the
    // search near the top.
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << n << "\n" << text;
    // Resuming after the whole match makes two equal needles need two occurrences. An empty needle
    // matches on the spot and moves nothing, so an argument declared without help does no harm.
    at = found + n.size();
  }
}

TEST_F(PageLine, CreateHelpListsEveryArgumentInOrder) {
  CliResult r = run({"page", "create", "--help"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  expect_in_order(r.out,
                  {"Create a page (no package/tarball)", "Usage: zorv-wiki page create [OPTIONS] <SLUG>",
                   "<SLUG>  New page slug (kebab-case; the owner comes from your identity or --org)",
                   "--type <TYPE>", "Page type: app | skill | hardware (legacy alias: component) | bootstrap",
                   "--brief <BRIEF>", "--title <TITLE>", "--version <VERSION>",
                   "Exact release version, its own positional (never <ref>@<ver>) [default: 0.1.0]", "--org <ORG>",
                   "--private", "--kind <KIND>", "--because <BECAUSE>", "--headline <HEADLINE>",
                   "--subhead <SUBHEAD>", "--screenshot <SCREENSHOT>", "--chrome", "--no-chrome", "--mpn <MPN>",
                   "--source <SOURCE>", "--source-url <SOURCE_URL>", "--mouser <MOUSER>", "--digikey <DIGIKEY>",
                   "--lcsc <LCSC>", "--supplier <KEY=PART@URL>",
                   "e.g. manufacturer=SPE-M3-12-P@https://supplier.example/... A new part needs at least one",
                   "--trigger <PHRASE>", "A bare \"use <slug>\" does not count", "--json", "-h, --help"});
}

// Every argument of a subcommand, in declaration order: its long name or value name, then its help.
std::vector<std::string> declared(std::string_view sub) {
  // An unknown subcommand name gives an empty list, not an error; the caller has to check the
  // size.
  const cli::args::Command page = page::build_page_command(cli::args::Command("page"));
  std::vector<std::string> out;
  for (const auto& c : page.subcommands)
    if (c.name == sub)
      for (const auto& a : c.args) {
        std::string value = a.value_name.empty() ? std::string() : "<" + std::string(a.value_name) + ">";
        // A positional becomes `<SLUG>`, an option with a value `--type <TYPE>`, and a plain flag
        // `--private`. The leading `<` is what the caller uses to tell positionals from options.
        out.push_back(a.is_positional() ? value : "--" + std::string(a.long_name) + (value.empty() ? "" : " " + value));
        // Pushed even when empty, so that the list stays a run of (name, help) pairs.
        out.emplace_back(a.help);
      }
  return out;
}

// The hand-written lists pin the wording; this test catches an argument that is declared but
// missing from the help, or shown in another place.
TEST_F(PageLine, EveryArgumentShowsInHelpInOrder) {
  for (std::string_view sub : {"create", "visibility", "share", "verify", "thumbnail"}) {
    CliResult r = run({"page", std::string(sub), "--help"});
    EXPECT_EQ(r.status, 0) << r;
    const std::vector<std::string> want = declared(sub);
    // Four entries are two arguments. Without this check a misspelt subcommand would yield no
    // needles, and the ordered search would pass on nothing.
    EXPECT_GE(want.size(), 4U) << sub;
    // Positionals are listed before options, each group in declaration order.
    std::vector<std::string> positionals, options;
    // Steps by two to move each name together with its help into the right group.
    for (std::size_t i = 0; i + 1 < want.size(); i += 2)
      (want[i].starts_with("<") ? positionals : options).insert(
          (want[i].starts_with("<") ? positionals : options).end(), {want[i], want[i + 1]});
    positionals.insert(positionals.end(), options.begin(), options.end());
    // The failure message of the search names only the needle, so the trace adds which subcommand
    // was being checked.
    SCOPED_TRACE(std::string(sub));
    expect_in_order(r.out, positionals);
  }
}

TEST_F(PageLine, VisibilityHelpListsEveryArgumentInOrder) {
  CliResult r = run({"page", "visibility", "--help"});
  EXPECT_EQ(r.status, 0) << r;
  expect_in_order(
      r.out,
      {"Show or set visibility (source / releases axes, or a --preset). To let someone outside Zorv read a private "
       "page, create a share link instead: `zorv-wiki share create <owner>/<slug> --note \"<who it's for>\"`",
       "Usage: zorv-wiki page visibility [OPTIONS] [REFERENCE] [VALUE]", "<REFERENCE>",
       "Page reference: <owner>/<slug>, a bare unambiguous slug, or a pg_ public id (rename-proof; shown as "
       "\"Permanent link\" on the page); omit in batch mode (--batch / --batch-file)",
       "<VALUE>", "public | private (the page itself); REQUIRED in batch mode", "--batch <REFS>",
       "Batch mode: comma-separated page refs (owner/slug), or `-` to read refs from stdin (one per line or "
       "comma-separated). Every ref is manage-checked individually; per-ref failures are reported, the rest still "
       "apply. Only the page axis (public|private) is batchable",
       "--batch-file <PATH>",
       "Batch mode: read refs from a file (one per line; # comments and blank lines ignored; at most 64 MiB). "
       "Combines with --batch",
       "--public-releases", "Make release assets downloadable by anyone", "--private-releases",
       "Restrict release assets to those with page access", "--hide-source", "Hide the page repo files (sealed source)",
       "--show-source", "Make the page repo files visible", "--pkg <PKG>",
       "installable-package visibility: public | private", "--preset <PRESET>",
       "open (alias: public) | licensed | private (alias: preview)", "-h, --help"});
}

TEST_F(PageLine, StarsHelpNamesTheWebAddress) {
  CliResult r = run({"page", "stars", "--help"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_TRUE(r.out.starts_with("List the pages you've starred (web: zorv.wiki/users/<handle>/stars)\n")) << r;
}

TEST_F(PageLine, RefusalsNameTheWay) {
  CliResult typo = run({"page", "verfy", "a/b"});
  EXPECT_EQ(typo.status, 2) << typo;
  EXPECT_EQ(typo.out, "");
  EXPECT_TRUE(typo.err.starts_with("error: unrecognized subcommand 'verfy'\n  tip: a similar subcommand exists: "
                                   "'verify'\n"))
      << typo;

  // The conflict must be found on either side of the subcommand: `--json` is once a global option
  // before `page` and once the last word. Standard output stays empty, so a redirected CSV file
  // receives no error text.
  for (const auto& line : {std::vector<std::string>{"--json", "page", "bom", "a/b", "--csv"},
                           std::vector<std::string>{"page", "bom", "a/b", "--csv", "--json"}}) {
    CliResult r = run(line);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_NE(r.err.find("cannot be used with"), std::string::npos) << r;
  }
}

}  // namespace
}  // namespace zw::test
