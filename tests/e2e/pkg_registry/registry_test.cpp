// The registry verbs of `pkg` end to end: search, info, changelog, view, vouch, vouches,
// secrets-list, dist-tag, deprecate and notes, against a FakeWiki.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw {
namespace {

using test::CliResult;
using test::CliRun;
using test::FakeWiki;
using test::Reply;
using test::TempHome;
using test::parse_json;

// Runs the registry commands against a fake wiki and checks three things: the exact requests sent,
// the exit status, and the output. The Registry fixture gives a test its own home folder and wiki;
// run() starts the command and targets() lists what reached the server. The log grows over a test,
// so it is cleared before a run whose requests are counted afresh, while routes stay until
// replaced. codes_of() flattens an envelope's hints to text, each code followed by a space, so one
// comparison covers their number and order, and "" means no hints.
std::string codes_of(const Json& envelope) {
  std::string out;
  for (const Json& h : envelope.value("hints", Json::array())) out += h.value("code", "?") + " ";
  return out;
}

struct Registry : ::testing::Test {
  TempHome home;
  FakeWiki wiki;

  // A request that no route expects gets this error instead of a plausible answer. No route in
  // these tests replies with 418, so it stands out in a failure.
  Registry() { wiki.fallback(Reply::json(418, R"({"error":"unexpected request"})")); }

  // JSON output is switched on through the environment, which leaves the argument list exactly as
  // the test wrote it. That matters for deprecate, where a trailing --json becomes part of the
  // message.
  CliResult run(const std::vector<std::string>& args, bool json = false) const {
    CliRun r(home);
    r.wiki(wiki).cwd(home.path());
    if (json) r.env("ZORV_WIKI_JSON", "1");
    return r.run(args);
  }
  // Gives the targets as they were sent, percent-encoded and with their query, in order of
  // arrival.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& q : wiki.requests()) out.push_back(q.method + " " + q.target);
    return out;
  }
};

// ---- search

TEST_F(Registry, SearchSendsTheQueryInOrderAndChecksTheKind) {
  const char* rows2 = R"({"results": [{"slug": "a"}, {"slug": "b"}]})";
  wiki.route("GET", "/api/search", Reply::json(200, rows2));
  // The word component is sent as type=hardware, and the space in the search text as %20. The
  // filters follow q in a fixed order that the comparison below pins.
  CliResult r = run({"pkg", "search", "usb c", "--type", "component", "--kind", "board", "--sort", "installs",
                     "--limit", "3"}, true);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/search?q=usb%20c&type=hardware&kind=board&sort=installs&limit=3"});
  EXPECT_EQ(parse_json(r.out)["data"], parse_json(rows2));
  // No hints, because a sort order was given and neither row is deprecated.
  EXPECT_EQ(codes_of(parse_json(r.out)), "");

  struct Case {
    const char* type;
    const char* sent;
  };
  // HARDWARE is lowered before sending, but Component passes through unchanged: the alias seen
  // above applies to the lowercase word.
  for (const Case& c : {Case{"HARDWARE", "hardware"}, Case{"Component", "Component"}}) {
    wiki.clear_requests();
    ASSERT_EQ(run({"pkg", "search", "q", "--type", c.type}).status, 0);
    EXPECT_EQ(targets(), std::vector<std::string>{std::string("GET /api/search?q=q&type=") + c.sent});
  }

  wiki.clear_requests();
  // Unlike --type, --kind is checked before sending and is case-sensitive: Board is refused
  // although board is in the list.
  CliResult bad = run({"pkg", "search", "q", "--kind", "Board"});
  EXPECT_EQ(bad.status, 1) << bad;
  EXPECT_NE(bad.err.find("--kind must be one of: component | molecule | board | project | equipment | group (got "
                         "'Board')"),
            std::string::npos)
      << bad;
  // Proves the refusal happened locally, without asking the server.
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(Registry, SearchHintsRetryAndFailures) {
  // Three rows, one deprecated, and no sort order: both hints appear. The second run differs by
  // --sort alone, and SORT_OPTIONS goes away while the deprecation hint stays.
  wiki.route("GET", "/api/search",
             Reply::json(200, R"({"results": [{"slug": "a", "latest_deprecated": "use b"}, {"slug": "b"}, {"slug": "c"}]})"));
  CliResult three = run({"pkg", "search", "q"}, true);
  ASSERT_EQ(three.status, 0) << three;
  EXPECT_EQ(codes_of(parse_json(three.out)), "SORT_OPTIONS DEPRECATED_IN_RESULTS ");
  CliResult sorted = run({"pkg", "search", "q", "--sort", "recent"}, true);
  EXPECT_EQ(codes_of(parse_json(sorted.out)), "DEPRECATED_IN_RESULTS ");

  // The two replies are served in turn: busy first, then a result. A retry_after of 0 keeps the
  // test from really waiting.
  wiki.route("GET", "/api/search",
             {Reply::json(503, R"({"code": "SEARCH_BUSY", "data": {"retry_after": 0}})"), Reply::json(200, R"({"results": []})")});
  wiki.clear_requests();
  CliResult busy = run({"pkg", "search", "q"});
  ASSERT_EQ(busy.status, 0) << busy;
  EXPECT_NE(busy.err.find("search queue is full; retrying once in 0s (SEARCH_BUSY)"), std::string::npos) << busy;
  // Two requests: the first and its single retry. Standard output then holds just the second
  // answer, with the notice on standard error.
  EXPECT_EQ(wiki.request_count(), 2u);
  EXPECT_EQ(parse_json(busy.out), parse_json(R"({"results": []})"));

  wiki.route("GET", "/api/search", Reply::json(500, R"({"error": "boom"})"));
  CliResult failed = run({"pkg", "search", "q"}, true);
  EXPECT_EQ(failed.status, 1) << failed;
  // Takes the envelope from whichever stream has it, so this check does not fix where failures are
  // printed.
  const Json env = parse_json(failed.out.empty() ? failed.err : failed.out);
  EXPECT_EQ(env["data"]["http_status"], 500) << failed;
  EXPECT_EQ(env["data"]["response"], parse_json(R"({"error": "boom"})"));

  // When the connection drops there is no answer to show; the command exits 1 and leaves standard
  // output empty.
  wiki.route("GET", "/api/search", Reply::hang_up());
  CliResult cut = run({"pkg", "search", "q"});
  EXPECT_EQ(cut.status, 1) << cut;
  EXPECT_EQ(cut.out, "");
}

// ---- info, changelog, view

TEST_F(Registry, InfoFetchesThreeRoutesAndBuildsItsObject) {
  // Three hints test the choice. OTHER is passed over, the first SOURCE_AHEAD_OF_RELEASE is used
  // and the second ignored, so the result says 1 commit and v1.4.0, not 7 and v9.
  wiki.route("GET", "/api/packages/owner/slug/versions",
             Reply::json(200, R"({"versions": [{"version": "1.4.0"}], "hints": [
               {"code": "OTHER"},
               {"code": "SOURCE_AHEAD_OF_RELEASE", "data": {"commits_ahead": 1, "version": "1.4.0"}},
               {"code": "SOURCE_AHEAD_OF_RELEASE", "data": {"commits_ahead": 7, "version": "9"}}]})"));
  wiki.route("GET", "/api/packages/owner/slug/dist-tags", Reply::json(200, R"({"dist_tags": {"latest": "1.4.0"}})"));
  wiki.route("GET", "/api/packages/owner/slug/manifest", Reply::json(200, R"({"deps_resolved": {"acme/x": "1.0.0"}})"));
  wiki.route("GET", "/api/packages/owner/slug/1.2.0/manifest", Reply::json(200, R"({"deps_resolved": {}})"));

  struct Case {
    const char* ref;
    const char* manifest;
  };
  // No version, @latest and a bare trailing @ all read the manifest without a version in its path.
  // A real version goes into the path instead. The versions and dist-tags requests are the same in
  // all four rows.
  for (const Case& c : {Case{"owner/slug", "/api/packages/owner/slug/manifest"},
                        Case{"owner/slug@latest", "/api/packages/owner/slug/manifest"},
                        Case{"owner/slug@", "/api/packages/owner/slug/manifest"},
                        Case{"owner/slug@1.2.0", "/api/packages/owner/slug/1.2.0/manifest"}}) {
    SCOPED_TRACE(c.ref);
    wiki.clear_requests();
    CliResult r = run({"pkg", "info", c.ref}, true);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/packages/owner/slug/versions",
                                                   "GET /api/packages/owner/slug/dist-tags",
                                                   std::string("GET ") + c.manifest}));
    Json data = parse_json(r.out)["data"];
    Json expected = parse_json(R"({"reference": "owner/slug", "versions": [{"version": "1.4.0"}],
                              "dist_tags": {"latest": "1.4.0"}, "source": "1 commit ahead of v1.4.0"})");
    // The 1.2.0 manifest has an empty deps_resolved, and then deps_pinned is left out rather than
    // shown as an empty object.
    if (std::string_view(c.manifest).find("1.2.0") == std::string_view::npos)
      expected["deps_pinned"] = parse_json(R"({"acme/x": "1.0.0"})");
    // Compared as text so that the order of the keys counts too.
    EXPECT_EQ(data.dump(), expected.dump());
  }
}

// Shows which of the three requests may fail. Dist-tags answer 404 and the manifest has no route,
// so it gets the 418 fallback, yet info still exits 0. A failed versions request ends the command.
TEST_F(Registry, InfoBestEffortPartsAndFailures) {
  wiki.route("GET", "/api/packages/%40owner/slug/dist-tags", Reply::json(404, "{}"));
  wiki.route("GET", "/api/packages/@owner/slug/dist-tags", Reply::json(404, "{}"));
  struct Case {
    const char* versions;
    const char* versions_out;
    // The sentence expected under "source".
    const char* source;  // "" when absent
  };
  for (const Case& c : {
           // The first reply has no versions key, so its whole body is shown as the versions. The
           // others test the commit count: 3 gives a plural sentence, while -1, 2.0 and the string
           // "3" give none, because it must be a positive JSON integer.
           Case{R"({"list": [1]})", R"({"list": [1]})", ""},
           Case{R"({"versions": [], "hints": [{"code": "SOURCE_AHEAD_OF_RELEASE", "data": {"commits_ahead": 3, "version": "1.4.0"}}]})", "[]", "3 commits ahead of v1.4.0"},
           Case{R"({"versions": [], "hints": [{"code": "SOURCE_AHEAD_OF_RELEASE", "data": {"commits_ahead": -1, "version": "1"}}]})", "[]", ""},
           Case{R"({"versions": [], "hints": [{"code": "SOURCE_AHEAD_OF_RELEASE", "data": {"commits_ahead": 2.0, "version": "1"}}]})", "[]", ""},
           Case{R"({"versions": [], "hints": [{"code": "SOURCE_AHEAD_OF_RELEASE", "data": {"commits_ahead": "3", "version": "1"}}]})", "[]", ""},
       }) {
    SCOPED_TRACE(c.versions);
    // The route is written with a plain @ while the request carries %40, as checked below.
    wiki.route("GET", "/api/packages/@owner/slug/versions", Reply::json(200, c.versions));
    wiki.clear_requests();
    CliResult r = run({"pkg", "info", "@owner/slug"}, true);
    ASSERT_EQ(r.status, 0) << r;
    // Fatal, since requests 0 and 2 are read next.
    ASSERT_EQ(wiki.requests().size(), 3u);
    EXPECT_EQ(wiki.requests()[0].target, "/api/packages/%40owner/slug/versions");
    EXPECT_EQ(wiki.requests()[2].target, "/api/packages/%40owner/slug/manifest");
    Json data = parse_json(r.out)["data"];
    // The reference is reported as typed; the encoding of the @ is confined to the request paths.
    EXPECT_EQ(data["reference"], "@owner/slug");
    EXPECT_EQ(data["versions"], parse_json(c.versions_out));
    EXPECT_TRUE(data["dist_tags"].is_null());
    // An absent source is mapped to "" so that it can be compared with the row's value.
    EXPECT_EQ(data.contains("source") ? data["source"].get<std::string>() : "", c.source);
    EXPECT_FALSE(data.contains("deps_pinned"));
  }

  wiki.route("GET", "/api/packages/acme/gone/versions", Reply::json(404, R"({"error": "not found"})"));
  wiki.clear_requests();
  CliResult gone = run({"pkg", "info", "acme/gone"});
  EXPECT_EQ(gone.status, 1) << gone;
  // One request: after the 404 for the versions, the other two routes are not asked.
  EXPECT_EQ(wiki.request_count(), 1u);

  CliResult dots = run({"pkg", "info", "acme/x@.."});
  EXPECT_EQ(dots.status, 1) << dots;
  EXPECT_NE(dots.err.find("refused: '..' cannot stand as a path segment. Nothing was sent."), std::string::npos) << dots;
  // Still 1, left over from the acme/gone run, because the log was not cleared. The version ..
  // would have changed the path, so it is refused before sending.
  EXPECT_EQ(wiki.request_count(), 1u);
}

TEST_F(Registry, ChangelogAndView) {
  wiki.route("GET", "/api/packages/owner/slug%401.2.0/changelog", Reply::json(200, R"({"versions": []})"));
  wiki.route("GET", "/api/packages/owner/slug@1.2.0/changelog", Reply::json(200, R"({"versions": []})"));
  wiki.route("GET", "/api/packages/owner/slug/changelog",
             Reply::json(200, R"({"versions": [{"version": "1.0.0", "deprecated": "broken"}]})"));
  struct Case {
    std::vector<std::string> args;
    const char* target;
  };
  // The rows cover the optional query: none, limit alone, and since before limit.
  for (const Case& c : {Case{{"owner/slug@1.2.0"}, "/api/packages/owner/slug%401.2.0/changelog"},
                        Case{{"owner/slug", "--limit", "5"}, "/api/packages/owner/slug/changelog?limit=5"},
                        Case{{"owner/slug", "--since", "1.0.0", "--limit", "5"},
                             "/api/packages/owner/slug/changelog?since=1.0.0&limit=5"},
                        Case{{"owner/slug"}, "/api/packages/owner/slug/changelog"}}) {
    wiki.clear_requests();
    std::vector<std::string> args{"pkg", "changelog"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliResult r = run(args, true);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(targets(), std::vector<std::string>{std::string("GET ") + c.target});
    // The reply with a deprecated version belongs to the route without a version, so the first row
    // has no such hint to expect.
    if (c.args[0] == "owner/slug") {
      EXPECT_EQ(codes_of(parse_json(r.out)), "DEPRECATED_IN_RESULTS ") << r;
    }
  }

  // View does split the reference: the version becomes a path segment of its own, and without one
  // the latest manifest is read.
  wiki.route("GET", "/api/packages/owner/slug/manifest", Reply::json(200, R"({"name": "latest"})"));
  wiki.route("GET", "/api/packages/owner/slug/1.2.0/manifest", Reply::json(200, R"({"name": "old"})"));
  CliResult latest = run({"pkg", "view", "owner/slug"});
  ASSERT_EQ(latest.status, 0) << latest;
  EXPECT_EQ(parse_json(latest.out), parse_json(R"({"name": "latest"})"));
  CliResult old = run({"pkg", "view", "owner/slug@1.2.0"});
  EXPECT_EQ(parse_json(old.out), parse_json(R"({"name": "old"})"));
  wiki.route("GET", "/api/packages/owner/none/manifest", Reply::json(404, R"({"error": "not found"})"));
  CliResult none = run({"pkg", "view", "owner/none"}, true);
  EXPECT_EQ(none.status, 1) << none;
  // Searches both streams together, so the check holds wherever the failure is printed. The space
  // after the colon is part of the expected layout.
  EXPECT_NE((none.out + none.err).find("\"http_status\": 404"), std::string::npos) << none;
}

// ---- vouches and secrets

TEST_F(Registry, VouchAddsRetractsAndRemoves) {
  wiki.route("POST", "/api/packages/owner/slug/vouch", Reply::json(200, R"({"vouched": true, "count": 3})"));
  CliResult add = run({"pkg", "vouch", "owner/slug@1.0.0"}, true);
  ASSERT_EQ(add.status, 0) << add;
  ASSERT_EQ(wiki.requests().size(), 1u);
  EXPECT_EQ(wiki.requests()[0].body, "{}");
  Json env = parse_json(add.out);
  EXPECT_EQ(env["hints"][0]["code"], "VOUCHED");
  EXPECT_EQ(env["hints"][0]["message"], "vouched for owner/slug (3 total)");

  // Without a count in the reply the message simply ends after the name, with no total in
  // brackets.
  wiki.route("POST", "/api/packages/owner/slug/vouch", Reply::json(200, "{}"));
  EXPECT_EQ(parse_json(run({"pkg", "vouch", "owner/slug"}, true).out)["hints"][0]["message"], "vouched for owner/slug");
  // Here the message has no total even though the reply holds a count of 2.0. The DELETE is sent
  // without a body, unlike the POST.
  wiki.route("DELETE", "/api/packages/owner/slug/vouch", Reply::json(200, R"({"count": 2.0})"));
  wiki.clear_requests();
  EXPECT_EQ(parse_json(run({"pkg", "vouch", "owner/slug", "--remove"}, true).out)["hints"][0]["message"],
            "retracted your vouch from owner/slug");
  ASSERT_EQ(wiki.requests().size(), 1u);
  EXPECT_EQ(wiki.requests()[0].body, "");

  wiki.route("DELETE", "/api/pages/owner/slug/vouches/alice", Reply::json(200, R"({"count": 0})"));
  // All leading @ signs are removed, so both spellings reach the same path. A count of 0 is still
  // a count and is shown as 0 remaining.
  for (const char* handle : {"@alice", "@@alice"}) {
    wiki.clear_requests();
    CliResult r = run({"pkg", "vouch", "owner/slug", "--remove-user", handle}, true);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(targets(), std::vector<std::string>{"DELETE /api/pages/owner/slug/vouches/alice"});
    EXPECT_EQ(parse_json(r.out)["hints"][0]["message"], "removed alice's vouch from owner/slug (0 remaining)");
    EXPECT_EQ(parse_json(r.out)["hints"][0]["code"], "VOUCH_REMOVED");
  }
  wiki.clear_requests();
  // A lone @ leaves an empty name, which would address the whole vouches collection instead of one
  // person. It is refused before sending.
  CliResult bare = run({"pkg", "vouch", "owner/slug", "--remove-user", "@"});
  EXPECT_EQ(bare.status, 1) << bare;
  EXPECT_NE(bare.err.find("refused: '' cannot stand as a path segment. Nothing was sent."), std::string::npos) << bare;
  EXPECT_EQ(wiki.request_count(), 0u);

  // The space is encoded in the request path but shown plainly in the message.
  wiki.route("POST", "/api/packages/acme/my tool/vouch", Reply::json(200, "{}"));
  CliResult spaced = run({"pkg", "vouch", "acme/my tool"}, true);
  ASSERT_EQ(spaced.status, 0) << spaced;
  EXPECT_EQ(targets(), std::vector<std::string>{"POST /api/packages/acme/my%20tool/vouch"});
  EXPECT_EQ(parse_json(spaced.out)["hints"][0]["message"], "vouched for acme/my tool");
}

TEST_F(Registry, VouchesLines) {
  struct Case {
    const char* reply;
    const char* out;
  };
  // Pins the text line by line. Without a count the length of the list is used: seven names give
  // 7, five are printed and the rest become +2. With count 9 and two names the remainder is +7.
  // Entries without a text name are counted but not printed, hence the double space before +2. The
  // second line depends on me: a command to vouch, a reason why not, a way to retract, or nothing
  // when me is absent.
  for (const Case& c : {
           Case{R"({"count": 1, "vouches": [{"who": "bob"}]})", "owner/slug: 1 vouch, by bob\n"},
           Case{R"({"vouches": [{"who": "a"}, {"who": "b"}, {"who": "c"}, {"who": "d"}, {"who": "e"}, {"who": "f"}, {"who": "g"}]})",
                "owner/slug: 7 vouches, by a, b, c, d, e +2\n"},
           Case{R"({"count": 9, "vouches": [{"who": "a"}, {"who": "b"}]})", "owner/slug: 9 vouches, by a, b +7\n"},
           Case{R"({"vouches": [{}, {"who": 3}]})", "owner/slug: 2 vouches, by  +2\n"},
           Case{R"({"count": 0, "me": {"vouched": false}, "can_vouch": true})",
                "owner/slug: no vouches yet\nvouch: zorv-wiki pkg vouch owner/slug\n"},
           Case{R"({"count": 0, "me": {"vouched": false}})",
                "owner/slug: no vouches yet\nyou cannot vouch for this page (you are its author or in its org)\n"},
           Case{R"({"count": 1, "vouches": [{"who": "me"}], "me": {"vouched": true}})",
                "owner/slug: 1 vouch, by me\nyou vouched (retract: zorv-wiki pkg vouch owner/slug --remove)\n"},
           Case{R"({"count": 0})", "owner/slug: no vouches yet\n"},
       }) {
    wiki.route("GET", "/api/pages/owner/slug/vouches", Reply::json(200, c.reply));
    // The version in the reference is dropped; the route and the printed lines use owner/slug.
    CliResult r = run({"pkg", "vouches", "owner/slug@2.0.0"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.out) << c.reply;
  }
  // Uses the route left by the last row, so the data is that row's reply passed through unchanged.
  CliResult json = run({"pkg", "vouches", "owner/slug"}, true);
  EXPECT_EQ(parse_json(json.out)["data"], parse_json(R"({"count": 0})"));
}

TEST_F(Registry, SecretsListAsksForTheReferenceUnsplit) {
  // Both spellings of the path are routed, so the answer does not depend on encoding; the check on
  // targets() below is what fixes it as %40.
  wiki.route("GET", "/api/pages/owner/slug%401.0.0/secrets", Reply::json(200, R"({"secrets": [{"name": "TOKEN"}]})"));
  wiki.route("GET", "/api/pages/owner/slug@1.0.0/secrets", Reply::json(200, R"({"secrets": [{"name": "TOKEN"}]})"));
  CliResult r = run({"pkg", "secrets-list", "owner/slug@1.0.0"}, true);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/pages/owner/slug%401.0.0/secrets"});
  EXPECT_EQ(parse_json(r.out)["data"], parse_json(R"({"secrets": [{"name": "TOKEN"}]})"));
}

// ---- dist-tag, deprecate, notes

TEST_F(Registry, DistTags) {
  // Adding a tag needs to know which release it points to, so a reference without an @ is refused
  // and no request is made.
  CliResult bare = run({"pkg", "dist-tag", "add", "owner/slug", "beta"});
  EXPECT_EQ(bare.status, 1) << bare;
  EXPECT_NE(bare.err.find("dist-tag add requires an explicit version: <owner>/<slug>@<version>"), std::string::npos);
  EXPECT_EQ(wiki.request_count(), 0u);

  wiki.route("PUT", "/api/packages/owner/slug/dist-tags/beta", Reply::json(200, R"({"ok": true})"));
  CliResult add = run({"pkg", "dist-tag", "add", "owner/slug@1.2.0", "beta"}, true);
  ASSERT_EQ(add.status, 0) << add;
  ASSERT_EQ(wiki.requests().size(), 1u);
  EXPECT_EQ(wiki.requests()[0].body, R"({"version":"1.2.0"})");
  // Compared as text, which also fixes the key order. The tagged value repeats the reference with
  // its version, and the server's reply is nested under response.
  EXPECT_EQ(parse_json(add.out)["data"].dump(), R"({"tagged":"owner/slug@1.2.0","tag":"beta","response":{"ok":true}})");

  wiki.route("PUT", "/api/packages/%40owner/slug/dist-tags/beta", Reply::json(200, "{}"));
  wiki.route("PUT", "/api/packages/@owner/slug/dist-tags/beta", Reply::json(200, "{}"));
  // Both references contain an @ but no version: one has nothing after it, the other has it before
  // the owner. Neither is refused, and the body asks for latest.
  for (const char* ref : {"owner/slug@", "@owner/slug"}) {
    wiki.clear_requests();
    ASSERT_EQ(run({"pkg", "dist-tag", "add", ref, "beta"}).status, 0) << ref;
    EXPECT_EQ(wiki.requests()[0].body, R"({"version":"latest"})") << ref;
  }
  wiki.route("PUT", "/api/packages/owner/slug/dist-tags/rc 1", Reply::json(200, "{}"));
  wiki.clear_requests();
  // The tag is a path segment as well, so its space must be encoded.
  ASSERT_EQ(run({"pkg", "dist-tag", "add", "owner/slug@1.0.0", "rc 1"}).status, 0);
  EXPECT_EQ(targets(), std::vector<std::string>{"PUT /api/packages/owner/slug/dist-tags/rc%201"});

  // In contrast to add, rm leaves the reference whole: the version stays attached to the slug in
  // the path and in the reported "from".
  wiki.route("DELETE", "/api/packages/owner/slug@1.2.0/dist-tags/beta", Reply::json(200, R"({"gone": 1})"));
  wiki.clear_requests();
  CliResult rm = run({"pkg", "dist-tag", "rm", "owner/slug@1.2.0", "beta"}, true);
  ASSERT_EQ(rm.status, 0) << rm;
  EXPECT_EQ(targets(), std::vector<std::string>{"DELETE /api/packages/owner/slug%401.2.0/dist-tags/beta"});
  EXPECT_EQ(parse_json(rm.out)["data"].dump(), R"({"removed_tag":"beta","from":"owner/slug@1.2.0","response":{"gone":1}})");
  wiki.clear_requests();
  // An empty tag would leave the path ending in dist-tags/, so it is refused without a request.
  CliResult empty_tag = run({"pkg", "dist-tag", "rm", "owner/slug", ""});
  EXPECT_EQ(empty_tag.status, 1) << empty_tag;
  EXPECT_EQ(wiki.request_count(), 0u);

  wiki.route("GET", "/api/packages/owner/slug/dist-tags", Reply::json(200, R"({"dist_tags": {"latest": "1"}})"));
  CliResult ls = run({"pkg", "dist-tag", "ls", "owner/slug"}, true);
  EXPECT_EQ(parse_json(ls.out)["data"], parse_json(R"({"dist_tags": {"latest": "1"}})"));

  // The same route now fails, and the error must name the method, the path and the status.
  wiki.route("PUT", "/api/packages/owner/slug/dist-tags/beta", Reply::json(404, R"({"error": "no such version"})"));
  CliResult missing = run({"pkg", "dist-tag", "add", "owner/slug@9.9.9", "beta"});
  EXPECT_EQ(missing.status, 1) << missing;
  EXPECT_NE(missing.err.find("PUT /api/packages/owner/slug/dist-tags/beta returned 404: "), std::string::npos)
      << missing;
}

TEST_F(Registry, Deprecate) {
  wiki.route("PUT", "/api/packages/owner/slug/1.0.0/deprecate", Reply::json(200, R"({"ok": true})"));
  // The words after the reference are joined with single spaces into one message, so it needs no
  // quoting.
  CliResult r = run({"pkg", "deprecate", "owner/slug@1.0.0", "use", "2.x", "instead"}, true);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(wiki.requests()[0].body, R"({"message":"use 2.x instead"})");
  Json env = parse_json(r.out);
  EXPECT_EQ(env["data"].dump(), R"({"result":"deprecated owner/slug@1.0.0","response":{"ok":true}})");
  EXPECT_EQ(env["hints"][0]["code"], "OK");
  EXPECT_EQ(env["hints"][0]["message"], "deprecated owner/slug@1.0.0");

  // An empty message lifts a deprecation. Leaving the words out and giving only blanks must both
  // send "", not the blanks themselves.
  for (std::vector<std::string> words : {std::vector<std::string>{}, std::vector<std::string>{"   "}}) {
    wiki.clear_requests();
    std::vector<std::string> args{"pkg", "deprecate", "owner/slug@1.0.0"};
    args.insert(args.end(), words.begin(), words.end());
    CliResult un = run(args, true);
    ASSERT_EQ(un.status, 0) << un;
    EXPECT_EQ(wiki.requests()[0].body, R"({"message":""})");
    EXPECT_EQ(parse_json(un.out)["data"]["result"], "un-deprecated owner/slug@1.0.0");
  }

  // Cleared once before both refusals, so the count of 0 afterwards covers the two together. A
  // version is required, and .. cannot be one.
  wiki.clear_requests();
  for (const char* ref : {"owner/slug", "owner/slug@.."}) {
    CliResult refused = run({"pkg", "deprecate", ref, "some", "message"});
    EXPECT_EQ(refused.status, 1) << refused;
  }
  EXPECT_EQ(wiki.request_count(), 0u);

  // After the message has begun, --json does two things at once: it is sent as a word of the
  // message, and it still turns on the envelope.
  CliResult with_json = run({"pkg", "deprecate", "owner/slug@1.0.0", "see", "--json"});
  ASSERT_EQ(with_json.status, 0) << with_json;
  EXPECT_EQ(wiki.requests().back().body, R"({"message":"see --json"})");
  EXPECT_EQ(parse_json(with_json.out)["status"], "ok") << with_json;
}

TEST_F(Registry, Notes) {
  // Without a version the notes go to latest, which appears in the path and in the reported
  // reference.
  wiki.route("PUT", "/api/packages/owner/slug/latest/notes", Reply::json(200, "{}"));
  CliResult msg = run({"pkg", "notes", "owner/slug", "--message", "Fixes"}, true);
  ASSERT_EQ(msg.status, 0) << msg;
  EXPECT_EQ(wiki.requests()[0].body, R"({"notes":"Fixes"})");
  EXPECT_EQ(parse_json(msg.out)["data"].dump(), R"({"updated":"owner/slug@latest","response":{}})");

  wiki.route("PUT", "/api/packages/owner/slug/1.0.0/notes", Reply::json(200, "{}"));
  // Leading blanks and the final newline are there to show that the file is sent unchanged. The
  // same run passes --message too, and the file wins.
  home.write("NOTES.md", "  # 1.0.0\n\n- fixed\n");
  wiki.clear_requests();
  ASSERT_EQ(run({"pkg", "notes", "owner/slug@1.0.0", "--file", "NOTES.md", "--message", "x"}).status, 0);
  EXPECT_EQ(wiki.requests()[0].body, R"({"notes":"  # 1.0.0\n\n- fixed\n"})");

  // Here - is an ordinary file name and not a sign for standard input. The run supplies both, and
  // the file's text must be the one sent.
  home.write("-", "dash file");
  wiki.clear_requests();
  // Built by hand because run() has no way to pass standard input.
  CliResult dash = CliRun(home).wiki(wiki).cwd(home.path()).stdin_bytes("from stdin").run(
      {"pkg", "notes", "owner/slug@1.0.0", "--file", "-"});
  ASSERT_EQ(dash.status, 0) << dash;
  EXPECT_EQ(wiki.requests()[0].body, R"({"notes":"dash file"})");

  // The invalid byte stands on the second line, which is the line number the error must give.
  home.write("bad.md", "ok\n\xff\n");
  std::filesystem::create_directories(home.path() / "folder");
  // Cleared before the four refusals; the check after the loop then proves that none of them
  // reached the server.
  wiki.clear_requests();
  struct Case {
    std::vector<std::string> args;
    // A fragment of the message. For the missing file it stops after the colon, leaving out the
    // reason that follows.
    const char* error;
  };
  for (const Case& c : {Case{{}, R"(provide --message \"...\" or --file notes.md)"},  // JSON-escaped on standard error
                        Case{{"--file", "missing.md"}, "reading missing.md: "},
                        Case{{"--file", "folder"}, "reading folder: a folder, not a file"},
                        Case{{"--file", "bad.md"}, "reading bad.md: not valid UTF-8 at line 2"}}) {
    std::vector<std::string> args{"pkg", "notes", "owner/slug@1.0.0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliResult r = run(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r;
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

}  // namespace
}  // namespace zw
