// The `search` grammar through the real parser, and the paths built from its record.
#include <gtest/gtest.h>

#include <array>
#include <span>

#include "commands/discover/discover_list_command.h"
#include "commands/search/search_run.h"
#include "support/cli_parse.h"

namespace zw::cli::test {
namespace {

using search::SearchArgs;

// Puts the subcommand in front, so the cases list just what follows `search`.
Words line(const Words& words) {
  Words w{"search"};
  w.insert(w.end(), words.begin(), words.end());
  return w;
}

// Runs the real parser and takes the record out of the parsed command; use it for lines that must
// be accepted, and refused() for the others.
SearchArgs args_of(const Words& words) { return as<Search>(parsed(line(words))).args; }

TEST(SearchGrammar, AcceptedLinesYieldTheirRecords) {
  SearchArgs all_filters;
  // The line below places "connector" after --type app. Free words are gathered from between the
  // options and keep their order.
  all_filters.words = {"usb", "c", "connector"};
  all_filters.type_filter = "app";
  all_filters.limit = 7;
  all_filters.sort = "newest";
  all_filters.owner = "o";
  all_filters.org = "g";
  all_filters.author = "me";
  all_filters.tag = "a,b";
  all_filters.category = "c";
  all_filters.has = "3d";
  all_filters.path = "docs";
  all_filters.in_docs = true;

  SearchArgs in_page;
  in_page.words = {"x"};
  in_page.in_page = "zorv/board";
  in_page.family = true;
  // Zero is a value the parser accepts and keeps, not a sign that the option was absent.
  in_page.per_file = 0;
  in_page.limit = 5;
  // --author may stand beside --in, unlike --owner, which the next test shows being refused.
  in_page.author = "me";

  SearchArgs files;
  files.words = {"slide-3"};
  files.in_files = true;
  files.server = true;
  files.parts = true;
  files.private_ = true;
  // The largest 32-bit unsigned value; one more is refused in the next test, so the limit must not
  // wrap around.
  files.limit = 4294967295u;

  SearchArgs dashed;
  // After a bare "--" even text that looks like an option is a search word.
  dashed.words = {"--owner", "-x"};

  SearchArgs one_word;
  // An argument with a space inside stays one word; the parser does not split it.
  one_word.words = {"usb c"};

  const std::pair<Words, SearchArgs> cases[] = {
      {{}, SearchArgs{}},
      {{"usb", "c", "--type", "app", "connector", "--limit", "+7", "--sort", "newest", "--owner", "o", "--org", "g",
        "--author", "me", "--tag", "a,b", "--category", "c", "--has", "3d", "--path", "docs", "--in-docs"},
       all_filters},
      {{"--in", "zorv/board", "x", "--family", "--per-file", "0", "--limit", "5", "--author", "me"}, in_page},
      {{"--in-files", "slide-3", "--server", "--parts", "--private", "--limit", "4294967295"}, files},
      {{"--", "--owner", "-x"}, dashed},
      {{"usb c"}, one_word},
  };
  // Whole records are compared, so an option that also sets a field it should leave alone fails
  // its case.
  for (const auto& [words, record] : cases) EXPECT_EQ(args_of(words), record) << show(words);
  // The parser checks form, not meaning: a limit of 0 and an unknown type both pass through
  // unchanged.
  EXPECT_EQ(args_of({"--limit", "0"}).limit, 0u);
  EXPECT_EQ(args_of({"--type", "gizmo"}).type_filter, "gizmo");
}

TEST(SearchGrammar, RefusedLinesEndWithStatusTwo) {
  struct Refusal {
    Words words;
    std::string first;  // a part of the first error line
  };
  // Conflicts are tried in both orders because the error must not depend on which option comes
  // first. The five "required arguments" rows give options that need a companion: the accepted
  // lines above use --family and --per-file with --in, and --server, --parts and --private with
  // --in-files.
  const Refusal cases[] = {
      {{"--in", "zorv/board", "--owner", "zorv"}, "'--owner <OWNER>' cannot be used with '--in <OWNER/SLUG>'"},
      {{"--owner", "zorv", "--in", "zorv/board"}, "cannot be used with"},
      {{"--in", "zorv/board", "--sort", "installs"}, "cannot be used with"},
      {{"--in", "zorv/board", "--in-files"}, "cannot be used with"},
      {{"--in-files", "--in", "zorv/board"}, "cannot be used with"},
      {{"--in-files", "--in-docs"}, "cannot be used with"},
      {{"--path", "docs", "--in-files"}, "cannot be used with"},
      {{"--family"}, "the following required arguments were not provided"},
      {{"--per-file", "3"}, "the following required arguments were not provided"},
      {{"--server"}, "the following required arguments were not provided"},
      {{"--parts"}, "the following required arguments were not provided"},
      {{"--private"}, "the following required arguments were not provided"},
      {{"--limit", "-1"}, "--limit <LIMIT>"},
      {{"--limit", "ten"}, "invalid value 'ten' for '--limit <LIMIT>'"},
      {{"--limit", "4294967296"}, "invalid value '4294967296' for '--limit <LIMIT>'"},
      {{"--in", "a/b", "x", "--per-file", "-1"}, "--per-file <N>"},
      {{"--owner", "a", "--owner", "b"}, "cannot be used multiple times"},
      {{"-x"}, "unexpected argument '-x' found"},
  };
  for (const Refusal& c : cases) {
    args::Exit e = refused(line(c.words));
    EXPECT_EQ(e.status, 2) << show(c.words);
    // Just a fragment of the first line is compared, so usage text below it can change freely; the
    // full text is printed when the match fails.
    EXPECT_NE(first_line(e.text).find(c.first), std::string::npos) << show(c.words) << "\n" << e.text;
  }
}

SearchArgs with_words(Words words) {
  SearchArgs a;
  a.words = std::move(words);
  return a;
}

// Covers the two forms a filter can take. With free words present, owner, org, tag and sort become
// query parameters of their own; without words, filters are written into q as key:value terms.
TEST(SearchPaths, RegistryPathFromWordsFiltersAndSort) {
  SearchArgs worded = with_words({"resistor"});
  worded.owner = "lab";
  worded.tag = "smd,0603";
  // Copied before the words are cleared, so both cases carry the same filters: the worded one
  // sends tag=smd,0603 as one parameter, the bare one splits it at the comma into two tag: terms.
  SearchArgs bare = worded;
  bare.words.clear();

  // The flag adds in:docs to q unless that word is already there. The comparison is
  // case-sensitive, so IN:DOCS is not recognised and the term is added after it.
  SearchArgs docs_twice = with_words({"luma", "in:docs"});
  docs_twice.in_docs = true;
  SearchArgs upper_docs = with_words({"IN:DOCS"});
  upper_docs.in_docs = true;
  SearchArgs docs_alone;
  docs_alone.in_docs = true;
  // Words are trimmed before joining, and with both flags in:docs comes before in:files.
  SearchArgs both_terms = with_words({"  x  "});
  both_terms.in_docs = true;
  both_terms.in_files = true;

  SearchArgs tag_words = with_words({"q"});
  tag_words.tag = "a,b";
  SearchArgs tag_bare;
  // Splitting trims the pieces and drops blank ones, so " a, ,b " gives two terms and no empty
  // tag:.
  tag_bare.tag = " a, ,b ";
  SearchArgs chip;
  // The space in a type becomes a hyphen, ic-chip, because a space inside q would end the term.
  // The empty "has" adds nothing.
  chip.type_filter = "ic chip";
  chip.has = "";
  SearchArgs blank;
  // Values of nothing but spaces count as unset, so neither owner nor sort reaches the path; a
  // real sort value is trimmed.
  blank.owner = "  ";
  blank.words = {"w"};
  blank.sort = " ";
  SearchArgs sorted = with_words({"w"});
  sorted.sort = " installs ";
  SearchArgs files_org = with_words({"slide"});
  files_org.in_files = true;
  files_org.org = "lab";

  const std::pair<SearchArgs, std::string> cases[] = {
      {worded, "/api/search?q=resistor&owner=lab&tag=smd%2C0603"},
      {bare, "/api/search?q=owner%3Alab%20tag%3Asmd%20tag%3A0603"},
      {docs_twice, "/api/search?q=luma%20in%3Adocs"},
      {upper_docs, "/api/search?q=IN%3ADOCS%20in%3Adocs"},
      {docs_alone, "/api/search?q=in%3Adocs"},
      {both_terms, "/api/search?q=x%20in%3Adocs%20in%3Afiles"},
      {tag_words, "/api/search?q=q&tag=a%2Cb"},
      {tag_bare, "/api/search?q=tag%3Aa%20tag%3Ab"},
      {chip, "/api/search?q=type%3Aic-chip"},
      {blank, "/api/search?q=w"},
      {sorted, "/api/search?q=w&sort=installs"},
      {files_org, "/api/search?q=slide%20in%3Afiles&org=lab"},
  };
  for (const auto& [a, path] : cases) {
    auto built = search::build_search_query(a);
    ASSERT_TRUE(built) << path << ": " << built.error().text();
    // build_query_string supplies the question mark and the encoding, which is why the expected
    // paths show %3A for a colon and %20 for a space.
    EXPECT_EQ("/api/search" + build_query_string(*built).text(), path);
  }

  // With neither words nor filters the builder returns an error instead of an empty query.
  auto nothing = search::build_search_query(SearchArgs{});
  ASSERT_FALSE(nothing);
  EXPECT_TRUE(nothing.error().text().starts_with("nothing to search for: give words, key:value filters"));
}

TEST(SearchPaths, InPagePathAndItsRefusals) {
  SearchArgs a = with_words({"calibration"});
  // The page is trimmed before it is split. The limit of 0 set below is still sent, so zero does
  // not mean unset here either.
  a.in_page = " lab/board ";
  a.family = true;
  a.per_file = 2;
  a.limit = 0;
  EXPECT_EQ(search::build_in_page_search_path(a).value().text(),
            "/api/pages/lab/board/search?q=calibration&family=1&per_file=2&limit=0");

  // The first three lack an owner or a slug and are quoted back in the message. "a/.." has both
  // halves and so passes that check, but is refused as a path segment, because ".." would point
  // the request at another path.
  const std::pair<std::string, std::string> refusals[] = {
      {"board", "--in takes an owner-qualified page, <owner>/<slug> (got board)"},
      {"/board", "--in takes an owner-qualified page, <owner>/<slug> (got /board)"},
      {"lab/", "--in takes an owner-qualified page, <owner>/<slug> (got lab/)"},
      {"a/..", "refused: '..' cannot stand as a path segment. Nothing was sent."},
  };
  // The record is reused with just the page replaced; its words stay set, so the refusal comes
  // from the page and not from missing words.
  for (const auto& [page, text] : refusals) {
    a.in_page = page;
    auto built = search::build_in_page_search_path(a);
    ASSERT_FALSE(built) << page;
    EXPECT_EQ(built.error().text(), text);
  }
  // A valid page without words is refused as well, and the example in the message uses the page
  // that was given.
  SearchArgs no_words;
  no_words.in_page = "lab/board";
  EXPECT_EQ(search::build_in_page_search_path(no_words).error().text(),
            "--in needs the words to find in lab/board's documents, e.g. `zorv-wiki search --in lab/board "
            "\"calibration\"`");
}

TEST(SearchPaths, DiscoverListLineFromQueryTokensAndFilters) {
  // Filters are key and optional value. The unset owner and the blank org must add no option.
  const std::array<ListFilter, 4> app = {{{"type", "app"}, {"owner", std::nullopt}, {"org", " "}, {"author", "x"}}};
  const std::array<ListFilter, 2> owner = {{{"owner", "other"}, {"type", std::nullopt}}};
  const std::array<ListFilter, 0> none{};
  // first(1) passes just type=app. From the query the owner token is used with its "@" removed,
  // while the tag token adds nothing to the command.
  EXPECT_EQ(discover_list_command_for_filters("tag:kicad owner:@lab", std::span(app).first(1)),
            "zorv-wiki discover list --owner lab --type app --limit 500");
  // Keys are compared without regard to case, though the value Board keeps its own, and repeated
  // "@" signs are stripped. Tokens lacking a key or a value are ignored. The owner found in the
  // query wins over the filter's "other", so --owner appears once.
  EXPECT_EQ(discover_list_command_for_filters("Owner:@@lab owner: :x KIND:Board", owner),
            "zorv-wiki discover list --owner lab --kind Board --limit 500");
  // Without query tokens the filters keep their order; plain words, as in the next check, add
  // nothing, and the limit of 500 is still appended.
  EXPECT_EQ(discover_list_command_for_filters("", app), "zorv-wiki discover list --type app --author x --limit 500");
  EXPECT_EQ(discover_list_command_for_filters("plain words", none), "zorv-wiki discover list --limit 500");
}

}  // namespace
}  // namespace zw::cli::test
