// The release subcommands that send one request of their own: the paths and bodies they send,
// the replies they print, the refusals that send nothing and the routes a registry may lack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

// Runs one release subcommand per call against a fake registry and compares the request it sent
// with the output it gave. A test sets a route or a fallback, calls run(), then reads the recorded
// requests directly or through only_body(). The wiki keeps recording for the whole test, so
// clear_requests() has to come between steps that count requests or read the first one. Exit
// status 0 goes with a reply on stdout, while the refusals and coded errors exit 1 and report on
// stderr.
class ReleaseHandler : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;

  // The words are taken by value because "release" is put in front of them. With json on, the
  // output is an envelope holding status, data and hints; with json off, the registry's reply is
  // printed bare, so its fields sit at the top level.
  CliResult run(std::vector<std::string> words, bool json = true) const {
    words.insert(words.begin(), "release");
    CliRun r(home);
    r.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok");
    if (json) r.env("ZORV_WIKI_JSON", "1");
    return r.run(words);
  }
  // EXPECT_EQ does not stop the test, so an empty request list must be handled here: it yields a
  // null Json, and the caller's comparison fails instead of reading reqs[0] out of bounds.
  Json only_body() const {
    auto reqs = wiki.requests();
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? Json() : parse_json(reqs[0].body);
  }
};

// The hint needs a "releases" key that holds an array with nothing in it. A missing key or an
// empty object gets none, although the object is empty too, and the reply still comes through
// unchanged as data.
TEST_F(ReleaseHandler, ListHintsOnlyOnAnEmptyArray) {
  const struct {
    const char* reply;
    bool hinted;
  } cases[] = {{R"({"releases":[]})", true},
               {R"({"releases":[{"version":"1.0"}]})", false},
               {R"({"other":1})", false},
               {R"({"releases":{}})", false}};
  for (const auto& c : cases) {
    // The path is the same in each round, so the test depends on the newest reply replacing the
    // one before it.
    wiki.route("GET", "/api/pages/acme/tool/releases", Reply::json(200, c.reply));
    CliResult r = run({"list", "acme/tool"});
    ASSERT_EQ(r.status, 0) << r;
    Json env = parse_json(r.out);
    EXPECT_EQ(env["status"], "ok") << r;
    EXPECT_EQ(env["data"], parse_json(c.reply));
    // This has to be an ASSERT, since the lines below index hints[0].
    ASSERT_EQ(hint_codes(env).size(), c.hinted ? 1u : 0u) << c.reply;
    if (c.hinted) {
      EXPECT_EQ(env["hints"][0]["code"], "RELEASE_LIST_EMPTY");
      EXPECT_EQ(env["hints"][0]["cmd"], "zorv-wiki release assets acme/tool <version>");
    }
  }
  // A bare slug is the page routes' business.
  wiki.route("GET", "/api/pages/tool/releases/1.0", Reply::json(200, R"({"version":"1.0"})"));
  CliResult view = run({"view", "tool", "1.0"}, false);
  EXPECT_EQ(view.status, 0) << view;
  EXPECT_EQ(parse_json(view.out)["version"], "1.0") << view;
}

// Neither reference has a slash, so there is no owner to build a package path from. The refusal is
// status 1 with a JSON error, unlike the status 2 given for missing arguments.
TEST_F(ReleaseHandler, PackageRoutesRefuseAReferenceWithoutOwner) {
  for (const char* ref : {"tool", "pg_abc123"}) {
    CliResult r = run({"assets", ref, "1.0"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.out.empty()) << r;
    EXPECT_NE(parse_json(r.err)["data"].value("error", "").find("`release assets` needs an owner-qualified reference"),
              std::string::npos)
        << r;
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(ReleaseHandler, DeleteNeedsConfirmAndEncodesTheVersion) {
  // --force alone is not consent. It only becomes ?force=true in the request once --confirm is
  // there as well.
  CliResult forced = run({"delete", "acme/tool", "1.0 beta/x", "--force"});
  EXPECT_EQ(forced.status, 1) << forced;
  EXPECT_NE(forced.err.find("refusing to delete release 1.0 beta/x: this unpublishes the whole version"),
            std::string::npos)
      << forced;
  EXPECT_EQ(wiki.request_count(), 0u);

  // A fallback answers whatever path arrives, so a wrongly encoded version shows up in the target
  // comparison and not as an unmatched route.
  wiki.fallback(Reply::json(200, R"({"deleted":true})"));
  CliResult both = run({"delete", "acme/tool", "1.0 beta/x", "--force", "--confirm"});
  EXPECT_EQ(both.status, 0) << both;
  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "DELETE");
  // The space becomes %20 and the slash %2F, which keeps "1.0 beta/x" a single path segment. A raw
  // slash would split it in two and address another route.
  EXPECT_EQ(reqs[0].target, "/api/packages/acme/tool/releases/1.0%20beta%2Fx?force=true");

  wiki.clear_requests();
  wiki.fallback(Reply::json(200, "{}"));
  ASSERT_EQ(run({"delete-asset", "acme/tool", "1+0", "a b/c.zip"}).status, 0);
  // The plus is encoded as well: "1+0" is sent as 1%2B0, so a server that reads a plus as a space
  // still sees the right version.
  EXPECT_EQ(wiki.requests().at(0).target, "/api/packages/acme/tool/1%2B0/assets/a%20b%2Fc.zip");
}

TEST_F(ReleaseHandler, NotesReadsTheFileBeforeTheMessage) {
  home.write("notes.md", "from the file\n");
  home.write("bad.md", std::string("ok\n\xff\n"));
  wiki.route("PUT", "/api/packages/acme/tool/1.0/notes", Reply::json(200, R"({"ok":true})"));
  CliResult r = run({"notes", "acme/tool", "1.0", "-m", "typed", "--file", (home.path() / "notes.md").string()});
  ASSERT_EQ(r.status, 0) << r;
  // Both sources were given and only the file's text is sent, with its final newline kept.
  EXPECT_EQ(only_body(), (Json{{"notes", "from the file\n"}}));

  // Cleared here so that the zero count at the end covers both refusals and the run with neither
  // option.
  wiki.clear_requests();
  const std::string missing = (home.path() / "none.md").string();
  const struct {
    std::string path;
    std::string error;
  } refusals[] = {{missing, "reading " + missing + ": No such file or directory"},
                  {(home.path() / "bad.md").string(),
                   "reading " + (home.path() / "bad.md").string() + ": not valid UTF-8 at line 2"}};
  for (const auto& c : refusals) {
    CliResult bad = run({"notes", "acme/tool", "1.0", "--file", c.path});
    EXPECT_EQ(bad.status, 1) << bad;
    EXPECT_EQ(parse_json(bad.err)["data"]["error"], c.error) << bad;
  }
  CliResult neither = run({"notes", "acme/tool", "1.0"});
  EXPECT_EQ(neither.status, 1);
  EXPECT_EQ(parse_json(neither.err)["data"]["error"], "provide --message \"...\" or --file notes.md");
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(ReleaseHandler, EditBodiesAndTheRouteARegistryMayLack) {
  const std::string route = "/api/pages/acme/tool/releases/1.0";
  wiki.route("PATCH", route, Reply::json(200, R"({"ok":true})"));
  // An empty title is still a title: the option was given, so it is sent as "". Leaving the option
  // out is what counts as nothing to edit, as the run without options shows.
  ASSERT_EQ(run({"edit", "acme/tool", "1.0", "--title", ""}).status, 0);
  EXPECT_EQ(only_body().dump(), R"({"title":""})");

  wiki.clear_requests();
  home.write("log.md", "file log");
  ASSERT_EQ(run({"edit", "acme/tool", "1.0", "--changelog", "typed", "--changelog-file",
                 (home.path() / "log.md").string()})
                .status,
            0);
  EXPECT_EQ(only_body(), (Json{{"changelog", "file log"}}));

  wiki.clear_requests();
  CliResult nothing = run({"edit", "acme/tool", "1.0"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(parse_json(nothing.err)["data"]["error"], "nothing to edit: pass --title and/or --changelog/--changelog-file");
  CliResult unreadable = run({"edit", "acme/tool", "1.0", "--changelog-file", (home.path() / "none").string()});
  EXPECT_EQ(unreadable.status, 1);
  // The edit error is the bare system message, whereas notes puts "reading" and the path before
  // it.
  EXPECT_EQ(parse_json(unreadable.err)["data"]["error"], "No such file or directory") << unreadable;
  EXPECT_EQ(wiki.request_count(), 0u);

  // A 404 without a "code" is read as a registry that lacks this route, so the run exits 0 as
  // unavailable and suggests another command. The same status with a "code" further down is an
  // answer about the release itself, and that is an error.
  wiki.route("PATCH", route, Reply::json(404, R"({"error":"no route"})"));
  CliResult missing = run({"edit", "acme/tool", "1.0", "--title", "T"});
  EXPECT_EQ(missing.status, 0) << missing;
  Json env = parse_json(missing.out);
  EXPECT_EQ(env["status"], "unavailable");
  EXPECT_EQ(env["data"], (Json{{"reference", "acme/tool"}, {"version", "1.0"}}));
  EXPECT_EQ(env["hints"][0]["code"], "ENDPOINT_NOT_YET_AVAILABLE");
  EXPECT_EQ(env["hints"][0]["cmd"], "zorv-wiki release notes acme/tool 1.0 -m \"...\"");

  wiki.route("PATCH", route, Reply::json(404, R"({"code":"NO_RELEASE","error":"no such version"})"));
  CliResult coded = run({"edit", "acme/tool", "1.0", "--title", "T"});
  EXPECT_EQ(coded.status, 1) << coded;
  EXPECT_TRUE(coded.out.empty());
  EXPECT_EQ(parse_json(coded.err)["status"], "error");
}

TEST_F(ReleaseHandler, DeleteAssetTreats405AsMissingWhateverItHolds) {
  const std::string route = "/api/packages/acme/tool/1.0/assets/a.zip";
  // A 405 means the route does not take DELETE, so the "code" in its body does not turn it into an
  // error. For a 404 the code does decide, as the second half shows.
  wiki.route("DELETE", route, Reply::json(405, R"({"code":"METHOD"})"));
  CliResult r = run({"delete-asset", "acme/tool", "1.0", "a.zip"});
  EXPECT_EQ(r.status, 0) << r;
  Json env = parse_json(r.out);
  EXPECT_EQ(env["status"], "unavailable");
  EXPECT_EQ(env["data"], (Json{{"reference", "acme/tool"}, {"version", "1.0"}, {"filename", "a.zip"}}));
  EXPECT_EQ(env["hints"][0]["code"], "ENDPOINT_NOT_YET_AVAILABLE");
  EXPECT_FALSE(env["hints"][0].contains("cmd"));

  wiki.route("DELETE", route, Reply::json(404, R"({"code":"NOT_FOUND"})"));
  CliResult coded = run({"delete-asset", "acme/tool", "1.0", "a.zip"});
  EXPECT_EQ(coded.status, 1) << coded;
  EXPECT_EQ(parse_json(coded.err)["status"], "error");
}

TEST_F(ReleaseHandler, CreateAndPlatformBodies) {
  wiki.route("POST", "/api/pages/acme/tool/releases", Reply::json(201, R"({"ok":true})"));
  CliResult created = run({"create", "acme/tool", "1.0"}, false);
  ASSERT_EQ(created.status, 0) << created;
  EXPECT_EQ(only_body().dump(), R"({"version":"1.0"})");
  EXPECT_EQ(parse_json(created.out), (Json{{"ok", true}}));

  wiki.clear_requests();
  ASSERT_EQ(run({"create", "acme/tool", "2.0", "--binary-path", "b/x", "--changelog", "c", "--title", "t"}).status, 0);
  // Comparing the dumped text also fixes the key order: version, title, changelog, binary_path,
  // whatever order the options were typed in.
  EXPECT_EQ(only_body().dump(), R"({"version":"2.0","title":"t","changelog":"c","binary_path":"b/x"})");

  wiki.clear_requests();
  // "windows-x64" joins a platform and an arch, and --from takes only the platform, so the value
  // is refused before a request goes out.
  CliResult axis = run({"platform", "acme/tool", "1.0", "linux", "--from", "windows-x64"});
  EXPECT_EQ(axis.status, 1) << axis;
  EXPECT_NE(parse_json(axis.err)["data"].value("error", "").find("names an arch (x64) but this flag sets only the platform"),
            std::string::npos)
      << axis;
  EXPECT_EQ(wiki.request_count(), 0u);

  wiki.route("PUT", "/api/packages/acme/tool/1.0/platform", Reply::json(200, R"({"ok":true})"));
  ASSERT_EQ(run({"platform", "acme/tool", "1.0", "Mac"}).status, 0);
  // "Mac" is normalised to "macos", and "from" is sent as "any" when --from is not given.
  EXPECT_EQ(only_body().dump(), R"({"platform":"macos","from":"any"})");
}

}  // namespace
}  // namespace zw::test
