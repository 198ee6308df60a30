// `page merge --file` as the real binary against the fake wiki: the calls of 100 merges, the rows
// refused locally and by the wiki, the printed lines and summary, the stop on a failed call, and
// the files refused before anything is sent.
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

// Feeds merge lists to the real program as CSV, TSV or JSON, from a file or standard input, and
// checks both what reaches the batch endpoint and what is printed. The fake route installed in
// SetUp answers each call row by row, so one test can mix merges that succeed, are refused, or get
// no answer. It also counts calls over the whole test, and a test that runs the program more than
// once must add up the earlier calls before it sets `fail_call`. write() places a list where
// merge() runs the program, and bodies() returns the calls as sent.
constexpr const char* kBatch = "/api/pages/batch/merge";

// `work` has to follow `home`, whose path it is built from. The route handler reads `fail` and
// `fail_call` through `this` on each call, so a test may change them between runs.
class MergeFile : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;
  std::filesystem::path work = home.path() / "work";
  int fail_call = 0;  // the call (from 1) answered with `fail`; 0 for none
  Reply fail = Reply::json(500, R"({"error":"boom"})");

  void SetUp() override {
    std::filesystem::create_directories(work);
    // Every merge goes through but one into "x/refuse"; a `from` of "short/..." gets no result.
    wiki.route("POST", kBatch, [this, calls = std::make_shared<int>(0)](const Request& r) {
      // Incremented before the comparison, so the first call is 1 and a `fail_call` of 0 matches
      // none. The count sits behind a shared pointer because a lambda that is not mutable cannot
      // change its own captures.
      if (++*calls == fail_call) return fail;
      Json body = *json::parse(r.body);
      Json results = Json::array();
      for (const Json& m : body["merges"]) {
        const std::string from = m["from"].get<std::string>();
        // Ends the whole answer, not just this row: any merge after a "short/..." one would go
        // without a result too, so such a row belongs last.
        if (from.starts_with("short/")) break;
        Json row = {{"from", from}, {"into", m["into"]}, {"ok", m["into"] != "x/refuse"}};
        if (m["into"] == "x/refuse") {
          row["code"] = "MERGE_REFUSED";
          row["error"] = "not yours";
        } else {
          row["dependents"] = 1;
        }
        results.push_back(row);
      }
      // Refused rows still come back under HTTP 200; a refusal is told by its row's `ok`, and only
      // `fail` breaks a call.
      return Reply::json(200, json::compact(Json{{"results", results}}));
    });
  }
  void write(const std::string& name, const std::string& text) const { std::ofstream(work / name) << text; }
  // JSON output is switched on through the environment, so the words stay the same in both modes.
  // `input` is for `--file -`; without it no standard input is set.
  CliResult merge(std::vector<std::string> words, bool json = false, std::optional<std::string> input = {}) const {
    words.insert(words.begin(), {"page", "merge"});
    CliRun run(home);
    run.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e").cwd(work);
    if (json) run.env("ZORV_WIKI_JSON", "1");
    if (input) run.stdin_bytes(*input);
    return run.run(words);
  }
  std::vector<Json> bodies() const {
    std::vector<Json> out;
    for (const Request& r : wiki.requests_to("POST", kBatch)) out.push_back(*json::parse(r.body));
    return out;
  }
};

TEST_F(MergeFile, TwoHundredFiftyRowsGoInThreeCalls) {
  // The comment line before the header is skipped, and the headings Old and Keep are accepted for
  // from and into.
  std::string csv = "# retire the copies\nOld,Keep\n";
  for (int i = 0; i < 250; ++i) {
    // Rows 150 and 160 name pages of rows 3 and 7 in upper case. Both are caught, so the check
    // ignores case and remembers rows that went out in an earlier call.
    if (i == 150) csv += "dup/150,DUP/3\n";                           // retired by the first call
    else if (i == 160) csv += "DUP/7,acme/keep\n";                    // sent in the first call
    else if (i == 170) csv += fmt::format("dup/170,{}\n", wiki.url("/acme/keep/"));  // an address
    else csv += fmt::format("dup/{},acme/keep\n", i);
  }
  write("m.csv", csv);
  CliResult r = merge({"--file", "m.csv"});
  ASSERT_EQ(r.status, 0) << r;
  const std::vector<Json> sent = bodies();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["merges"].size(), 100u);
  // Calls are cut by file rows, 100 + 100 + 50, and refused rows are then left out. The gap is not
  // filled from the next hundred.
  EXPECT_EQ(sent[1]["merges"].size(), 98u);  // two refused locally
  EXPECT_EQ(sent[2]["merges"].size(), 50u);
  EXPECT_FALSE(sent[0].contains("dry_run"));
  // Row 170 sits at index 68: rows 100 to 149 take 0 to 49, rows 151 to 159 take 50 to 58, and
  // rows 161 to 170 take 59 to 68. Its address was reduced to owner/slug before sending.
  EXPECT_EQ(json::compact(sent[1]["merges"][68]), R"({"from":"dup/170","into":"acme/keep"})");
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(r.out.substr(at, end - at));
  // One line for each row and the summary. Lines keep the file's order, local refusals included,
  // so line i belongs to row i.
  ASSERT_EQ(lines.size(), 251u);
  EXPECT_EQ(lines[0], "  ok    dup/0 -> acme/keep  (1 dependent follows the redirect)");
  EXPECT_EQ(lines[150], "  FAIL  dup/150 -> DUP/3  MERGE_TARGET_RETIRED: DUP/3 is retired earlier in this file "
                        "(Merge both into the page you keep.)");
  EXPECT_EQ(lines[160], "  FAIL  DUP/7 -> acme/keep  BATCH_DUPLICATE: this page is already in the file");
  EXPECT_EQ(lines[250], "merged 248 of 250, 2 refused");
  EXPECT_NE(r.err.find("hint [PAGES_MERGED]: 248 page(s) retired into the pages kept"), std::string::npos) << r;
}

TEST_F(MergeFile, DryRunAndMissingResults) {
  // An object with a `merges` list is accepted as well as a bare list.
  write("m.json", R"({"merges":[{"from":"a/1","into":"k/1"},{"from":"a/2","into":"x/refuse"},
    {"from":"short/3","into":"k/1"}]})");
  CliResult dry = merge({"--file", "m.json", "--dry-run"});
  // A dry run with refused rows still ends with 0, as one merge would go through.
  ASSERT_EQ(dry.status, 0) << dry;
  EXPECT_EQ(dry.out,
            "  ok    a/1 -> k/1  (1 dependent follows the redirect)\n"
            "  FAIL  a/2 -> x/refuse  MERGE_REFUSED: not yours\n"
            "  FAIL  short/3 -> k/1  NO_RESULT: the server returned no result for this merge\n"
            "dry run: 1 of 3 merge(s) would go through, 2 refused; nothing changed\n");
  // The suggested command is the one just run without `--dry-run`.
  EXPECT_EQ(dry.err, "hint [MERGE_DRY_RUN]: 1 merge(s) would go through; nothing changed\n"
                     "  $ zorv-wiki page merge --file m.json\n");
  ASSERT_EQ(bodies().size(), 1u);
  EXPECT_EQ(bodies()[0]["dry_run"], true);

  CliResult json = merge({"--file", "m.json", "--dry-run"}, true);
  ASSERT_EQ(json.status, 0) << json;
  const Json env = *json::parse(json.out);
  EXPECT_EQ(env["status"], "ok");
  // The program fills in the missing row itself, from the merge it sent, and counts it as failed:
  // 1 merged and 2 failed cover all three rows.
  EXPECT_EQ(json::compact(env["data"]["results"][2]),
            R"({"from":"short/3","into":"k/1","ok":false,"code":"NO_RESULT","error":"the server returned no result for this merge"})");
  EXPECT_EQ(env["data"]["merged"], 1);
  EXPECT_EQ(env["data"]["failed"], 2);
}

TEST_F(MergeFile, EveryRowRefusedEndsWithStatusOne) {
  // A/1 repeats a/1 in another case and counts as a duplicate even though the wiki refuses the
  // first row. With one refusal from each side nothing is merged, and that gives status 1.
  const std::string tsv = "retired\tinto\na/1\tx/refuse\nA/1\tk/1\n";
  CliResult r = merge({"--file", "-"}, false, tsv);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "  FAIL  a/1 -> x/refuse  MERGE_REFUSED: not yours\n"
                   "  FAIL  A/1 -> k/1  BATCH_DUPLICATE: this page is already in the file\n"
                   "merged 0 of 2, 2 refused\n");
  EXPECT_EQ(r.err, "error [MERGES_ALL_REFUSED]: none of the 2 merge(s) went through\n"
                   "  -> read each FAIL line: its code says what to fix\n");
  CliResult json = merge({"--file", "-"}, true, tsv);
  EXPECT_EQ(json.status, 1) << json;
  EXPECT_EQ(json.out, "");
  const Json env = *json::parse(json.err);
  EXPECT_EQ(env["status"], "error");
  EXPECT_EQ(env["data"]["ok"], false);
  EXPECT_EQ(env["hints"][0]["code"], "MERGES_ALL_REFUSED");
}

// The third call failing by status or by a dropped line: the 200 merges before it stand and are
// listed, with the failing call's merges and the 50 never sent; a first call failing is the plain
// error.
TEST_F(MergeFile, AFailedCallStopsTheRunAfterTheEarlierMerges) {
  // 350 rows make calls of 100, 100, 100 and 50, so a failing third call leaves both finished and
  // untried rows.
  std::string csv = "from,into\n";
  for (int i = 0; i < 350; ++i) csv += fmt::format("dup/{},acme/keep\n", i);
  write("m.csv", csv);
  int calls_before = 0;
  for (const Reply& failing : {Reply::json(500, R"({"error":"boom"})"), Reply::hang_up()}) {
    fail = failing;
    // The route's count is never reset: the first run fails at call 3 and the second at call 6.
    // Each run stops there without sending its fourth call, hence the step of three and the six
    // bodies in total.
    fail_call = calls_before + 3;
    CliResult r = merge({"--file", "m.csv"}, true);
    calls_before += 3;
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    const Json env = *json::parse(r.err);
    EXPECT_EQ(env["status"], "error");
    EXPECT_EQ(env["data"]["results"].size(), 200u);
    EXPECT_EQ(env["data"]["merged"], 200);
    EXPECT_EQ(env["data"]["merges"].size(), 100u);
    // The merges of the failed call come back as from/into objects, while the untried rows are
    // listed as printed text.
    EXPECT_EQ(env["data"]["merges"][0], (Json{{"from", "dup/200"}, {"into", "acme/keep"}}));
    EXPECT_EQ(env["data"]["not_tried"].size(), 50u);
    EXPECT_EQ(env["data"]["not_tried"][0], "dup/300 -> acme/keep");
    // A dropped connection has no HTTP status to report, so the envelope carries an error text
    // instead.
    if (failing.hang_up_)
      EXPECT_TRUE(env["data"]["error"].is_string()) << r;
    else
      EXPECT_EQ(env["data"]["http_status"], 500);
    const Json& hints = env["hints"];
    ASSERT_FALSE(hints.empty());
    // The warning about the partial run comes last, after whatever hints the failure itself
    // brings. Its row numbers start at 1, so rows 201 to 300 are dup/200 to dup/299.
    const Json& partial = hints[hints.size() - 1];
    EXPECT_EQ(partial["code"], "BATCH_ABORTED");
    EXPECT_EQ(partial["level"], "warn");
    EXPECT_EQ(partial["message"].get<std::string>().rfind(
                  "200 of 350 merge(s) went through before the call with rows 201 to 300 failed", 0),
              0u)
        << r;
  }
  EXPECT_EQ(bodies().size(), 6u);

  // In text mode the same envelope, on standard error.
  fail = Reply::json(500, R"({"error":"boom"})");
  // Six calls are already counted, so this is call 8, the second of this run, with one hundred
  // merges standing before it.
  fail_call = calls_before + 2;
  CliResult text = merge({"--file", "m.csv"});
  calls_before += 2;
  EXPECT_EQ(text.status, 1) << text;
  EXPECT_NE(text.err.find("BATCH_ABORTED"), std::string::npos) << text;

  // A first call that fails has nothing before it to stand.
  fail_call = calls_before + 1;
  CliResult first = merge({"--file", "m.csv"}, true);
  EXPECT_EQ(first.status, 1) << first;
  EXPECT_EQ(first.err.find("BATCH_ABORTED"), std::string::npos) << first;
}

TEST_F(MergeFile, OneLeadingByteOrderMarkIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  // The CRLF endings matter as well: a carriage return left on the last cell would show up in the
  // `into` compared below.
  write("excel.csv", bom + "Old,Keep\r\na/1,k/1\r\n");
  write("list.json", bom + R"([{"from":"a/2","into":"k/1"}])");
  // Each case retires a different page, so the last body can be matched to its own run and not to
  // an earlier one.
  const struct {
    std::vector<std::string> words;
    std::optional<std::string> input;
    std::string from;
  } cases[] = {
      {{"--file", "excel.csv"}, std::nullopt, "a/1"},
      {{"--file", "list.json"}, std::nullopt, "a/2"},
      {{"--file", "-"}, bom + "from\tinto\na/3\tk/1\n", "a/3"},
  };
  for (const auto& c : cases) {
    CliResult r = merge(c.words, false, c.input);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(json::compact(bodies().back()["merges"]), R"([{"from":")" + c.from + R"(","into":"k/1"}])") << r;
  }

  // Only one: a second mark is part of the first cell.
  write("twice.csv", bom + bom + "old,into\na/1,k/1\n");
  // The leftover mark makes the heading something other than `old`, so the header is refused and
  // the three bodies of the cases above remain the only ones.
  CliResult twice = merge({"--file", "twice.csv"});
  EXPECT_EQ(twice.status, 1) << twice;
  EXPECT_EQ(bodies().size(), 3u);
}

TEST_F(MergeFile, BadFilesAreRefusedBeforeAnythingIsSent) {
  write("header.csv", "# pages\npage,target\na/1,b/1\n");
  write("alone.csv", "from,into\n");
  write("latin1.csv", "from,into\na/\xE9,b/1\n");
  write("object.json", R"({"from":"a/1","into":"b/1"})");
  const struct {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"--file", "header.csv"}, "the CSV header needs a from column and an into column (got: page, target)"},
      {{"--file", "alone.csv"}, "alone.csv lists no merges (expected from,into rows or a JSON list of {from, into})"},
      {{"--file", "latin1.csv"}, "cannot read latin1.csv: not valid UTF-8 at line 2"},
      {{"--file", "object.json"}, R"(expected a JSON list of {"from": "<owner>/<slug>", "into": "<owner>/<slug>"})"},
      {{"--file", "missing.csv"}, "cannot read missing.csv: "},
  };
  for (const auto& c : cases) {
    CliResult r = merge(c.words);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    // The failure is a JSON object on standard error even though JSON mode was not asked for.
    auto printed = json::parse(r.err);
    ASSERT_TRUE(printed && printed->is_object()) << r;
    // Compared as a prefix because the reason for a missing file follows the colon. A missing
    // `error` key reads as an empty string and fails the check.
    EXPECT_TRUE(printed->value("error", "").starts_with(c.error)) << r;
  }
  // Counts requests to any route over all five runs, so a lookup sent before the file was checked
  // would fail here too.
  EXPECT_EQ(wiki.request_count(), 0u);
}

}  // namespace
}  // namespace zw::test
