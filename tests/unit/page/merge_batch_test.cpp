// The rows of a merge file, the local checks of a batch and the printed result rows.
#include "commands/page/merge_batch.h"

#include <gtest/gtest.h>

#include "support/json_util.h"

namespace zw::page {
namespace {

using Rows = std::vector<MergeRequest>;

// The parse result is dereferenced unchecked, so callers must pass valid JSON.
Json j(std::string_view text) { return *json::parse(text); }

TEST(MergeFileRows, RowsOfEachForm) {
  // Header names are matched without quotes or letter case, and the leftmost match wins: in
  // "keep,old,from" the source is "old", giving o/1 and not f/1. Quotes are stripped but do not
  // hold a cell together, so "a,b",c/d splits into a, b and c/d, and the first two are used.
  // Incomplete rows are kept with empty texts, even for JSON entries that are not objects, so [1,
  // 2] still yields two rows.
  const struct {
    const char* name;
    std::string text;
    Rows rows;
  } cases[] = {
      {"csv Old,Keep", "Old,Keep\nacme/a,acme/b\n", {{"acme/a", "acme/b"}}},
      {"tsv, quoted and mixed-case header", "\"Retired\"\t\"INTO\"\n  x/1 \t \"x/2\"\n", {{"x/1", "x/2"}}},
      {"comments and blanks before the header", "# merges\n\n  \nfrom,into,note\n# skip\na/1,b/1,n\n\n",
       {{"a/1", "b/1"}}},
      {"columns in any order, first match", "keep,old,from\nk/1,o/1,f/1\n", {{"o/1", "k/1"}}},
      {"short line", "from,into\nonly/one\n", {{"only/one", ""}}},
      {"quotes protect no comma", "from,into\n\"a,b\",c/d\n", {{"a", "b"}}},
      {"a header alone", "from,into\n", {}},
      {"nothing but comments", "# none\n", {}},
      {"json list", R"(  [{"from":" a/1 ","into":"b/1"},{"from":7}])", {{"a/1", "b/1"}, {"7", ""}}},
      {"json under merges", R"({"merges":[{"from":"a/1","into":"b/1"}]})", {{"a/1", "b/1"}}},
      {"numbers", "[1, 2]", {{"", ""}, {"", ""}}},
      {"csv after a byte-order mark", "\xEF\xBB\xBF" "old,into\r\na/1,b/1\r\n", {{"a/1", "b/1"}}},
      {"json after a byte-order mark", "\xEF\xBB\xBF" R"([{"from":"a/1","into":"b/1"}])", {{"a/1", "b/1"}}},
  };
  for (const auto& c : cases) {
    auto rows = read_merge_file(c.text);
    // Stops before the dereference below and names the case together with the reader's own error.
    ASSERT_TRUE(rows) << c.name << ": " << rows.error().text();
    EXPECT_EQ(*rows, c.rows) << c.name;
  }
}

TEST(MergeFileRows, Refusals) {
  // A JSON object is accepted for its "merges" list; a lone merge object, or a "merges" that is
  // not a list, gets the same refusal as any other wrong shape.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"page,target\na,b\n", "the CSV header needs a from column and an into column (got: page, target)"},
      // One byte-order mark is skipped; a second one is part of the first cell.
      {"\xEF\xBB\xBF\xEF\xBB\xBF" "from,into\na,b\n",
       "the CSV header needs a from column and an into column (got: \xEF\xBB\xBF" "from, into)"},
      {R"({"from":"a","into":"b"})", R"(expected a JSON list of {"from": "<owner>/<slug>", "into": "<owner>/<slug>"})"},
      {R"({"merges":{"from":"a"}})", R"(expected a JSON list of {"from": "<owner>/<slug>", "into": "<owner>/<slug>"})"},
  };
  for (const auto& c : cases) {
    auto rows = read_merge_file(c.text);
    ASSERT_FALSE(rows) << c.text;
    EXPECT_EQ(rows.error().text(), c.error);
  }
  // A text that opens like JSON is not tried as CSV when it fails to parse. The comparison covers
  // the fixed start of the message and leaves the parser's detail open.
  auto broken = read_merge_file("[{\"from\":");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with("the file looks like JSON but does not parse: ")) << broken.error().text();
}

TEST(MergeChecks, DuplicatesAndRetiredTargets) {
  // The seen set is both input and output: it carries source pages from earlier calls in lower
  // case, and the call adds to it.
  std::set<std::string> seen = {"old/earlier"};
  const std::set<std::string> retired = {"acme/gone"};
  const Rows batch = {{"Acme/A", "https://wiki.example/acme/keep/"},  // sent, into normalized
                      {"acme/a", "acme/keep"},                        // duplicate in another case
                      {"OLD/earlier", "acme/keep"},                   // sent in an earlier call
                      {"acme/b", "ACME/Gone"},                        // target retired earlier
                      {"", ""},                                       // sent: empty texts never duplicate
                      {"", ""},
                      {"acme/b", "acme/keep"}};                       // a refused row did not join the seen set
  // Row 0 is sent and recorded as acme/a, so row 1 is a duplicate despite its different case. Row
  // 3 is refused for its target before its source is recorded, which is why row 6 can still send
  // acme/b.
  CheckedMerges checked = check_merge_rows(batch, seen, retired);
  std::vector<std::string> sent;
  // Each entry carries its position in the batch, so sent and refused rows can be put back into
  // file order.
  for (const auto& [i, merge] : checked.send) sent.push_back(std::to_string(i) + " " + json::compact(merge));
  // The source keeps the letter case it was given in, while the target has been reduced from a
  // full address to acme/keep.
  EXPECT_EQ(sent, (std::vector<std::string>{R"(0 {"from":"Acme/A","into":"acme/keep"})", R"(4 {"from":"","into":""})",
                                            R"(5 {"from":"","into":""})", R"(6 {"from":"acme/b","into":"acme/keep"})"}));
  std::vector<std::string> refused;
  for (const auto& [i, row] : checked.refused) refused.push_back(std::to_string(i) + " " + json::compact(row));
  EXPECT_EQ(refused,
            (std::vector<std::string>{
                R"(1 {"from":"acme/a","into":"acme/keep","ok":false,"code":"BATCH_DUPLICATE","error":"this page is already in the file"})",
                R"(2 {"from":"OLD/earlier","into":"acme/keep","ok":false,"code":"BATCH_DUPLICATE","error":"this page is already in the file"})",
                R"(3 {"from":"acme/b","into":"ACME/Gone","ok":false,"code":"MERGE_TARGET_RETIRED","error":"ACME/Gone is retired earlier in this file","hint":"Merge both into the page you keep."})"}));
  // The two rows with empty sources left nothing behind; otherwise the second would have been
  // refused as a duplicate.
  EXPECT_EQ(seen, (std::set<std::string>{"old/earlier", "acme/a", "acme/b"}));
}

TEST(MergeRows, PrintedLines) {
  // A success line puts the part number before the dependents and joins them with a semicolon.
  EXPECT_EQ(print_merge_result_row(j(R"({"from":"a/1","into":"b/1","ok":true,"mpn":"ABC-1","dependents":2})")),
            "  ok    a/1 -> b/1  (part number ABC-1 listed on the kept page; 2 dependents follow the redirect)");
  EXPECT_EQ(print_merge_result_row(j(R"({"from":"a/1","into":"b/1","ok":true})")), "  ok    a/1 -> b/1  (no dependents)");
  EXPECT_EQ(print_merge_result_row(j(R"({"from":"a/1","into":"b/1","ok":false,"code":"X","error":"no","hint":"h"})")),
            "  FAIL  a/1 -> b/1  X: no (h)");
  // Success needs the JSON value true; the text "true" counts as a failure. Absent fields print as
  // empty texts, which leaves the bare arrow and colon, and without a hint there are no
  // parentheses.
  EXPECT_EQ(print_merge_result_row(j(R"({"ok":"true"})")), "  FAIL   ->   : ");
  // The same strict reading of "ok" applies here, and an entry that is not an object counts as not
  // successful.
  EXPECT_FALSE(any_result_ok({j(R"({"ok":"true"})"), j("3")}));
  // A null entry does not end the search; the success after it is still found.
  EXPECT_TRUE(any_result_ok({j("null"), j(R"({"ok":true})")}));
}

}  // namespace
}  // namespace zw::page
