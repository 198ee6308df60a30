// The text helpers of the discover results.
#include <gtest/gtest.h>

#include "commands/discover/discover_output.h"
#include "support/json_util.h"

namespace zw::discover {
namespace {

// Runs of white space become one space before the length counts, and the dots come on top of the
// limit, so 120 gives 123 characters. The first 12 characters of "alpha beta, gamma" end after the
// comma; the cut drops the space and the comma too. The last case counts characters, not bytes:
// each one takes two bytes in UTF-8.
TEST(DiscoverOutput, ShortenText) {
  EXPECT_EQ(shorten_text("  a \n\t b  ", 10), "a b");
  EXPECT_EQ(shorten_text(std::string(130, 'x'), 120), std::string(120, 'x') + "...");
  EXPECT_EQ(shorten_text("alpha beta, gamma", 12), "alpha beta...");
  EXPECT_EQ(shorten_text("one.;: two", 6), "one...");
  EXPECT_EQ(shorten_text("\u00e9\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9...");
}

TEST(DiscoverOutput, AnInstallLineQuotesAnOddLabel) {
  const Json rows = json::parse(R"([{"owner":"a","slug":"x;rm -rf ~"}])").value();
  EXPECT_EQ(print_discover_results(rows, nullptr, 5)[1], "   zorv-wiki pkg install 'a/x;rm -rf ~'");
}

TEST(DiscoverOutput, ScoringNeedsOwnerAndSlugAndBlurbFallsBack) {
  const Json rows = json::parse(R"([{"owner":"a","slug":"s","discovery_pitch":"  ","brief":"Brief"},
                                    {"owner":"b","slug":"s","brief":" ","deprecated":"  moved to b/t  "}])")
                        .value();
  // The first score has the slug of row 1 but another owner, so that row shows none.
  const Json scoring = json::parse(R"([{"owner":"x","slug":"s","score":9},{"owner":"b","slug":"s","score":12.5}])").value();
  // The second row has a blank brief and is deprecated, so it gets neither a blurb nor an install
  // line.
  EXPECT_EQ(print_discover_results(rows, &scoring, 5),
            (std::vector<std::string>{"1. a/s  [page]", "   Brief", "   zorv-wiki pkg install a/s",
                                      "2. b/s  [page]  score 12.5  (deprecated: moved to b/t)"}));
}

}  // namespace
}  // namespace zw::discover
