// `pkg add` end to end: the real binary edits package.json in its working folder, then asks the
// wiki to resolve the very same references; refusals write nothing and send nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw {
namespace {

using test::CliResult;
using test::CliRun;
using test::Reply;

// Runs `pkg add` in a project folder under a temporary home and compares the manifest it leaves
// behind, byte for byte, with the expected text. The constructor prepares a wiki that answers the
// resolve request with an empty list, so a successful run has nothing to download and the tests
// can look at the edit and the request alone. Each test writes the manifest, runs the command,
// then reads the file back and picks the resolve requests out of the wiki's log. The project
// folder starts without a package.json, which the first refusal case relies on.
struct PkgAddE2E : ::testing::Test {
  test::TempHome home;
  test::FakeWiki wiki;

  PkgAddE2E() {
    // Bodies are kept because the tests look for the requested specs inside them.
    wiki.keep_request_bodies(true);
    wiki.fallback(Reply::json(404, R"({"error":"not found"})"));
    wiki.route("POST", "/api/packages/resolve", Reply::json(200, R"({"resolved":[]})"));
    std::filesystem::create_directories(project());
  }
  std::filesystem::path project() const { return home.path() / "proj"; }
  std::filesystem::path manifest() const { return project() / "package.json"; }
  CliResult run(const std::vector<std::string>& args) const {
    CliRun r(home);
    r.wiki(wiki).cwd(project()).env("ZORVPKG_PREFIX", (home.path() / "store").string());
    return r.run(args);
  }
  // Filters by method and path, so other requests the command may send do not disturb the count.
  std::vector<test::Request> resolves() const {
    std::vector<test::Request> out;
    for (const auto& q : wiki.requests())
      if (q.method == "POST" && q.path == "/api/packages/resolve") out.push_back(q);
    return out;
  }
};

TEST_F(PkgAddE2E, RecordsTheReferencesThenInstallsThem) {
  struct Case {
    const char* name;
    const char* before;
    std::vector<std::string> args;
    const char* after;  // the whole file as written
    const char* asked;  // the spec the resolver is asked for, verbatim
  };
  // The file and the request differ for a reference without a version: package.json gets "*" while
  // the resolver is asked for "latest". An array section or an array root is only reformatted, yet
  // the reference is still resolved. The number case uses values that a double or a 64-bit integer
  // would change, such as 1.50 or a 30-digit integer.
  const std::vector<Case> cases = {
      {"new section at the end, latest is a star", R"({"name":"me/app","version":"1.0.0"})",
       {"acme/tool"},
       "{\n  \"name\": \"me/app\",\n  \"version\": \"1.0.0\",\n  \"dependencies\": {\n    \"acme/tool\": \"*\"\n  }\n}\n",
       "\"acme/tool\":\"latest\""},
      {"a range and an explicit latest", R"({"dependencies":{}})",
       {"acme/a@^1.2", "acme/b@latest"},
       "{\n  \"dependencies\": {\n    \"acme/a\": \"^1.2\",\n    \"acme/b\": \"*\"\n  }\n}\n",
       "\"acme/a\":\"^1.2\""},
      {"--dev writes devDependencies", R"({"dependencies":{"x/y":"1"}})",
       {"--dev", "acme/t@2.0.0"},
       "{\n  \"dependencies\": {\n    \"x/y\": \"1\"\n  },\n  \"devDependencies\": {\n    \"acme/t\": \"2.0.0\"\n  }\n}\n",
       "\"acme/t\":\"2.0.0\""},
      {"an existing key keeps its place", R"({"dependencies":{"acme/a":"1","acme/b":"2","acme/c":"3"}})",
       {"acme/b@^4"},
       "{\n  \"dependencies\": {\n    \"acme/a\": \"1\",\n    \"acme/b\": \"^4\",\n    \"acme/c\": \"3\"\n  }\n}\n",
       "\"acme/b\":\"^4\""},
      {"an array section is left alone", R"({"dependencies":["acme/old"]})",
       {"acme/new@1.0.0"},
       "{\n  \"dependencies\": [\n    \"acme/old\"\n  ]\n}\n",
       "\"acme/new\":\"1.0.0\""},
      {"the user's numbers keep their text",
       R"({"size":123456789012345678901234567890,"ratio":3.141592653589793238462643383279,"min":-0,"f":1.50})",
       {"acme/tool"},
       "{\n  \"size\": 123456789012345678901234567890,\n  \"ratio\": 3.141592653589793238462643383279,\n"
       "  \"min\": -0,\n  \"f\": 1.50,\n  \"dependencies\": {\n    \"acme/tool\": \"*\"\n  }\n}\n",
       "\"acme/tool\":\"latest\""},
      {"a root that is not an object is left alone", R"([1, 2])",
       {"acme/new@1.0.0"},
       "[\n  1,\n  2\n]\n",
       "\"acme/new\":\"1.0.0\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home.write("proj/package.json", c.before);
    // Drops the previous case's requests so that exactly one resolve is expected. The routes set
    // in the constructor have to survive this.
    wiki.clear_requests();
    std::vector<std::string> args = {"--json", "pkg", "add"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = run(args);
    EXPECT_EQ(r.status, 0) << r;
    // A missing file shows up as "<gone>" in the failure text.
    EXPECT_EQ(home.read("proj/package.json").value_or("<gone>"), c.after);
    const auto asked = resolves();
    ASSERT_EQ(asked.size(), 1u) << r;
    EXPECT_NE(asked[0].body.find(c.asked), std::string::npos) << asked[0].body;
  }
}

TEST_F(PkgAddE2E, NoReferencesRewritesTheFileAndReinstallsFromTheIndex) {
  // The only "dependencies" here is nested under "a" and is a string, so it must be kept as plain
  // data. Key order stays b, then a, and only the spacing changes.
  home.write("proj/package.json", R"({"b":1,   "a":{"dependencies":"x"}})");
  // With no references given, the names to resolve come from this index, so acme/kept has to
  // appear in the request.
  home.write("store/.installed.json", R"({"acme/kept":{"version":"1.0.0"}})");
  const CliResult r = run({"--json", "pkg", "add"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(home.read("proj/package.json"), "{\n  \"b\": 1,\n  \"a\": {\n    \"dependencies\": \"x\"\n  }\n}\n");
  const auto asked = resolves();
  ASSERT_EQ(asked.size(), 1u) << r;
  EXPECT_NE(asked[0].body.find("acme/kept"), std::string::npos) << asked[0].body;
}

TEST_F(PkgAddE2E, RefusalsWriteNothingAndSendNothing) {
  {
    SCOPED_TRACE("no package.json");
    const CliResult r = run({"pkg", "add", "acme/tool"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find("no package.json in this directory. Run this from a package source dir."),
              std::string::npos) << r;
    EXPECT_FALSE(std::filesystem::exists(manifest()));
  }
  {
    SCOPED_TRACE("package.json is a folder");
    std::filesystem::create_directories(manifest());
    const CliResult r = run({"pkg", "add", "acme/tool"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r;
    EXPECT_TRUE(std::filesystem::is_directory(manifest()));
    // The next case writes a file at this path, so the folder has to go first.
    std::filesystem::remove(manifest());
  }
  {
    SCOPED_TRACE("invalid JSON");
    // The comma before the closing brace makes this invalid JSON. The file must come back
    // unchanged, without even a reformat.
    const std::string broken = "{\"dependencies\": {\"a\": \"1\",}\n";
    home.write("proj/package.json", broken);
    const CliResult r = run({"pkg", "add", "acme/tool"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find("parse error at line 1"), std::string::npos) << r;
    EXPECT_EQ(home.read("proj/package.json"), broken);
  }
  // Nothing clears the requests between the three cases, so this one check covers them all.
  EXPECT_TRUE(resolves().empty());
  EXPECT_FALSE(std::filesystem::exists(home.path() / "store" / ".installed.json"));
}

TEST_F(PkgAddE2E, ALinkedManifestStaysALinkAndKeepsItsMode) {
  const std::filesystem::path real = home.write("elsewhere/package.json", R"({"name":"me/app"})");
  // Mode 0600 is narrower than the usual mode of a new file, so a rewrite that forgot to carry the
  // mode over would show.
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  std::filesystem::create_symlink(real, manifest());
  const CliResult r = run({"--json", "pkg", "add", "acme/tool@1.0.0"});
  EXPECT_EQ(r.status, 0) << r;
  // Replacing the manifest by renaming a new file over it would turn the link into a regular file.
  // The edit has to land in the link's target instead, which the next check reads.
  EXPECT_TRUE(std::filesystem::is_symlink(manifest()));
  EXPECT_EQ(home.read("elsewhere/package.json"),
            "{\n  \"name\": \"me/app\",\n  \"dependencies\": {\n    \"acme/tool\": \"1.0.0\"\n  }\n}\n");
  struct stat st {};
  // Reads the mode from the real file's path, not through the link.
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace zw
