// The text rows of registry and in-page search replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/search/search_output.h"
#include "support/json_util.h"

namespace zw::search {
namespace {

using Lines = std::vector<std::string>;

// Unwraps the parsed reply; the literals passed in must be valid JSON.
Json j(std::string_view text) { return json::parse(text).value(); }

// Pads to a column with spaces and leaves longer text uncut. It counts bytes, so give it ASCII
// text when the columns must line up.
std::string col(std::string_view text, std::size_t width = 34) {
  std::string s(text);
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}
const std::string kEmpty(34, ' ');

TEST(SearchOutput, HeaderVariants) {
  // Non-text filters, such as the 3, are dropped, and the ranking keys are joined in the order
  // received.
  EXPECT_EQ(print_search_results(j(R"({"query":{"text":"scope probe","filters":["tag:usb",3]},"count":20,
      "total":143,"has_more":true,"ranked_by":["text","installs"],"results":[]})")),
            (Lines{"search: scope probe  filters: [tag:usb]  (20 of 143, more; ranked by text > installs)",
                   "  no matches"}));
  // A missing total falls back to the count, so the header reads 20 of 20 even though more results
  // exist.
  EXPECT_EQ(print_search_results(j(R"({"count":20,"has_more":true})"))[0], "search:  (20 of 20, more)");
  // A negative count becomes 0 and a total given as text is ignored. Results that are not an
  // array, or a reply that is not an object, read as no matches rather than an error.
  EXPECT_EQ(print_search_results(j(R"({"count":-3,"total":"9","results":"x"})")),
            (Lines{"search:  (0 of 0)", "  no matches"}));
  EXPECT_EQ(print_search_results(j("[1,2]")), (Lines{"search:  (0 of 0)", "  no matches"}));
}

TEST(SearchOutput, RowsOfEveryTier) {
  // Longer than the 40-character title column, so the row must cut it to 40 and add three dots.
  const std::string title60(60, 't');
  // The tier picks the layout. A file match lists its files under the ref and shows neither title
  // nor component; without files it falls back to the ordinary row with the tier's name at the
  // end. A document match prints the first non-blank snippet line, or an indented blank line when
  // there is none. The component line appears when at least one of its fields has text, so the
  // empty mpn of "odd" adds no line.
  const Json reply = j(R"({"count":7,"results":[
    {"owner":"lab","slug":"probe","title":")" + title60 + R"(","type":"hardware","match":{"tier":"listing",
      "installs_and_downloads_30d":12},
      "component":{"zorv_number":"Z-1","mpn":"M1","manufacturer":"Acme","package":"0603"}},
    {"owner":"lab","slug":"deck","title":"Deck","type":"app","match":{"tier":"file","more_files":1,
      "files":[{"path":"a/slide-3.png","url":"u1"},{"path":"b.pdf","url":"u2"}]},"component":{"mpn":"X"}},
    {"owner":"lab","slug":"empty","title":"","type":"app","match":{"tier":"file"}},
    {"owner":"lab","slug":"doc","match":{"tier":"document","file":"README.md","heading":"Setup","more_sections":2,
      "snippet":"\n  \r\nfirst real line\nsecond"}},
    {"owner":"lab","slug":"doc2","match":{"tier":"document","file":"a.md","heading":"H","more_sections":1}},
    {"owner":"lab","slug":"new","title":"\n\n  New name  ","type":"hardware","match":{"tier":"merged_alias",
      "merged_from":"old","mpn":"M9"},"component":{"manufacturer":"Acme"}},
    {"owner":"lab","slug":"odd","title":"Odd","type":"skill","match":{"tier":"fuzzy"},"component":{"mpn":""}},
    {"slug":"bare","title":5}
  ]})");
  // Wrong or missing fields still leave a row in the last entry: no owner gives /bare, the numeric
  // title a blank column, and no type an empty pair of brackets. "section" and "file" are singular
  // for one more and plural for two.
  const Lines expected = {
      "search:  (7 of 7)",
      "  " + col("lab/probe") + " " + std::string(40, 't') + "... [hardware]  12 installs+downloads/30d",
      "      ZPN Z-1  M1  Acme  0603",
      "  " + col("lab/deck") + " a/slide-3.png",
      "  " + kEmpty + "   u1",
      "  " + kEmpty + " b.pdf",
      "  " + kEmpty + "   u2",
      "  " + kEmpty + " (+1 more file)",
      "  " + col("lab/empty") + " " + std::string(40, ' ') + " [app]  file",
      "  " + col("lab/doc") + " README.md > Setup  (+2 more sections)",
      "      first real line",
      "      ",
      "  " + col("lab/doc2") + " a.md > H  (+1 more section)",
      "      ",
      "  " + col("lab/new") + " " + col("New name", 40) + " [hardware]  (was old, M9)",
      "      Acme",
      "  " + col("lab/odd") + " " + col("Odd", 40) + " [skill]  fuzzy",
      "  " + col("/bare") + " " + std::string(40, ' ') + " []",
  };
  EXPECT_EQ(print_search_results(reply), expected);
}

TEST(SearchOutput, FirstLineCellCountsCharacters) {
  // Each é is two bytes in UTF-8. Four of them exceed a limit of 3 characters and are cut between
  // characters, never inside one; text of exactly 3 gets no dots.
  EXPECT_EQ(first_line_cell("\u00e9\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9...");
  EXPECT_EQ(first_line_cell("abc", 3), "abc");
  EXPECT_EQ(first_line_cell(" \n\t\r\n", 3), "");
  // U+3000 is a wide space outside ASCII, and it is trimmed at both ends like an ordinary one.
  EXPECT_EQ(first_line_cell("\u3000x\u3000\r\ny", 10), "x");
}

TEST(SearchOutput, InPageRowsWithAndWithoutScope) {
  // The scope holds one page, so neither the scope note nor a page prefix is printed, although
  // this row's page differs from the page searched.
  EXPECT_EQ(print_in_page_search(j(R"({"page":"lab/board","count":1,"scope":["lab/board"],"results":[
      {"path":"docs/cal.md","anchor":"steps","heading":"Steps","snippet":"Zero the probe","url":"u",
       "page":"lab/child","more_in_file":3}]})")),
            (Lines{"lab/board: 1 section", "  docs/cal.md#steps   Steps   Zero the probe  (+3 more in file)", "      u"}));
  // With two pages in scope, rows from a page other than the one searched carry its name in
  // brackets. A row without a URL keeps its second line, holding just the indent.
  EXPECT_EQ(print_in_page_search(j(R"({"page":"lab/board","count":2,"scope":["lab/board","lab/child"],"results":[
      {"path":"a.md","heading":"A","page":"lab/child"},{"path":"b.md","heading":"B","page":"lab/board"}]})")),
            (Lines{"lab/board: 2 sections  (scope: lab/board, lab/child)", "  [lab/child] a.md   A", "      ",
                   "  b.md   B", "      "}));
  EXPECT_EQ(print_in_page_search(j(R"({"page":"p","count":0})")), (Lines{"p: 0 sections", "  no matching section"}));
}

TEST(SearchOutput, CollectStringFieldsKeepsKeyOrder) {
  const std::string_view keys[] = {"b", "a", "c", "d"};
  const Json object = j(R"({"a":"1","b":"2","c":"","d":4})");
  // The order follows the key list, not the object: b is asked for first, so "2" leads. The empty
  // and the numeric value are skipped. The results are string_views that own no text, so the
  // object is kept in a named local while they are compared.
  EXPECT_EQ(collect_string_fields(keys, object), (std::vector<std::string_view>{"2", "1"}));
  EXPECT_TRUE(collect_string_fields(keys, j("[]")).empty());
}

}  // namespace
}  // namespace zw::search
