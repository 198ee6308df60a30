// The conflict report of a rebase and of a pull-request merge.
#include <gtest/gtest.h>

#include "commands/common/merge_conflicts.h"
#include "support/json_util.h"

namespace zw {
namespace {

// Feeds JSON replies to the conflict report and checks the hints it returns. The report's own
// error hint comes first and any hints the server sent follow. The code passed in picks the
// wording for a rebase or a merge. The parse result is dereferenced unchecked, so the text must be
// valid JSON.
Json reply(std::string_view text) { return *json::parse(text); }

TEST(MergeConflicts, RebaseNamesTheTextPathsAndKeepsTheServerHints) {
  // The 3 is not a string, so it is missing from both the message and the data, while the order of
  // the other two is kept.
  Hints h = report_merge_conflicts(
      reply(R"({"conflicts":["a.md",3,"b.md"],"hints":[{"level":"warn","code":"X","message":"m"}]})"),
      "REBASE_CONFLICT", "widget", "feat/x");
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].level, HintLevel::error);
  EXPECT_EQ(h[0].code, "REBASE_CONFLICT");
  EXPECT_EQ(h[0].message, "rebase of 'feat/x' hit conflicts in: a.md, b.md");
  EXPECT_EQ(h[0].action,
            "read each path at both refs (`zorv-wiki repo show widget <path> --ref feat/x` and `--ref <default>`); "
            "then either push a version of the path to 'feat/x' whose conflicting hunk MATCHES the default's and "
            "merge (skip the rebase), or `zorv-wiki branch delete widget feat/x` and recreate it off the current "
            "default with the change redone");
  EXPECT_FALSE(h[0].cmd);
  ASSERT_TRUE(h[0].data);
  EXPECT_EQ(h[0].data->dump(), R"({"conflicts":["a.md","b.md"]})");
  EXPECT_EQ(h[1].code, "X");
}

TEST(MergeConflicts, AnyOtherCodeWordsAMergeAndNoPathsMeansNoData) {
  // Key absent, not an array, no strings in the array, body not an object: each must still give
  // one usable hint, without data.
  for (const char* body : {R"({})", R"({"conflicts":"a.md"})", R"({"conflicts":[1,null]})", R"([1])"}) {
    Hints h = report_merge_conflicts(reply(body), "MERGE_CONFLICT", "pg_1", "b");
    ASSERT_EQ(h.size(), 1u) << body;
    EXPECT_EQ(h[0].code, "MERGE_CONFLICT");
    EXPECT_EQ(h[0].message, "merge of 'b' hit conflicts in: (paths not reported); the PR stays open") << body;
    EXPECT_FALSE(h[0].data) << body;
    EXPECT_NE(h[0].action->find("then merge again; or `zorv-wiki branch delete pg_1 b`, recreate it off the current "
                                "default, redo the change, and open a fresh PR. A rebase re-replays the original "
                                "commit and hits the same conflict"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace zw
