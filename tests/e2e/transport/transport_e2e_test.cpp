// The transport as a command meets it: a write whose kept-alive connection is dropped goes once
// and fails, and what says who is asking stays with the wiki when a redirect leaves it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

TEST(TransportE2E, ACommentWhoseConnectionIsDroppedIsSentOnceAndFails) {
  TempHome home;
  FakeWiki wiki;
  // The lookup is answered on a kept-alive connection; the wiki then closes it under the write.
  wiki.route("GET", "/api/pages/acme/w/issues/1", Reply::json(200, R"({"discussion":{"id":"981"}})"));
  wiki.route("POST", "/api/discussions/981/replies", Reply::hang_up());
  auto r = CliRun(home).wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e").env("ZORV_WIKI_JSON", "1").run(
      {"issue", "comment", "acme/w#1", "--body", "hi"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(request_lines(wiki), (std::vector<std::string>{"GET /api/pages/acme/w/issues/1",
                                                           "POST /api/discussions/981/replies"}))
      << r;
  EXPECT_EQ(r.out, "");
  const Json err = parse_json(r.err);
  EXPECT_EQ(err["status"], "error") << r;
  const std::string text = err["data"]["error"].is_string() ? err["data"]["error"].get<std::string>() : "";
  EXPECT_NE(text.find("POST " + wiki.base_url() +
                      "/api/discussions/981/replies (the write was sent in full and may have landed): connection "
                      "closed before message completed"),
            std::string::npos)
      << r;
}

// A write whose request went out whole may have landed however the line dropped: the advice is to
// check, naming the check, never to send it again. A read keeps "run again", without the uploads'
// sentence.
TEST(TransportE2E, ALostWriteSaysItMayHaveLandedAndNamesTheCheck) {
  TempHome home;
  FakeWiki wiki;
  wiki.route("GET", "/api/pages/acme/w/issues/1", Reply::json(200, R"({"discussion":{"id":"981"}})"));
  const Reply drops[] = {Reply::hang_up(), Reply::cut(201, std::string(500, 'x'), 1021)};
  for (const Reply& drop : drops) {
    wiki.clear_requests();
    wiki.route("POST", "/api/discussions/981/replies", drop);
    auto r = CliRun(home).wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e").env("ZORV_WIKI_JSON", "1").run(
        {"issue", "comment", "acme/w#1", "--body", "hi"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(wiki.requests_to("POST", "/api/discussions/981/replies").size(), 1u) << r;
    const Json err = parse_json(r.err);
    ASSERT_EQ(hint_codes(err), std::vector<std::string>{"CONNECTION_LOST"}) << r;
    const Json& hint = err["hints"][0];
    EXPECT_EQ(hint["message"], "the connection to the registry dropped after the write was sent, so it may have landed");
    EXPECT_EQ(hint["action"], "check whether it landed before running the command again");
    EXPECT_EQ(hint["cmd"], "zorv-wiki issue view 'acme/w#1'") << r;
  }

  // A write to a page names the page's view.
  wiki.route("POST", "/api/pages/acme/w/stars", Reply::hang_up());
  auto star = CliRun(home).wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e").env("ZORV_WIKI_JSON", "1").run(
      {"api", "-X", "POST", "/api/pages/acme/w/stars"});
  EXPECT_EQ(star.status, 1) << star;
  const Json star_err = parse_json(star.err);
  ASSERT_EQ(hint_codes(star_err), std::vector<std::string>{"CONNECTION_LOST"}) << star;
  EXPECT_EQ(star_err["hints"][0]["cmd"], "zorv-wiki page view acme/w") << star;

  // A read that dropped is run again.
  wiki.route("GET", "/api/pages/acme/w", Reply::cut(200, "{\"a\":", 100));
  auto read = CliRun(home).wiki(wiki).env("ZORV_WIKI_JSON", "1").run({"api", "/api/pages/acme/w"});
  EXPECT_EQ(read.status, 1) << read;
  const Json read_err = parse_json(read.err);
  ASSERT_EQ(hint_codes(read_err), std::vector<std::string>{"CONNECTION_LOST"}) << read;
  EXPECT_EQ(read_err["hints"][0]["action"], "run the same command again; `zorv-wiki doctor` checks the line") << read;
}

TEST(TransportE2E, ARedirectToAnotherHostCarriesNothingThatSaysWhoIsAsking) {
  TempHome home;
  FakeWiki wiki, other;
  wiki.route("GET", "/api/away", Reply::redirect(302, other.url("/landing")));
  other.route("GET", "/landing", Reply::json(200, R"({"there":true})"));
  auto r = CliRun(home)
               .wiki(wiki)
               .env("ZORV_WIKI_TOKEN", "tok-e2e")
               .env("ZORV_RUN", "background")
               .env("ZORV_HOST", "lab-bench")
               .run({"--build-priority", "background", "--admin-override", "moving a page for its owner", "api",
                     "/api/away"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "{\n  \"there\": true\n}\n");
  EXPECT_EQ(r.err,
            "note: --admin-override: this run's writes to pages that are not yours go through as an admin change, "
            "recorded with the reason \"moving a page for its owner\"\nwarning: " +
                wiki.base_url() +
                " did not confirm X-Zorv-Build-Priority: background. It does not read the header, so the 3D model "
                "builds of these writes are queued at people's priority.\n");
  const Request first = wiki.requests().at(0);
  EXPECT_EQ(first.header("Authorization"), "Bearer tok-e2e");
  EXPECT_EQ(first.header("X-Zorv-Run"), "background");
  EXPECT_EQ(first.header("X-Zorv-Host"), "lab-bench");
  EXPECT_EQ(first.header("X-Wiki-Admin-Override"), "moving a page for its owner");
  ASSERT_EQ(other.request_count(), 1u);
  const Request away = other.requests().at(0);
  for (const char* h : {"Authorization", "Cookie", "X-Zorv-Platform", "X-Zorv-Host", "X-Zorv-Run",
                        "X-Zorv-Build-Priority", "X-Wiki-Admin-Override"})
    EXPECT_FALSE(away.has_header(h)) << h;
  EXPECT_EQ(away.header("User-Agent"), "zorv-wiki-cli/1.8.52");
}

}  // namespace
}  // namespace zw::test
