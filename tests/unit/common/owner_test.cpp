// Who the token belongs to, whose brand guide a command works on, and the owner's brand record.
#include <gtest/gtest.h>

#include "commands/common/owner.h"
#include "support/helper_test_client.h"
#include "support/in_process.h"
#include "support/json_util.h"

namespace zw::test {
namespace {

// Checks how a command finds the owner it works for and then loads that owner's brand. The owner
// is looked for in steps: the given handle, page.json in the folder, package.json, and last the
// signed-in user asked from the wiki; the first usable answer ends the search. The request count
// shows that the wiki is left alone while a local source answers. Members are declared in the
// order they depend on each other, and the folder must exist before a test writes manifests into
// it.
struct Owner : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  WikiClient client{wiki, home};
  std::filesystem::path folder = home.path() / "proj";
  Owner() { std::filesystem::create_directories(folder); }
};

TEST_F(Owner, SignedInUsernameReadsTheIdentityReply) {
  struct Case {
    int status;
    const char* body;
    std::optional<std::string> handle;
  };
  // The name is trimmed of Unicode blanks too, such as the U+3000 in the first row. A user object
  // without a username falls back to the top-level one, but a username of the wrong type does not.
  // A status other than 200 gives nothing, even with a readable name in the body.
  for (const Case& c : std::vector<Case>{
           {200, R"({"user":{"username":"  ada\u3000"}})", "ada"},
           {200, R"({"username":"bob"})", "bob"},
           {200, R"({"user":{"id":1},"username":"bob"})", "bob"},
           {200, R"({"user":{"username":7},"username":"bob"})", std::nullopt},
           {200, R"({"user":{"username":"   "}})", std::nullopt},
           {200, R"({"user":"ada"})", std::nullopt},
           {200, R"([])", std::nullopt},
           {401, R"({"username":"bob"})", std::nullopt},
           {500, R"({"user":{"username":"ada"}})", std::nullopt},
       }) {
    wiki.route("GET", "/auth/me", Reply::json(c.status, c.body));
    EXPECT_EQ(signed_in_username(*client), c.handle) << c.body;
  }
  auto me = wiki.requests_to("GET", "/auth/me");
  // Stops the test here if no request was recorded, since me[0] would then read past the end.
  ASSERT_FALSE(me.empty());
  EXPECT_EQ(me[0].header("Authorization"), "Bearer t0k");
  EXPECT_EQ(me[0].body, "");
  // A lost connection looks the same to the caller as not being signed in.
  wiki.route("GET", "/auth/me", Reply::hang_up());
  EXPECT_EQ(signed_in_username(*client), std::nullopt);
}

TEST_F(Owner, AGivenOwnerWinsTrimmed) {
  // The manifest names another owner, so the first check shows that the given handle wins and the
  // second that a blank one falls through to the file.
  home.write(folder / "page.json", R"({"org":"acme"})");
  EXPECT_EQ(*resolve_brand_owner(std::string(" zorv \t"), *client, folder), "zorv");
  EXPECT_EQ(*resolve_brand_owner(std::string("  "), *client, folder), "acme");  // blank counts as not given
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(Owner, ManifestsAreReadInOrderAndKeysByTypeAndContent) {
  struct Case {
    const char* page_json;  // nullptr: no file
    const char* package_json;
    std::string handle;
  };
  // Within one file org comes before owner, and a blank or non-string value is skipped. A
  // page.json that is broken JSON, starts with a byte order mark, holds invalid UTF-8 or is not an
  // object is passed over without an error, and package.json is read next.
  for (const Case& c : std::vector<Case>{
           {R"({"org":"acme","owner":"ada"})", R"({"org":"pkgorg"})", "acme"},
           {R"({"org":" ","owner":" ada "})", R"({"org":"pkgorg"})", "ada"},
           {R"({"owner":5})", R"({"owner":"pkgowner"})", "pkgowner"},
           {"{not json", R"({"org":"pkgorg"})", "pkgorg"},
           {"\xEF\xBB\xBF{\"org\":\"bom\"}", R"({"org":"pkgorg"})", "pkgorg"},
           {"{\"org\":\"\xff\"}", R"({"org":"pkgorg"})", "pkgorg"},
           {R"(["acme"])", R"({"owner":"pkgowner"})", "pkgowner"},
           {nullptr, R"({"owner":"pkgowner"})", "pkgowner"},
       }) {
    // Clears the previous row's file; otherwise the row without a page.json would read the old
    // one. On the first pass there is nothing to remove, which is not an error.
    std::filesystem::remove(folder / "page.json");
    if (c.page_json) home.write(folder / "page.json", c.page_json);
    home.write(folder / "package.json", c.package_json);
    Result<std::string> r = resolve_brand_owner(std::nullopt, *client, folder);
    ASSERT_TRUE(r) << (c.page_json ? c.page_json : "(none)");
    EXPECT_EQ(*r, c.handle) << (c.page_json ? c.page_json : "(none)");
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(Owner, WithoutManifestTheSignedInUserIsTheOwner) {
  // The file is valid but names no owner, so the search goes on to the wiki.
  home.write(folder / "page.json", R"({"name":"x"})");
  wiki.route("GET", "/auth/me", Reply::json(200, R"({"user":{"username":"ada"}})"));
  EXPECT_EQ(*resolve_brand_owner(std::nullopt, *client, folder), "ada");
}

TEST_F(Owner, NobodyNamedIsAnError) {
  wiki.route("GET", "/auth/me", Reply::json(401, R"({"error":"unauthorized"})"));
  Result<std::string> r = resolve_brand_owner(std::nullopt, *client, folder);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "no owner given, no page.json here, and the registry did not name you: pass the handle, e.g. `zorv-wiki "
            "brand show <owner>`");
}

TEST_F(Owner, TheBrandRecordIsFetchedByTheEncodedHandle) {
  // The route is registered with the plain space, while the recorded target shows the %20 that was
  // really sent.
  wiki.route("GET", "/api/owners/acme co/brand", Reply::json(200, R"({"status":"starter","can_edit":true})"));
  Result<Json> r = fetch_owner_brand(*client, "acme co");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ((*r)["status"], "starter");
  EXPECT_EQ(wiki.requests().back().target, "/api/owners/acme%20co/brand");
}

TEST_F(Owner, ATransportFailureIsReturned) {
  wiki.route("GET", "/api/owners/acme/brand", Reply::hang_up());
  EXPECT_FALSE(fetch_owner_brand(*client, "acme"));
}

TEST(OwnerExit, AFailedBrandReplyEndsTheCommandWithItsEnvelope) {
  TempHome home;
  FakeWiki wiki;
  wiki.route("GET", "/api/owners/nobody/brand", Reply::json(404, R"({"code":"OWNER_NOT_FOUND","error":"no owner"})"));
  WikiClient client{wiki, home};
  InProcessResult c = run_in_process(true, [&]() -> Result<void> {
    ZW_TRY(fetch_owner_brand(*client, "nobody"));
    // This line would put text on standard output. The empty c.out below shows that the command
    // ended at the failed fetch.
    std::fputs("the caller's next step ran\n", stdout);
    return ok();
  });
  EXPECT_EQ(c.status, 1) << c.err;
  EXPECT_EQ(c.out, "");
  Result<Json> envelope = json::parse(c.err);
  ASSERT_TRUE(envelope) << c.err;
  EXPECT_EQ((*envelope)["status"], "error");
  // The envelope keeps the HTTP status and the server's whole reply under data, so a script can
  // still read the original code.
  EXPECT_EQ((*envelope)["data"]["http_status"], 404);
  EXPECT_EQ((*envelope)["data"]["response"]["code"], "OWNER_NOT_FOUND");
}

}  // namespace
}  // namespace zw::test
