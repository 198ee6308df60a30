// The small text helpers of the command layer.
#include <sstream>

#include <gtest/gtest.h>

#include "commands/common/body_checks.h"
#include "commands/page/comment_lines.h"
#include "commands/common/query_string.h"
#include "commands/common/read_errors.h"
#include "commands/common/recent_log.h"
#include "commands/scaffolds/scaffold_refs.h"
#include "support/json_util.h"

namespace zw {
namespace {

// Checks helpers that turn text or JSON held in memory into query strings, lists, hints and error
// messages. No test needs a fixture, a network or a file, so each stands alone and their order
// does not matter. Most of the care goes into the edges: empty against missing values, bytes
// against characters, and malformed entries that have to be skipped or kept in place.
TEST(BuildQueryString, KeepsValuedItemsAndEncodesValues) {
  EXPECT_EQ(build_query_string({}).text(), "");
  // Items without a value vanish, and when none is left the question mark goes too, so the text
  // can be appended to a path as it is.
  EXPECT_EQ(build_query_string({{"a", std::nullopt}, {"b", std::nullopt}}).text(), "");
  // An empty string is a value, unlike nullopt, and stays as "e=".
  EXPECT_EQ(build_query_string({{"q", "two words"}, {"skip", std::nullopt}, {"ref", "feat/x&y=1"}, {"e", ""}}).text(),
            "?q=two%20words&ref=feat%2Fx%26y%3D1&e=");
}

TEST(BuildQueryString, ListEncodesEachElementAndJoinsWithBareCommas) {
  struct Case {
    std::vector<std::string> values;
    std::string query;
  };
  // A comma inside an element becomes %2C, so the bare commas only separate elements and the list
  // can be split again. An empty list still sends the key, and two empty elements leave a single
  // comma.
  const std::vector<Case> cases = {
      {{}, "?ids="},
      {{"a"}, "?ids=a"},
      {{"a,b", "c"}, "?ids=a%2Cb,c"},
      {{"x&y", "k=v", "50%", "two words"}, "?ids=x%26y,k%3Dv,50%25,two%20words"},
      {{"caf\xC3\xA9", "o/w"}, "?ids=caf%C3%A9,o%2Fw"},
      {{"", ""}, "?ids=,"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(build_query_string({QueryItem::list("ids", c.values)}).text(), c.query) << c.query;
  EXPECT_EQ(build_query_string({{"q", "a b"}, QueryItem::list("refs", {"x", "y"}), {"n", std::nullopt}}).text(),
            "?q=a%20b&refs=x,y");
}

TEST(BuildQueryString, PathFormPutsTheCheckedSegmentAsItIs) {
  const Result<PathSegment> page = PathSegment::of_page_ref("owner/caf\xC3\xA9 x", "POST");
  ASSERT_TRUE(page.has_value());
  // The segment was encoded when it was made. Encoding it again would turn %20 into %2520 and the
  // slash into %2F.
  EXPECT_EQ(build_query_string({QueryItem::path_form("confirm", *page)}).text(), "?confirm=owner/caf%C3%A9%20x");
  EXPECT_EQ(build_query_string({{"a", "1"}, QueryItem::path_form("confirm", *page)}).text(),
            "?a=1&confirm=owner/caf%C3%A9%20x");
}

TEST(NonCommentLines, TrimsAndDropsBlankAndCommentLines) {
  // Lines are trimmed before the test for #, so an indented comment is dropped too. A # later in
  // the line, as in b#c, is ordinary text.
  EXPECT_EQ(non_comment_lines("  a  \r\n\n# note\n  #also\nb#c\n\t\n c d"),
            (std::vector<std::string>{"a", "b#c", "c d"}));
  EXPECT_TRUE(non_comment_lines("").empty());
}

TEST(SupportedScaffoldRefs, OnlyEntriesMarkedTrue) {
  Json entries = *json::parse(R"([{"ref":"a","supported":true},{"ref":"b","supported":false},
    {"ref":"c","supported":"true"},{"supported":true},{"ref":5,"supported":true},{"ref":"d"},"x"])");
  // The flag must be the boolean true, so "true" as a string is left out. A supported entry whose
  // ref is missing or not a string still yields an item, as an empty string; callers must expect
  // those.
  EXPECT_EQ(supported_scaffold_refs(entries.get_ref<const Json::array_t&>()),
            (std::vector<std::string>{"a", "", ""}));
}

TEST(ReadingFileError, NamesThePathAndTheCause) {
  EXPECT_EQ(reading_file_error("/tmp/x.json", std::make_error_code(std::errc::no_such_file_or_directory)).text(),
            "reading /tmp/x.json: No such file or directory");
  Error inner("Permission denied");
  EXPECT_EQ(reading_file_error("a/b", inner).text(), "reading a/b: Permission denied");
}

TEST(PrintBodyPosted, PreviewsTheFirst160Characters) {
  const std::string exact(160, 'x');
  Hint h = print_body_posted(exact);
  EXPECT_EQ(h.level, HintLevel::info);
  EXPECT_EQ(h.code, "BODY_POSTED");
  EXPECT_EQ(h.message, "body posted (160 chars): " + exact);
  // Characters, not bytes: 161 two-byte letters get the ellipsis and a 160-letter preview.
  std::string long_body;
  // Each letter takes two bytes, so 161 letters are 322 bytes and the 160-letter preview is the
  // first 320. Cutting at 160 bytes would show only 80 letters.
  for (int i = 0; i < 161; ++i) long_body += "\xC3\xBC";
  h = print_body_posted(long_body);
  EXPECT_EQ(h.message, "body posted (161 chars): " + long_body.substr(0, 320) + "...");
  // The line break becomes a space to keep the hint on one line; the count stays 8 + 1 + 8 = 17.
  EXPECT_EQ(print_body_posted("line one\nline two").message, "body posted (17 chars): line one line two");
}

TEST(RecentLogEntries, KeepsWellFormedLinesYoungerThanTenMinutes) {
  std::istringstream log(
      "1000 kept\n"
      "1000 \n"
      "+999 plus sign\n"
      "-5 negative\n"
      "+ only sign\n"
      " leading space\n"
      "nospace\n"
      "400 too old\n"
      "401 just young enough\n"
      "99999999999999999999 overflow\n"
      "2000 in the future counts as now\n"
      "12a not a number\n"
      "1500 spaces  inside  ");
  // With now at 1000, an entry at 400 is exactly 600 seconds old and dropped, while 401 is 599 old
  // and kept. A later time counts as age 0 but keeps its own stamp. The text starts after the
  // first space and is not trimmed.
  const auto entries = recent_log_entries(log, 1000);
  const std::vector<std::pair<std::uint64_t, std::string>> want{
      {1000, "kept"}, {1000, ""}, {999, "plus sign"}, {401, "just young enough"},
      {2000, "in the future counts as now"}, {1500, "spaces  inside  "}};
  EXPECT_EQ(entries, want);
}

}  // namespace
}  // namespace zw
