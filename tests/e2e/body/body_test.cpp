// `body` as the real binary against the fake wiki: the reads and their paging, the facts write
// and its body, and the refusals that send nothing.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

// Sixty-four lower-case hex digits, the one length the refusal test lets through. It holds
// letters, so case folding can be tested, and its first twelve characters, 0123456789ab, are what
// the saved line prints.
const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kPath = "/api/bodies/" + kSha;

// Works on its own copy, so kSha stays as it is, and shifts only a to z; digits and blanks pass
// through.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Each test gets its own home and wiki. A test first gives the wiki its replies, then runs the
// binary through body(), and last compares the exit status and output with the requests the wiki
// recorded. home has to be declared before work, because members are initialised in order and work
// is built from home.path().
class Body : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;
  std::filesystem::path work = home.path() / "work";

  void SetUp() override { std::filesystem::create_directories(work); }

  // JSON mode is switched on through the environment, so the words stay just what the test spells
  // out. An empty stdin_text means standard input isn't set at all, rather than set to nothing.
  CliResult body(std::vector<std::string> words, bool json = false, std::string stdin_text = "") const {
    words.insert(words.begin(), "body");
    CliRun run(home);
    run.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e").cwd(work);
    if (json) run.env("ZORV_WIKI_JSON", "1");
    if (!stdin_text.empty()) run.stdin_bytes(stdin_text);
    return run.run(words);
  }
  // The stream is a temporary, so it is flushed and closed when the statement ends, before the
  // binary gets to read the file. Binary mode keeps bytes such as \xff and the newlines untouched.
  void file(const std::string& name, const std::string& bytes) const {
    std::ofstream(work / name, std::ios::binary) << bytes;
  }
  std::vector<std::string> sent() const { return request_lines(wiki); }
  // The index counts recorded requests of every method, reads included, from the start of the
  // test.
  Json sent_body(std::size_t i = 0) const { return parse_json(wiki.requests().at(i).body); }
};

// ---- reading

TEST_F(Body, ADigestTypedInUpperCaseWithBlanksReadsOneSliceAndKeepsThePaging) {
  // The route names the path alone; the query the binary adds is checked through sent().
  wiki.route("GET", kPath,
             Reply::json(200, R"({"sha256":")" + kSha + R"(","pages":[{"owner":"acme","slug":"r1"}],"next":50,
                                  "limit":50,"offset":0})"));
  // The expected path holds the lower-case digest without blanks, so one run proves both the
  // trimming and the case folding.
  CliResult r = body({" " + upper(kSha) + " "}, true);
  ASSERT_EQ(r.status, 0) << r;
  // The reply offers next 50, yet only one request may be made: without --all the paging is handed
  // to the caller and not followed.
  EXPECT_EQ(sent(), std::vector<std::string>{"GET " + kPath + "?limit=50&offset=0"});
  const Json data = parse_json(r.out)["data"];
  EXPECT_EQ(data["next"], 50);
  EXPECT_EQ(data["limit"], 50);
  EXPECT_EQ(data["pages"].size(), 1u);
  // Human mode prints the body view's lines.
  CliResult h = body({kSha});
  ASSERT_EQ(h.status, 0) << h;
  EXPECT_FALSE(h.out.empty()) << h;
  // A brace here would mean that human mode had printed the raw record.
  EXPECT_EQ(h.out.find('{'), std::string::npos) << h;
}

TEST_F(Body, AllPagesThroughNextAndDropsThePagingFromTheRecord) {
  // The handler answers by offset: next 200 leads to offset=200, next 400 leads to offset=400, and
  // the third reply has no next, which ends the walk. The paging members are spread over the three
  // replies, so the check below covers those from later pages too.
  wiki.route("GET", kPath, [](const Request& r) {
    const std::string q = r.query();
    if (q == "limit=200&offset=0") return Reply::json(200, R"({"sha256":"s","pages":[{"slug":"a"}],"next":200})");
    if (q == "limit=200&offset=200") return Reply::json(200, R"({"pages":[{"slug":"b"}],"next":400,"limit":200})");
    return Reply::json(200, R"({"pages":[{"slug":"c"}],"offset":400})");
  });
  // Both words must behave the same, which is why the list of requests further down holds the same
  // three lines twice.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"view", kSha, "--all"},
                                                std::vector<std::string>{"show", kSha, "--all"}}) {
    CliResult r = body(words, true);
    ASSERT_EQ(r.status, 0) << r;
    const Json data = parse_json(r.out)["data"];
    EXPECT_EQ(json::compact(data["pages"]), R"([{"slug":"a"},{"slug":"b"},{"slug":"c"}])");
    EXPECT_FALSE(data.contains("next") || data.contains("limit") || data.contains("offset")) << r;
    // Only the first reply carries sha256, so the merged record must keep the members of the first
    // page.
    EXPECT_EQ(data["sha256"], "s");
  }
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + kPath + "?limit=200&offset=0",
                                              "GET " + kPath + "?limit=200&offset=200",
                                              "GET " + kPath + "?limit=200&offset=400",
                                              "GET " + kPath + "?limit=200&offset=0",
                                              "GET " + kPath + "?limit=200&offset=200",
                                              "GET " + kPath + "?limit=200&offset=400"}));
}

TEST_F(Body, PagingStopsWhenNextDoesNotMoveOnOrIsNotAWholeNumber) {
  wiki.route("GET", kPath, [](const Request& r) {
    // Offset 0 leads to 200, and the reply at 200 names 200 again. Following it would ask for the
    // same slice without end.
    if (r.query() == "limit=200&offset=0") return Reply::json(200, R"({"pages":[1],"next":200})");
    return Reply::json(200, R"({"pages":[2],"next":200})");
  });
  CliResult r = body({kSha, "--all"}, true);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(wiki.requests().size(), 2u);
  // The page whose next stands still is kept; only the walk stops there.
  EXPECT_EQ(json::compact(parse_json(r.out)["data"]["pages"]), "[1,2]");
}

TEST_F(Body, AReplyThatIsNotAnObjectBecomesThePagesAlone) {
  // The array isn't mistaken for the list of pages: the result has an empty pages member, not
  // [1,2].
  wiki.route("GET", kPath, Reply::json(200, "[1,2]"));
  CliResult r = body({"--all", kSha}, true);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(json::compact(parse_json(r.out)["data"]), R"({"pages":[]})");
}

TEST_F(Body, BadDigestsAreRefusedWithTheTypedTextAndNothingSent) {
  // Any request would be answered with success here, so a refusal can't be the result of a failing
  // wiki.
  wiki.fallback(Reply::json(200, "{}"));
  // The digests are too short, one digit too long (65), one too short (63), and of the right
  // length with a g in front. A lone `view` has no digest after it and is itself taken as the
  // digest. The facts case has valid dims, so only its digest can be at fault.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"abc"}, std::vector<std::string>{kSha + "0"},
        std::vector<std::string>{kSha.substr(1)}, std::vector<std::string>{"g" + kSha.substr(1)},
        std::vector<std::string>{"--all", "view"}, std::vector<std::string>{"facts", " AB ", "--dims", "1,2,3"}}) {
    SCOPED_TRACE(words.back());
    CliResult r = body(words, true);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    const Json env = parse_json(r.err);
    EXPECT_EQ(env["hints"][0].value("code", ""), "BODY_SHA_INVALID") << r;
    // The digest follows the word `facts`, and is the last word in the other cases. The reply has
    // to repeat it as typed, so " AB " keeps its blanks.
    const std::string typed = words.front() == "facts" ? words[1] : words.back();
    EXPECT_EQ(env["data"]["sha256"], typed) << r;
  }
  // After a digest `view` is one argument too many. That is an error of the command line and ends
  // with 2, where a bad digest ends with 1.
  CliResult twice = body({kSha, "view"});
  EXPECT_EQ(twice.status, 2) << twice;
  EXPECT_NE(twice.err.find("unexpected argument 'view' found"), std::string::npos) << twice;
  EXPECT_TRUE(wiki.requests().empty());
}

TEST_F(Body, AWikiRefusalEndsWithStatusOne) {
  wiki.route("GET", kPath, Reply::json(404, R"({"code":"NOT_FOUND","error":"no such body"})"));
  CliResult r = body({kSha});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("404"), std::string::npos) << r;
}

// ---- facts

TEST_F(Body, FactsSendsTheMeasuredDims) {
  wiki.route("PUT", kPath + "/facts", Reply::json(200, R"({"facts":{"dims":{"lengthMm":12},"updatedBy":"ann"}})"));
  // Blanks and a capital X are accepted between the sizes.
  CliResult r = body({"facts", kSha, "--dims", "12 X 8.5 X 3", "--tol", "0.05", "--source", "mervik"});
  ASSERT_EQ(r.status, 0) << r;
  ASSERT_EQ(sent(), std::vector<std::string>{"PUT " + kPath + "/facts"});
  // The raw text is compared because parsing would hide the order of the members and the written
  // form of the numbers, such as 12.0 for a typed 12. The cut comes before measuredAt, whose value
  // differs from run to run.
  const std::string raw = wiki.requests()[0].body;
  EXPECT_EQ(raw.substr(0, raw.find("\"measuredAt\"")),
            R"({"facts":{"dims":{"lengthMm":12.0,"widthMm":8.5,"heightMm":3.0,"tolMm":0.05,"source":"mervik",)");
  const std::string at = sent_body()["facts"]["dims"].value("measuredAt", "");
  // Twenty-four characters is the length of a UTC time with milliseconds, such as
  // 2024-02-29T23:59:59.000Z.
  EXPECT_EQ(at.size(), 24u) << at;
  EXPECT_EQ(at.back(), 'Z') << at;
  // The names in brackets come from the facts in the reply: dims is listed, updatedBy is not.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "body 0123456789ab  facts saved (dims)");
}

TEST_F(Body, DimsTextsReadAlikeAndBadOnesAreRefusedBeforeSending) {
  wiki.route("PUT", kPath + "/facts", Reply::json(200, "{}"));
  for (const char* dims : {"12x8.5x3", "12, 8.5, 3", " 12 , 8.5 ,3 "}) {
    CliResult r = body({"facts", kSha, "--dims", dims});
    ASSERT_EQ(r.status, 0) << r;
    // Requests pile up over the rounds, so the last one belongs to this run.
    const Json d = sent_body(wiki.requests().size() - 1)["facts"]["dims"];
    EXPECT_EQ(d["lengthMm"], 12.0) << dims;
    EXPECT_EQ(d["widthMm"], 8.5) << dims;
    EXPECT_EQ(d["heightMm"], 3.0) << dims;
    // Members for options that weren't given are left out of the body, not sent as null or empty.
    EXPECT_FALSE(d.contains("tolMm") || d.contains("source")) << dims;
    // No facts in the reply: empty brackets.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "body 0123456789ab  facts saved ()");
  }
  // The upper limit is included, and 1e3 reads as the same 1000.
  CliResult big = body({"facts", kSha, "--dims", "1000,1e3,1"});
  EXPECT_EQ(big.status, 0) << big;
  // Taken after the accepted runs, so the comparison at the end counts only what the refused ones
  // sent.
  const std::size_t sent_before = wiki.requests().size();
  struct Case {
    std::string dims;
    std::string err;
  };
  // The number of sizes is checked first, then each size. Zero is outside the range while 1000 is
  // inside. nan does read as a number and has to fail on the range, where both nan <= 0 and nan >
  // 1000 are false. 12a starts with a number but must be read whole.
  const std::vector<Case> cases = {
      {"12x8", "--dims takes three sizes in mm: L,W,H (got 12x8)"},
      {"1,2,3,4", "--dims takes three sizes in mm: L,W,H (got 1,2,3,4)"},
      {"0,1,2", "--dims: 0 mm is out of range (above 0, at most 1000)"},
      {"1,1001,2", "--dims: 1001 mm is out of range (above 0, at most 1000)"},
      {"1,-2,2", "--dims: -2 mm is out of range (above 0, at most 1000)"},
      {"1,nan,2", "--dims: nan mm is out of range (above 0, at most 1000)"},
      {"12a,1,2", "--dims: 12a is not a number of mm: not a number"},
  };
  for (const Case& c : cases) {
    CliResult r = body({"facts", kSha, "--dims", c.dims});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r;
    EXPECT_EQ(r.out, "") << r;
  }
  EXPECT_EQ(wiki.requests().size(), sent_before);
}

TEST_F(Body, AFactsFileKeepsItsDimsMembersAndTheDimsOverrideThem) {
  wiki.route("PUT", kPath + "/facts", Reply::json(200, R"({"facts":{"dims":{},"leads":8,"updatedAt":"t"}})"));
  // The facts sit inside a wrapper here, and x stands outside them, so it must not travel.
  file("f.json", R"({"facts":{"leads":8,"dims":{"note":"calipers","lengthMm":1,"measuredAt":"old"}},"x":1})");
  CliResult r = body({"facts", kSha, "--file", "f.json", "--dims", "2,3,4"});
  ASSERT_EQ(r.status, 0) << r;
  const Json sent = sent_body();
  EXPECT_FALSE(sent.contains("x"));
  const Json d = sent["facts"]["dims"];
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  // Members from the file keep their places even when their value is replaced, and the new ones
  // follow: lengthMm stays second, widthMm and heightMm go to the end.
  EXPECT_EQ(keys, (std::vector<std::string>{"note", "lengthMm", "measuredAt", "widthMm", "heightMm"}));
  EXPECT_EQ(d["lengthMm"], 2.0);
  // New sizes bring a new time of measuring, even though the file has one.
  EXPECT_NE(d["measuredAt"], "old");
  EXPECT_EQ(sent["facts"]["leads"], 8);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "body 0123456789ab  facts saved (dims, leads)");
  // Without --dims the file goes as it is, from standard input too.
  CliResult s = body({"facts", kSha, "--file", "-"}, false, R"({"dims":{"measuredAt":"old"}})");
  ASSERT_EQ(s.status, 0) << s;
  // A file without the facts wrapper gets one. The old time stays, since no sizes were given on
  // the command line.
  EXPECT_EQ(json::compact(sent_body(1)), R"({"facts":{"dims":{"measuredAt":"old"}}})");
}

TEST_F(Body, BadFactsFilesAreRefusedBeforeSending) {
  wiki.fallback(Reply::json(200, "{}"));
  file("list.json", "[1]");
  file("null.json", R"({"facts":null})");
  file("empty.json", "{}");
  file("bad.json", "{\"a\":\n\"\xff\"}");
  file("notjson.json", "{");
  // A folder exists under its name but can't be read as a file, unlike missing.json, which isn't
  // there at all.
  std::filesystem::create_directories(work / "dir");
  struct Case {
    std::string file;
    std::string err;
  };
  // list.json fails as a whole, null.json only after its wrapper is taken off. empty.json is a
  // proper object, but leaves nothing to send.
  const std::vector<Case> cases = {
      {"list.json", "list.json: facts must be a JSON object ({ "},
      {"null.json", "null.json: facts must be a JSON object"},
      {"empty.json", "nothing to write: pass --dims L,W,H (with --tol, --source), or --file facts.json"},
      {"bad.json", "reading bad.json: not valid UTF-8 at line 2"},
      {"notjson.json", "notjson.json is not JSON"},
      {"missing.json", "reading missing.json"},
      {"dir", "reading dir"},
  };
  for (const Case& c : cases) {
    CliResult r = body({"facts", kSha, "--file", c.file});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r;
  }
  CliResult nothing = body({"facts", kSha});
  EXPECT_EQ(nothing.status, 1) << nothing;
  EXPECT_NE(nothing.err.find("nothing to write"), std::string::npos) << nothing;
  // --tol needs --dims. Status 2 shows that the command line is refused, not the empty file, which
  // would give 1.
  CliResult tol = body({"facts", kSha, "--tol", "0.1", "--file", "empty.json"});
  EXPECT_EQ(tol.status, 2) << tol;
  EXPECT_TRUE(wiki.requests().empty());
}

}  // namespace
}  // namespace zw::test
