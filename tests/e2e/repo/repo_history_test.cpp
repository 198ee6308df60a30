// `repo log`, `repo contributors` and `repo status` end to end: the requests, the reply as data,
// and the advice `status` adds (pending breadcrumbs, the README left out).
#include <gtest/gtest.h>

#include "repo_fixture.h"

namespace zw::test {
namespace {

// Uses a bare FakeWiki, because these commands need JSON replies that each test sets itself.
struct History : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  CliResult run(std::vector<std::string> args) const {
    CliRun r(home);
    r.wiki(wiki);
    return r.run(args);
  }
};

// With --json the reply is put under "data", and without it the reply is printed as it came.
TEST_F(History, LogAndContributorsPrintTheReply) {
  wiki.route("GET", "/api/pages/acme/widget/log", Reply::json(200, R"({"log": [{"sha": "abc"}]})"));
  wiki.route("GET", "/api/pages/acme/widget/contributors", Reply::json(200, R"({"contributors": ["ann"]})"));
  auto limited = run({"--json", "repo", "log", "acme/widget", "--limit", "5"});
  ASSERT_EQ(limited.status, 0) << limited;
  EXPECT_EQ(parse_json(limited.out)["data"], Json::parse(R"({"log": [{"sha": "abc"}]})"));
  auto bare = run({"repo", "log", "acme/widget"});
  ASSERT_EQ(bare.status, 0) << bare;
  EXPECT_EQ(parse_json(bare.out), Json::parse(R"({"log": [{"sha": "abc"}]})"));
  auto logs = wiki.requests_to("GET", "/api/pages/acme/widget/log");
  ASSERT_EQ(logs.size(), 2u);
  // A limit is sent as a query, and without the option no query is added.
  EXPECT_EQ(logs[0].target, "/api/pages/acme/widget/log?limit=5");
  EXPECT_EQ(logs[1].target, "/api/pages/acme/widget/log");

  auto c = run({"--json", "repo", "contributors", "acme/widget"});
  ASSERT_EQ(c.status, 0) << c;
  EXPECT_EQ(parse_json(c.out)["data"]["contributors"][0], "ann");
  EXPECT_EQ(wiki.requests_to("GET", "/api/pages/acme/widget/contributors")[0].target,
            "/api/pages/acme/widget/contributors");

  // The new route replaces the earlier reply. On failure the envelope goes to standard error and
  // carries the wiki's status.
  wiki.route("GET", "/api/pages/acme/widget/log", Reply::json(404, R"({"error": "Page not found"})"));
  auto missing = run({"--json", "repo", "log", "acme/widget"});
  EXPECT_EQ(missing.status, 1) << missing;
  EXPECT_EQ(parse_json(missing.err)["data"]["http_status"], 404);
}

// One page reply and one breadcrumbs reply with the advice they should lead to. An empty message
// means no hint at all, while an empty cmd means a hint without a command.
struct StatusCase {
  const char* name;
  Json page;
  Reply crumbs;
  std::optional<std::string> message;  // BREADCRUMBS_PENDING_APPROVAL, when expected
  std::optional<std::string> cmd;
};

TEST_F(History, StatusAdvisesOnPendingBreadcrumbs) {
  // The address ends in two slashes, and both have to go before "/breadcrumbs" is added.
  const Json page = Json::parse(R"({"page": {"owner": "acme", "slug": "widget", "readme": "# hi"},
                                    "url": "https://w.example/acme/widget//"})");
  // Without an address the link is built from the wiki's default address, the owner and the slug.
  const Json no_url = Json::parse(R"({"page": {"owner": "acme", "slug": "widget"}})");
  // An entry is pending by its "status", or by its "state" when it has no status, so "done" with a
  // pending state is not counted. The command takes the id of the first pending entry, 17 in the
  // first case. An id with a space is quoted for the shell, and the value true is not accepted as
  // an id. A 404 for the breadcrumbs gives no advice and does not fail the command.
  const std::vector<StatusCase> cases{
      {"numeric id", page,
       Reply::json(200, R"({"breadcrumbs": [{"id": 17, "status": "pending"}, {"_id": "x", "state": "pending"}]})"),
       "2 breadcrumb(s) pending your approval: https://w.example/acme/widget/breadcrumbs",
       "zorv-wiki breadcrumb approve 17"},
      {"text _id", no_url,
       Reply::json(200, R"({"breadcrumbs": [{"status": "done", "state": "pending", "id": 1},
                                            {"_id": "bc 9", "state": "pending"}]})"),
       "1 breadcrumb(s) pending your approval: https://zorv.wiki/acme/widget/breadcrumbs",
       "zorv-wiki breadcrumb approve 'bc 9'"},
      {"no id", no_url, Reply::json(200, R"({"breadcrumbs": [{"status": "pending", "id": true}]})"),
       "1 breadcrumb(s) pending your approval: https://zorv.wiki/acme/widget/breadcrumbs", std::nullopt},
      {"older wiki", page, Reply::json(404, R"({"error": "not found"})"), std::nullopt, std::nullopt},
      {"none pending", page, Reply::json(200, R"({"breadcrumbs": [{"status": "approved"}]})"), std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wiki.route("GET", "/api/pages/acme/widget", Reply::json(200, c.page.dump()));
    wiki.route("GET", "/api/pages/acme/widget/breadcrumbs", c.crumbs);
    // Clears the requests of the case before, so that index 0 below belongs to this one.
    wiki.clear_requests();
    auto r = run({"--json", "repo", "status", "acme/widget"});
    ASSERT_EQ(r.status, 0) << r;
    Json env = parse_json(r.out);
    ASSERT_TRUE(env.is_object()) << r.out;
    EXPECT_FALSE(env["data"]["page"].contains("readme"));
    // Points into env, which has to outlive it, and stays null when no such hint is found.
    const Json* crumb = nullptr;
    for (const auto& h : env["hints"])
      if (h["code"] == "BREADCRUMBS_PENDING_APPROVAL") crumb = &h;
    // Checks both directions: a hint that is missing and one that should not be there.
    EXPECT_EQ(crumb != nullptr, c.message.has_value()) << env.dump();
    if (crumb && c.message) {
      EXPECT_EQ((*crumb)["message"], *c.message);
      EXPECT_EQ((*crumb)["level"], "warn");
      EXPECT_EQ(crumb->contains("cmd"), c.cmd.has_value());
      if (c.cmd) {
        EXPECT_EQ((*crumb)["cmd"], *c.cmd);
      }
      // Compares addresses, so it is this very hint that has to come last.
      EXPECT_EQ(&env["hints"].back(), crumb);  // after the others
    }
    // The wiki is asked for pending entries only, yet the mixed replies above show that the
    // program still filters them itself.
    EXPECT_EQ(wiki.requests_to("GET", "/api/pages/acme/widget/breadcrumbs")[0].query(), "state=pending");
  }
  // The README texts are taken out of the data and said so.
  wiki.route("GET", "/api/pages/acme/widget", Reply::json(200, page.dump()));
  auto r = run({"--json", "repo", "status", "acme/widget"});
  bool omitted = false;
  const Json env = parse_json(r.out);
  for (const auto& h : env["hints"]) omitted |= h["code"] == "README_OMITTED";
  EXPECT_TRUE(omitted) << r.out;

  // A missing page fails the command, unlike missing breadcrumbs.
  wiki.route("GET", "/api/pages/acme/widget", Reply::json(404, R"({"error": "Page not found"})"));
  auto gone = run({"repo", "status", "acme/widget"});
  EXPECT_EQ(gone.status, 1) << gone;
}

}  // namespace
}  // namespace zw::test
