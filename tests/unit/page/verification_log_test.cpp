// The verification log's lines, the default pins and the short commit.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include "commands/page/verification_log.h"
#include "support/json_util.h"

namespace zw::page {
namespace {

using Lines = std::vector<std::string>;

TEST(VerificationLog, NoLogGivesTheNoRecordsLine) {
  // Anything other than a JSON object counts as no log. The null pointer checked after the loop is
  // a separate case: there the caller has no value at all.
  for (const char* v : {"null", "\"x\"", "[]"}) {
    const Json value = Json::parse(v);
    EXPECT_EQ(print_verification_log(&value, "acme/r1"), Lines{"acme/r1: no verification records yet"}) << v;
  }
  EXPECT_EQ(print_verification_log(nullptr, "r1"), Lines{"r1: no verification records yet"});
}

TEST(VerificationLog, HeaderToneScopesAndLatest) {
  // Scopes that are not text are skipped, so the 3 vanishes, and an empty list drops the whole
  // part. Counts must be whole and not negative: 1.5 and -1 both print as 0. A tone that is not
  // text reads as "nothing verified yet".
  const struct {
    const char* log;
    const char* header;
  } cases[] = {
      {R"({"tone": "stale", "verified_count": 2, "open": 1})",
       "p: STALE: a pinned file changed or is gone since it was verified; 2 verification(s), 1 open"},
      {R"({"tone": "stale", "verified_count": 2, "open": 1, "scopes": ["footprint", 3, "pinout"]})",
       "p: STALE: a pinned file changed or is gone since it was verified; 2 verification(s), 1 open; scopes "
       "footprint, pinout"},
      {R"({"tone": "ok", "verified_count": 1.5, "open": -1, "scopes": [], "latest_date": "2026-01-02"})",
       "p: verified, the pinned files still match; 0 verification(s), 0 open; latest 2026-01-02"},
      {R"({"tone": 1})", "p: nothing verified yet; 0 verification(s), 0 open"},
  };
  for (const auto& c : cases) {
    const Json log = Json::parse(c.log);
    EXPECT_EQ(print_verification_log(&log, "p"), Lines{c.header}) << c.log;
  }
}

TEST(VerificationLog, RecordsWithRetiredChecksAndFiles) {
  Json checks = Json::array();
  // Eleven checks are three more than a record prints, and the one failure at i = 2 shows that
  // each line takes its own result.
  for (int i = 1; i <= 11; ++i) checks.push_back({{"result", i == 2 ? "fail" : "pass"}, {"text", fmt::format("c{}", i)}});
  Json log = Json::parse(R"({"tone": "ok", "verified_count": 2, "open": 0, "entries": [
    {"index": 1, "date": "2026-01-01", "status": "superseded-long", "title": "footprint", "by": {"name": "Ann",
     "handle": ""}, "retired": {"date": "2026-02-01", "name": "Bob"}, "state": "stale",
     "files": [{"path": "a.kicad_mod", "state": "changed"}, {"path": "b.step"}]},
    {"date": "2026-03-01", "status": "verified", "title": "pinout", "by": {"name": "Cy", "handle": "cy"},
     "retired": {"date": "d", "name": "n", "note": "fixed"}}
  ]})");
  log["entries"][1]["checks"] = checks;
  // The status is padded to ten characters but never cut, so "superseded-long" pushes the title
  // along. An empty handle drops its brackets, a missing index prints as #0, and a file without a
  // state leaves a trailing blank. Of the eleven checks eight are shown and the last line counts
  // the other three.
  EXPECT_EQ(print_verification_log(&log, "acme/r1"),
            (Lines{
                "acme/r1: verified, the pinned files still match; 2 verification(s), 0 open",
                "#1 2026-01-01 superseded-long footprint  by Ann  [stale]",
                "   retired 2026-02-01 by Bob",
                "   files: a.kicad_mod changed, b.step ",
                "#0 2026-03-01 verified   pinout  by Cy (cy)",
                "   retired d by n: fixed",
                "   pass c1",
                "   fail c2",
                "   pass c3",
                "   pass c4",
                "   pass c5",
                "   pass c6",
                "   pass c7",
                "   pass c8",
                "   (3 more checks; --json for all)",
            }));
  log["entries"] = Json::parse(R"([{"index": 4, "status": "ok", "checks": []}])");
  // Exactly eight checks is the edge case: all are printed and no "more checks" line follows.
  log["entries"][0]["checks"] = Json(std::vector<Json>(checks.begin(), checks.begin() + 8));
  const Lines lines = print_verification_log(&log, "p");
  // One header, one record line and eight checks make ten.
  ASSERT_EQ(lines.size(), 10u);
  // The missing date, title and author each leave their blanks behind. "ok" is padded by eight,
  // then one blank and the two before "by" make eleven.
  EXPECT_EQ(lines[1], "#4  ok           by ");
  EXPECT_EQ(lines.back(), "   pass c8");
}

TEST(VerificationLog, DefaultPinsAndCommitText) {
  const Json files = Json::parse(
      R"([{"path": "a", "pin": true}, {"path": "b", "pin": false}, {"path": 3, "pin": true}, {"pin": true},
          {"path": "c", "pin": "true"}, {"path": "d", "pin": true}])");
  // Only a boolean true together with a text path counts; the string "true", the numeric path and
  // the missing path are passed over.
  EXPECT_EQ(default_pin_paths(&files), (Lines{"a", "d"}));
  EXPECT_EQ(default_pin_paths(nullptr), Lines{});

  // The commit is cut to seven characters and a shorter one is kept whole. Empty text stays empty,
  // while a number or a missing commit gives "?".
  EXPECT_EQ(commit_text(Json::parse(R"({"commit": "0123456789abcdef"})")), "0123456");
  EXPECT_EQ(commit_text(Json::parse(R"({"commit": "ab"})")), "ab");
  EXPECT_EQ(commit_text(Json::parse(R"({"commit": ""})")), "");
  EXPECT_EQ(commit_text(Json::parse(R"({"commit": 12})")), "?");
  EXPECT_EQ(commit_text(Json::parse(R"({})")), "?");
}

}  // namespace
}  // namespace zw::page
