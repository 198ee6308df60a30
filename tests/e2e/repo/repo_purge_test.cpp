// `repo purge` end to end: the order of the requests, the preview, the confirmation in both
// modes, the path checks, skipped paths, the reason, and the result lines, data and hints.
#include <gtest/gtest.h>

#include "repo_fixture.h"
#include "support/envelope.h"

namespace zw::test {
namespace {

// Each test gets its own temporary home and fake wiki. The routes are registered once here, but
// two of them capture `this` and read `commits` and `purge_reply` when a request arrives, so a
// test can change either field before a run without registering the route again.
struct Purge : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  // How many log entries the wiki reports for a path. The log route looks paths up with
  // `operator[]`, so a path that is not in the map gets 0 entries, which means no history on the
  // default branch.
  std::map<std::string, int> commits{{"secrets.env", 3}};
  Json purge_reply = Json::parse(R"({"purged": ["secrets.env"], "blobs_pruned": 2, "blobs_evicted": 1,
                                     "refs": {"main": "0123456789abcdef", "dev": 5}, "hint": "done"})");

  Purge() {
    wiki.route("GET", "/api/pages/acme/widget",
               Reply::json(200, R"({"page": {"owner": "acme", "slug": "widget", "visibility": "public"}})"));
    // The answer depends on the `ref` in the query: `feat` holds old.key and both.key, `fix` holds
    // both.key alone, and a request with neither gets the default branch. The both.key entries
    // have no `type` and must still count as files.
    wiki.route("GET", "/api/pages/acme/widget/files", [](const Request& r) {
      if (query_value(r, "ref") == "feat")
        return Reply::json(200, R"({"files": [{"path": "old.key", "type": "file"}, {"path": "both.key"}]})");
      if (query_value(r, "ref") == "fix") return Reply::json(200, R"({"files": [{"path": "both.key"}]})");
      return Reply::json(200, R"({"files": [{"path": "secrets.env", "type": "file"}, {"path": "docs", "type": "dir"}]})");
    });
    // The route ignores the `limit` in the query and returns as many entries as `commits` says.
    // The client asks for 200, so a count of 200 fills its page and is reported as capped.
    wiki.route("GET", "/api/pages/acme/widget/log", [this](const Request& r) {
      Json log = Json::array();
      for (int i = 0; i < commits[query_value(r, "path")]; ++i) log.push_back(Json{{"sha", std::to_string(i)}});
      return Reply::json(200, Json{{"log", log}}.dump());
    });
    wiki.route("GET", "/api/pages/acme/widget/branches",
               Reply::json(200, R"({"branches": [{"name": "main", "is_default": true}, {"name": "feat"},
                                                 {"name": "fix", "is_default": false}, {"is_default": false}]})"));
    // The reply does not depend on the paths or the confirmation in the request, so what the
    // command sent has to be checked on the request body, not on the result.
    wiki.route("POST", "/api/pages/acme/widget/files/purge", [this](const Request&) { return Reply::json(200, purge_reply.dump()); });
  }
  // Without `input` no standard input is set up at all, which is a different case from an input
  // holding just a newline; the confirmation test runs both.
  CliResult run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) const {
    CliRun r(home);
    r.wiki(wiki);
    if (input) r.stdin_bytes(*input);
    return r.run(args);
  }
  std::vector<std::string> targets() const { return request_lines(wiki); }
  std::vector<Request> purges() const { return wiki.requests_to("POST", "/api/pages/acme/widget/files/purge"); }
};

// The file is named twice, plain and with a leading `./`. Both spellings reduce to one path, so
// there is one log request and one entry in the request body.
TEST_F(Purge, RequestsInOrderAndTheResult) {
  auto r = run({"repo", "purge", "acme/widget", "secrets.env", "./secrets.env", "--reason", "leaked key", "--yes",
                "--json"});
  ASSERT_EQ(r.status, 0) << r;
  // The branches are not listed here: the path has commits on the default branch, so no other
  // branch has to be searched for it.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/pages/acme/widget",
                                                 "GET /api/pages/acme/widget/files?recursive=1",
                                                 "GET /api/pages/acme/widget/log?path=secrets.env&limit=200",
                                                 "POST /api/pages/acme/widget/files/purge"}));
  // The body is compared as text, which fixes the order of its keys as well. With --yes the
  // confirmation is filled in from the page's owner and slug.
  EXPECT_EQ(purges()[0].body, R"({"paths":["secrets.env"],"confirm":"acme/widget","reason":"leaked key"})");
  Json env = parse_json(r.out);
  Json keys = Json::array();
  // Collecting the keys in iteration order checks the order of the printed data, and a key that is
  // added or dropped fails the comparison too.
  for (auto it = env["data"].begin(); it != env["data"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, Json::parse(R"(["ref", "purged", "skipped", "preview", "server_hint", "blobs_pruned",
                                  "blobs_evicted", "refs"])"));
  EXPECT_EQ(env["data"]["preview"], Json::parse(R"([{"path": "secrets.env", "commits": 3, "commits_capped": false,
                                                     "at_head": true, "branches": []}])"));
  EXPECT_EQ(env["data"]["server_hint"], "done");
  EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"PURGE_REPUSH", "PURGE_STALE_CLONES", "PURGE_CDN_CACHE"}));
  EXPECT_EQ(env["hints"][0]["cmd"], "zorv-wiki repo push acme/widget --files secrets.env");
  EXPECT_TRUE(env["hints"][2]["message"].get<std::string>().starts_with("this page is public:"));
  EXPECT_EQ(r.err, "");  // no preview under --json

  // Human mode: the preview and the warning on standard error, the result lines on standard output.
  auto h = run({"repo", "purge", "acme/widget", "secrets.env", "--yes"});
  ASSERT_EQ(h.status, 0) << h;
  // The sha 0123456789abcdef is cut to its first 12 characters. The ref `dev` holds the number 5
  // instead of a string, and its line is printed with nothing after the arrow.
  EXPECT_EQ(h.out, "purged from every commit of acme/widget: secrets.env\n"
                   "blobs pruned: 2   cached copies evicted: 1\n"
                   "  main -> 0123456789ab\n"
                   "  dev -> \n");
  EXPECT_TRUE(h.err.starts_with("\nHISTORY PURGE of acme/widget\n"
                                "  secrets.env: 3 commits touch it; present at HEAD, so it is removed from HEAD too\n"
                                "\n  This rewrites every commit and cannot be undone: every sha changes and old ones "
                                "stop resolving.\n"
                                "  secrets.env is at HEAD and will be removed from HEAD too. Re-push the clean version "
                                "afterwards:\n"
                                "    zorv-wiki repo push acme/widget --files secrets.env\n\n"))
      << h.err;
}

TEST_F(Purge, ConfirmationInBothModes) {
  auto j = run({"--json", "repo", "purge", "acme/widget", "secrets.env"});
  // In JSON mode there is no prompt: without --yes the run ends with status 2, and the envelope,
  // preview included, goes to standard error.
  EXPECT_EQ(j.status, 2) << j;
  Json env = parse_json(j.err);
  EXPECT_EQ(env["hints"][0]["code"], "PURGE_NEEDS_CONFIRM");
  // The suggested command is the same call with --yes added, so a caller can run it as it stands
  // after looking at the preview.
  EXPECT_EQ(env["hints"][0]["cmd"], "zorv-wiki repo purge acme/widget secrets.env --yes --json");
  EXPECT_EQ(env["data"]["purged"], Json::array());
  EXPECT_TRUE(env["data"].contains("preview"));

  auto closed = run({"repo", "purge", "acme/widget", "secrets.env"});
  EXPECT_EQ(closed.status, 1) << closed;
  EXPECT_NE(closed.err.find("Type or paste acme/widget to purge (Enter aborts): "), std::string::npos) << closed.err;
  EXPECT_NE(closed.err.find("aborted: nothing was purged (to skip the prompt pass --yes)"), std::string::npos)
      << closed.err;
  auto enter = run({"repo", "purge", "acme/widget", "secrets.env"}, "\n");
  EXPECT_EQ(enter.status, 1) << enter;
  // Covers all three runs above: JSON mode without --yes, no input, and an empty line.
  EXPECT_TRUE(purges().empty());

  // The typed text goes to the wiki, trimmed; the wiki judges it.
  auto typed = run({"repo", "purge", "acme/widget", "secrets.env"}, "  acme/wrong \n");
  // The wrong name still ends in status 0 because the purge route accepts any confirmation; a
  // client that compared the text itself would stop before this.
  ASSERT_EQ(typed.status, 0) << typed;
  ASSERT_EQ(purges().size(), 1u);
  EXPECT_EQ(Json::parse(purges()[0].body)["confirm"], "acme/wrong");
}

// The blank argument is trimmed to "" and listed as such. `./page.json` reduces to page.json,
// which is already listed, so it appears once. `boards/` is not among the bad paths.
TEST_F(Purge, BadPathsAreAllListed) {
  auto r = run({"--json", "repo", "purge", "acme/widget", "docs/../x", "notes..txt", " ", "page.json", "boards/",
                "./page.json", "--yes"});
  EXPECT_EQ(r.status, 1) << r;
  Json env = parse_json(r.err);
  EXPECT_EQ(env["data"], Json::parse(R"({"ref": "acme/widget", "bad_paths": ["docs/../x", "notes..txt", "", "page.json"]})"));
  EXPECT_EQ(env["hints"][0]["code"], "BAD_FILE_PATH");
  EXPECT_EQ(wiki.requests().size(), 1u);  // only the page
}

TEST_F(Purge, BranchesSkipsAndCounts) {
  // Replaces the whole map, so both.key and nowhere have no commits on the default branch and are
  // looked for on the other branches. The value 200 equals the log limit and prints as "200+"; 1
  // checks the singular wording.
  commits = {{"a.txt", 200}, {"one.txt", 1}};
  auto r = run({"repo", "purge", "acme/widget", "a.txt", "one.txt", "both.key", "nowhere", "--yes"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.err.find("  a.txt: 200+ commits touch it; already deleted at HEAD\n"
                       "  one.txt: 1 commit touches it; already deleted at HEAD\n"
                       "  both.key: not in the default branch's history; on branches feat, fix, whose commits are "
                       "rewritten without it\n"
                       "  nowhere: in no branch's history (default branch log, and every branch's tip); skipped\n"),
            std::string::npos)
      << r.err;
  // The path found on no branch is dropped from the request, while both.key stays although the
  // default branch has never held it.
  EXPECT_EQ(Json::parse(purges()[0].body)["paths"], Json::parse(R"(["a.txt", "one.txt", "both.key"])"));
  EXPECT_NE(r.out.find("skipped (in no branch's history): nowhere\n"), std::string::npos) << r.out;
  // Two paths need the branches, both.key and nowhere, yet the list is fetched once for the run.
  EXPECT_EQ(wiki.requests_to("GET", "/api/pages/acme/widget/branches").size(), 1u);
  auto files = wiki.requests_to("GET", "/api/pages/acme/widget/files");
  // One listing for the default branch, then one each for feat and fix. The default branch is not
  // listed again under its name, and the branch entry without a name is passed over.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[1].query(), "recursive=1&ref=feat");

  auto j = run({"--json", "repo", "purge", "acme/widget", "a.txt", "--yes"});
  Json env = parse_json(j.out);
  EXPECT_EQ(env["data"]["preview"][0]["commits_capped"], true);
  // PURGE_REPUSH is absent because a.txt is already gone from HEAD, so there is no clean version
  // to push back.
  EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"PURGE_STALE_CLONES", "PURGE_CDN_CACHE"}));

  // Nothing purgeable: status 2 even with --yes, nothing sent.
  wiki.clear_requests();
  auto none = run({"--json", "repo", "purge", "acme/widget", "nowhere", "--yes"});
  EXPECT_EQ(none.status, 2) << none;
  EXPECT_EQ(parse_json(none.err)["hints"][0]["code"], "PURGE_NOTHING_TO_DO");
  EXPECT_TRUE(purges().empty());
}

TEST_F(Purge, ReasonVisibilityAndRefs) {
  std::string reason;
  // Each round adds two characters in three bytes, since é takes two bytes in UTF-8. The result is
  // 600 characters in 900 bytes.
  for (int i = 0; i < 300; ++i) reason += "é ";
  struct Case {
    std::optional<std::string> reason;
    Json sent;
  };
  // A null `sent` means the field must be missing, as for a reason of blanks. The long reason is
  // cut by characters, not bytes: 250 rounds of three bytes are 750 bytes, which is 500
  // characters. The space at the cut is kept.
  for (const Case& c : {Case{"   ", Json()}, Case{reason, Json(reason.substr(0, 3 * 250))}}) {
    wiki.clear_requests();
    std::vector<std::string> args{"--json", "repo", "purge", "acme/widget", "secrets.env", "--yes"};
    if (c.reason) args.insert(args.end(), {"--reason", *c.reason});
    auto r = run(args);
    ASSERT_EQ(r.status, 0) << r;
    Json body = Json::parse(purges()[0].body);
    EXPECT_EQ(body.contains("reason"), !c.sent.is_null());
    if (!c.sent.is_null()) {
      EXPECT_EQ(body["reason"], c.sent);
    }
  }

  // This page has its fields at the top level instead of under `page`, which is accepted too. It
  // states no visibility, so the cache hint below is worded as a condition.
  wiki.route("GET", "/api/pages/acme/widget", Reply::json(200, R"({"owner": "acme", "slug": "widget"})"));
  purge_reply = Json::parse(R"({"purged": ["secrets.env"]})");
  auto r = run({"--json", "repo", "purge", "acme/widget", "secrets.env", "--yes"});
  ASSERT_EQ(r.status, 0) << r;
  Json env = parse_json(r.out);
  // Parts missing from the wiki's reply keep their keys: the refs become an empty object, and the
  // count becomes null instead of a 0 that would claim nothing was pruned.
  EXPECT_EQ(env["data"]["refs"], Json::object());
  EXPECT_EQ(env["data"]["blobs_pruned"], nullptr);
  EXPECT_TRUE(env["hints"].back()["message"].get<std::string>().starts_with("if this page was ever public"));

  // With no slug in the answer the full name cannot be formed, so the run stops even though --yes
  // was given.
  wiki.route("GET", "/api/pages/acme/widget", Reply::json(200, R"({"page": {"owner": "acme"}})"));
  auto unresolved = run({"repo", "purge", "acme/widget", "secrets.env", "--yes"});
  EXPECT_EQ(unresolved.status, 1) << unresolved;
  EXPECT_NE(unresolved.err.find("could not resolve acme/widget to an <owner>/<slug>; nothing was purged"),
            std::string::npos)
      << unresolved.err;
}

}  // namespace
}  // namespace zw::test
