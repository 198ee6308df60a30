/*
 * Drives the whoami, status and health commands against a fake wiki and checks the exit value and
 * what lands on each output stream. A failed Result means that no reply arrived and nothing was
 * printed, while an HTTP error status is printed as an error envelope and returned as the value 1.
 * Whoami reads the account first and then adds organisations and notification settings, whose
 * failures do not fail the command. Replies given as a list are used up in order, one per call.
 */
#include <gtest/gtest.h>

#include "commands/status/status.h"
#include "commands/whoami/whoami.h"
#include "system_test_util.h"

namespace zw {
namespace {

using commands::read_whoami_facts;
using test::Captured;
using test::FakeWiki;
using test::Reply;
using test::WikiClient;

// The account reply already holds `orgs` and `notifications` with unfit values. Both are
// overwritten in place, so the dump keeps the member order of the first reply.
TEST(Whoami, MergesOrganisationsAndPreferencesWithItsHints) {
  FakeWiki wiki;
  wiki.route("GET", "/auth/me",
             Reply::json(200, R"({"user":{"username":"ada","email":"ada@example.com","isEmailPublic":false},)"
                              R"("orgs":"replaced","notifications":1})"));
  // Covers three shapes of entry: an object with a name, a plain text and an object with an empty
  // slug. All three stay in the data, but the hint counts and lists only the two that yield a
  // name.
  wiki.route("GET", "/api/me/orgs", Reply::json(200, R"({"orgs":[{"name":"acme"},"labs",{"slug":""}]})"));
  wiki.route("GET", "/api/me/notify-prefs", Reply::json(200, R"({"prefs":{"default":"all"}})"));
  WikiClient c(wiki);
  Captured cap(true);
  auto status = commands::run_whoami(c.client, cap.printer);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(*status, 0);
  const Json env = cap.out_json();
  EXPECT_EQ(env["status"], "ok");
  // Existing members are replaced where they stand.
  EXPECT_EQ(env["data"].dump(), R"({"user":{"username":"ada","email":"ada@example.com","isEmailPublic":false},)"
                                R"("orgs":[{"name":"acme"},"labs",{"slug":""}],"notifications":{"default":"all"}})");
  // The second hint appears because the account has an email address and marks it as not public.
  ASSERT_EQ(test::hint_codes(env), (std::vector<std::string>{"WHOAMI_CONTEXT", "EMAIL_VISIBILITY"}));
  EXPECT_EQ(env["hints"][0]["message"], "authenticated as ada; member of 2 org(s): acme, labs");
  EXPECT_NE(env["hints"][1]["message"].get<std::string>().find("your email is private"), std::string::npos);
  EXPECT_EQ(cap.err.text, "");
  const auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The token goes with the two extra requests as well as with the first.
  for (const auto& r : reqs) EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
}

// Each extra request may fail without failing the command. When the organisations cannot be read,
// those in the account reply stay and feed the hint, as "kept" does. A settings reply without a
// `prefs` member is taken whole, and a `prefs` of null is copied as null. A `null` account reply
// becomes an empty object.
TEST(Whoami, EnrichmentFailuresAndOddValues) {
  struct Case {
    const char* name;
    const char* me;
    Reply orgs;
    Reply prefs;
    const char* data;
    std::vector<std::string> codes;
    const char* first_message;
  };
  const std::vector<Case> cases = {
      {"orgs route 404 and prefs null",
       R"({"user":{"username":"ada"},"orgs":["kept"]})",
       Reply::json(404, "{}"),
       Reply::json(200, R"({"prefs":null})"),
       R"({"user":{"username":"ada"},"orgs":["kept"],"notifications":null})",
       {"WHOAMI_CONTEXT"},
       "authenticated as ada; member of 1 org(s): kept"},
      {"orgs reply without orgs, prefs without prefs",
       R"({"username":"top","email":""})",
       Reply::json(200, R"({"x":1})"),
       Reply::json(200, R"({"level":"all"})"),
       R"({"username":"top","email":"","notifications":{"level":"all"}})",
       {"WHOAMI_CONTEXT"},
       "authenticated as top; no org memberships"},
      {"username that is a number",
       R"({"user":{"username":5,"name":"Ada"}})",
       Reply::hang_up(),
       Reply::json(500, "{}"),
       R"({"user":{"username":5,"name":"Ada"}})",
       {"WHOAMI_CONTEXT"},
       "authenticated as you; no org memberships"},
      {"null reply",
       "null",
       Reply::json(404, "{}"),
       Reply::json(404, "{}"),
       "{}",
       {"WHOAMI_CONTEXT"},
       "authenticated as you; no org memberships"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeWiki wiki;
    wiki.route("GET", "/auth/me", Reply::json(200, k.me));
    wiki.route("GET", "/api/me/orgs", k.orgs);
    wiki.route("GET", "/api/me/notify-prefs", k.prefs);
    WikiClient c(wiki);
    Captured cap(true);
    auto status = commands::run_whoami(c.client, cap.printer);
    // Even the hang-up and the 500 leave a successful result, unlike the same failures on the
    // account request.
    ASSERT_TRUE(status) << status.error().text();
    const Json env = cap.out_json();
    EXPECT_EQ(env["data"].dump(), k.data);
    EXPECT_EQ(test::hint_codes(env), k.codes);
    EXPECT_EQ(env["hints"][0]["message"], k.first_message);
  }
}

// Feeds the parser directly, without a wiki. Names are looked up in `user` first and then at the
// top level.
TEST(Whoami, EmailFactsFollowTheirKeyOrder) {
  auto facts = read_whoami_facts(Json::parse(
      R"({"user":{"name":"n","email":"e@x","isEmailPublic":"yes","is_email_public":false,"commit_email":"c@x"}})"));
  EXPECT_EQ(facts.user_name, "n");
  EXPECT_EQ(facts.email, "e@x");
  // The text "yes" is no boolean, so it is passed over and `is_email_public` decides. An empty
  // optional does not equal false, so this also shows that a value was found.
  EXPECT_EQ(facts.email_public, false);
  EXPECT_EQ(facts.commit_email, "c@x");
  auto none = read_whoami_facts(Json::parse(R"({"user":{"email":null},"username":"top"})"));
  EXPECT_EQ(none.user_name, "top");  // `user` holds none of its three keys
  EXPECT_FALSE(none.email);
  EXPECT_FALSE(none.email_public);
  // A `user` that is not an object counts as absent: the top level names the account.
  for (const char* user : {R"("ada")", "7", "[]", "null"}) {
    // Builds, for example, `{"user":7,"username":"bob",...}`, so the odd value stands where the
    // nested object is expected.
    auto flat = read_whoami_facts(Json::parse(std::string(R"({"user":)") + user +
                                              R"(,"username":"bob","email":"b@x.org","isEmailPublic":true})"));
    EXPECT_EQ(flat.user_name, "bob") << user;
    EXPECT_EQ(flat.email, "b@x.org") << user;
    EXPECT_EQ(flat.email_public, true) << user;
  }
}

// A 401 is still a reply, so the call succeeds with the value 1 and the envelope goes to the error
// stream.
TEST(Whoami, ErrorStatusIsTheMappedErrorAndStopsThere) {
  FakeWiki wiki;
  wiki.route("GET", "/auth/me", Reply::json(401, R"({"error":"bad token"})"));
  WikiClient c(wiki);
  Captured cap(true);
  auto status = commands::run_whoami(c.client, cap.printer);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(cap.out.text, "");
  const Json env = cap.err_json();
  EXPECT_EQ(env["status"], "error");
  EXPECT_EQ(env["data"]["http_status"], 401);
  EXPECT_FALSE(test::hint_codes(env).empty());
  // One request means that neither organisations nor settings were asked for after the refusal.
  EXPECT_EQ(wiki.request_count(), 1u);
}

// Without any reply there is no status to map, so the error goes back to the caller and both
// streams stay empty.
TEST(Whoami, NoReplyIsTheClientsError) {
  FakeWiki wiki;
  wiki.route("GET", "/auth/me", Reply::hang_up());
  WikiClient c(wiki);
  Captured cap;
  auto status = commands::run_whoami(c.client, cap.printer);
  ASSERT_FALSE(status);
  EXPECT_EQ(cap.out.text + cap.err.text, "");
}

TEST(Status, RollupUnavailableAndErrors) {
  FakeWiki wiki;
  // The two 404 replies differ in their `code` member. Without it the route is taken as not there
  // yet, which gives "unavailable" and exit 0; with NOT_FOUND it is a real error and exit 1.
  wiki.route("GET", "/api/status",
             {Reply::json(200, R"({"open":3})"), Reply::json(404, R"({"error":"not found"})"),
              Reply::json(404, R"({"code":"NOT_FOUND"})")});
  WikiClient c(wiki);
  {
    Captured cap(true);
    EXPECT_EQ(*commands::run_status(c.client, cap.printer), 0);
    // The exact dump also shows that an envelope without hints has no `hints` member at all.
    EXPECT_EQ(cap.out_json().dump(), R"({"status":"ok","data":{"open":3}})");
  }
  {
    Captured cap(true);
    EXPECT_EQ(*commands::run_status(c.client, cap.printer), 0);
    const Json env = cap.out_json();
    EXPECT_EQ(env["status"], "unavailable");
    EXPECT_EQ(env["data"].dump(), R"({"endpoint":"/api/status"})");
    ASSERT_EQ(test::hint_codes(env), std::vector<std::string>{"ENDPOINT_NOT_YET_AVAILABLE"});
    EXPECT_EQ(env["hints"][0]["level"], "warn");
    EXPECT_EQ(env["hints"][0]["message"], "the /api/status rollup is not live on this registry yet");
  }
  {
    Captured cap(true);
    EXPECT_EQ(*commands::run_status(c.client, cap.printer), 1);
    EXPECT_EQ(cap.out.text, "");
    EXPECT_EQ(cap.err_json()["data"]["http_status"], 404);
  }
}

// In human mode the data is printed as indented JSON without the envelope. Hints go to the other
// stream, so a script that reads standard output gets JSON alone.
TEST(Status, HumanUnavailableGoesToStandardOutputWithTheHintOnStandardError) {
  FakeWiki wiki;
  wiki.route("GET", "/api/status", Reply::json(404, "{}"));
  WikiClient c(wiki);
  Captured cap(false);
  EXPECT_EQ(*commands::run_status(c.client, cap.printer), 0);
  EXPECT_EQ(cap.out.text, "{\n  \"endpoint\": \"/api/status\"\n}\n");
  EXPECT_EQ(cap.err.text,
            "warning [ENDPOINT_NOT_YET_AVAILABLE]: the /api/status rollup is not live on this registry yet\n"
            "  -> use `zorv-wiki discover popular` or per-page `zorv-wiki pr list <slug>` for now\n");
}

TEST(Health, ReportAndUnavailableRegistry) {
  FakeWiki wiki;
  // The first call uses up the 200 and the second gets the 503, so the two runs below must stay in
  // this order.
  wiki.route("GET", "/health",
             {Reply::json(200, R"({"service":"wiki","version":"2"})"), Reply::json(503, R"({"error":"down"})")});
  WikiClient c(wiki);
  {
    Captured cap(false);
    EXPECT_EQ(*commands::run_health(c.client, cap.printer), 0);
    EXPECT_EQ(cap.out.text, "{\n  \"service\": \"wiki\",\n  \"version\": \"2\"\n}\n");
  }
  Captured cap(true);
  EXPECT_EQ(*commands::run_health(c.client, cap.printer), 1);
  const Json env = cap.err_json();
  EXPECT_EQ(env["data"]["http_status"], 503);
  const auto codes = test::hint_codes(env);
  // Only the presence of the code is required, so further hints may be added without breaking this
  // test. The envelope is printed on failure to show what came instead.
  EXPECT_NE(std::find(codes.begin(), codes.end(), "REGISTRY_UNAVAILABLE"), codes.end()) << env.dump();
}

}  // namespace
}  // namespace zw
