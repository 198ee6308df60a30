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
  EXPECT_EQ(text.rfind("POST " + wiki.base_url() + "/api/discussions/981/replies: connection closed before message "
                       "completed",
                       0),
            0u)
      << r;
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
