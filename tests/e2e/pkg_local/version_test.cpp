// `pkg version` end to end: the bump table as the file comes back, the refusals that leave the
// file byte for byte, and how the file is replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/pkg_local_fixture.h"

namespace zw {
namespace {

namespace fs = std::filesystem;
using test::CliResult;

struct PkgVersionE2E : test::PkgLocalE2E {
  fs::path manifest() const { return work() / "package.json"; }
};

TEST_F(PkgVersionE2E, BumpsAndWritesTheWholeDocumentBack) {
  struct Case {
    std::string before, kind, from, to, after;
  };
  const Case cases[] = {
      {R"({"slug":"x"})", "patch", "0.0.0", "0.0.1", "{\n  \"slug\": \"x\",\n  \"version\": \"0.0.1\"\n}\n"},
      {R"({"version": 1, "slug": "x"})", "minor", "0.0.0", "0.1.0",
       "{\n  \"version\": \"0.1.0\",\n  \"slug\": \"x\"\n}\n"},
      {R"({"version":"1.0.0"})", "2.0.0-rc.1+build.5", "1.0.0", "2.0.0-rc.1+build.5",
       "{\n  \"version\": \"2.0.0-rc.1+build.5\"\n}\n"},
      {R"({"version":"1.2.3-beta.9"})", "prerelease", "1.2.3-beta.9", "1.2.3-beta.10",
       "{\n  \"version\": \"1.2.3-beta.10\"\n}\n"},
      {R"({"version":"1.2.3-rc"})", "prerelease", "1.2.3-rc", "1.2.3-rc.0", "{\n  \"version\": \"1.2.3-rc.0\"\n}\n"},
      {R"({"version":"1.2.3"})", "prerelease", "1.2.3", "1.2.4-beta.0", "{\n  \"version\": \"1.2.4-beta.0\"\n}\n"},
      {R"({"version":"1.9.9-beta.3"})", "minor", "1.9.9-beta.3", "1.10.0", "{\n  \"version\": \"1.10.0\"\n}\n"},
      {R"({"version":"0.3.1"})", "major", "0.3.1", "1.0.0", "{\n  \"version\": \"1.0.0\"\n}\n"},
      {R"({"version":" 1.2.3 "})", "patch", " 1.2.3 ", "1.2.4", "{\n  \"version\": \"1.2.4\"\n}\n"},
      {R"({"b":1,"version":"1.0.0","a":[1,2],"c":{},"t":"\u00fc"})", "patch", "1.0.0", "1.0.1",
       "{\n  \"b\": 1,\n  \"version\": \"1.0.1\",\n  \"a\": [\n    1,\n    2\n  ],\n  \"c\": {},\n  \"t\": \"\xC3\xBC\"\n}\n"},
      {"null", "patch", "0.0.0", "0.0.1", "{\n  \"version\": \"0.0.1\"\n}\n"},
      // A version never goes down, however long its last number.
      {R"({"version":"1.2.3-beta.99999999999999999999999"})", "prerelease", "1.2.3-beta.99999999999999999999999",
       "1.2.3-beta.100000000000000000000000", "{\n  \"version\": \"1.2.3-beta.100000000000000000000000\"\n}\n"},
      // The user's numbers keep their text.
      {R"({"version":"1.0.0","big":123456789012345678901234567890,"low":-9223372036854775809,)"
       R"("pi":3.141592653589793238462643383279,"huge":1e400,"n":[1.50,2]})",
       "patch", "1.0.0", "1.0.1",
       "{\n  \"version\": \"1.0.1\",\n  \"big\": 123456789012345678901234567890,\n  \"low\": -9223372036854775809,\n"
       "  \"pi\": 3.141592653589793238462643383279,\n  \"huge\": 1e400,\n  \"n\": [\n    1.50,\n    2\n  ]\n}\n"},
  };
  for (const Case& c : cases) {
    home.write(manifest(), c.before);
    CliResult r = run({"pkg", "version", c.kind, "--json"});
    ASSERT_EQ(r.status, 0) << c.before << " " << c.kind << "\n" << r;
    Json data = Json::object();
    data["from"] = c.from;
    data["to"] = c.to;
    const Json env = test::parse_json(r.out);
    EXPECT_EQ(env["data"].dump(), data.dump()) << c.before;
    EXPECT_EQ(env.value("hints", Json::array()).size(), 0u) << r;
    EXPECT_EQ(test::read_file(manifest()), c.after) << c.before;
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(PkgVersionE2E, RefusalsLeaveTheFileByteForByte) {
  struct Case {
    std::string before, kind, message;
  };
  const Case cases[] = {
      {R"({"version":"1.0.0"})", "v1.0.0",
       "unknown version bump kind: 'v1.0.0'. Use patch/minor/major/premajor/preminor/prepatch/prerelease or an "
       "explicit semver like 1.2.3."},
      {R"({"version":"bad"})", "1.2.3", "current version 'bad' is not valid semver"},
      {R"({"version":"18446744073709551615.0.0"})", "major",
       "cannot bump version '18446744073709551615.0.0': its major number is already the largest one "
       "(18446744073709551615)"},
      // Not semver as written: never written to the file.
      {R"({"version":"1.0.0"})", " 2.0.0 ", "unknown version bump kind: ' 2.0.0 '"},
      {R"({"version":"1.0.0"})", "01.0.0", "unknown version bump kind: '01.0.0'"},
      {R"({"version":"1.2.3-rc."})", "prerelease", "current version '1.2.3-rc.' is not valid semver"},
      {"[1]", "patch", "package.json is not a JSON object; its version cannot be set"},
      {"[1]", "bogus", "unknown version bump kind: 'bogus'"},
      {R"({"version": )", "patch", "failed to parse package.json: "},
  };
  for (const Case& c : cases) {
    home.write(manifest(), c.before);
    CliResult r = run({"pkg", "version", c.kind});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r;
    EXPECT_EQ(test::read_file(manifest()), c.before);
    EXPECT_EQ(test::tree(work()), std::vector<std::string>{"package.json"});
  }

  fs::remove(manifest());
  CliResult missing = run({"pkg", "version", "patch"});
  EXPECT_EQ(missing.status, 1) << missing;
  EXPECT_NE(missing.err.find("no package.json in " + work().string() + ". Run this from a package source directory."),
            std::string::npos)
      << missing;
  // A dangling link is a missing file.
  fs::create_symlink(work() / "gone.json", manifest());
  CliResult dangling = run({"pkg", "version", "patch"});
  EXPECT_NE(dangling.err.find("no package.json in "), std::string::npos) << dangling;
  fs::remove(manifest());

  // A FIFO is no regular file: an error, not a wait for a writer.
  ASSERT_EQ(::mkfifo(manifest().c_str(), 0600), 0);
  CliResult fifo = run({"pkg", "version", "patch"});
  EXPECT_EQ(fifo.status, 1) << fifo;
  EXPECT_FALSE(fifo.timed_out);
  EXPECT_NE(fifo.err.find("not a regular file"), std::string::npos) << fifo;
}

TEST_F(PkgVersionE2E, TheFileKeepsItsModeAndALinkStaysALink) {
  home.write(manifest(), R"({"version":"1.0.0"})");
  ::chmod(manifest().c_str(), 0600);
  ASSERT_EQ(run({"pkg", "version", "patch"}).status, 0);
  EXPECT_EQ(test::mode_of(manifest()), 0600u);

  const fs::path real = home.path() / "real" / "package.json";
  home.write(real, R"({"version":"2.0.0"})");
  fs::remove(manifest());
  fs::create_symlink(real, manifest());
  ASSERT_EQ(run({"pkg", "version", "major"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(manifest()));
  EXPECT_EQ(test::read_file(real), "{\n  \"version\": \"3.0.0\"\n}\n");
  EXPECT_EQ(test::tree(work()), std::vector<std::string>{"package.json"});
}

TEST_F(PkgVersionE2E, LoadsNoHeavyLibrary) {
#if defined(__SANITIZE_ADDRESS__) || defined(ZORV_SANITIZED_BUILD)
  GTEST_SKIP() << "sanitizer builds link the program dynamically";
#endif
  home.write(manifest(), R"({"version":"1.0.0"})");
  CliResult r = runner().env("LD_DEBUG", "files").run({"pkg", "version", "patch"});
  EXPECT_EQ(r.status, 0) << r;
  ASSERT_NE(r.err.find("file=libc.so.6"), std::string::npos) << "no loader trace:\n" << r.err;
  std::istringstream trace(r.err);
  for (std::string l; std::getline(trace, l);)
    for (const char* lib : {"file=libcurl", "file=libssl", "file=libcrypto", "file=libarchive", "file=libicu"})
      EXPECT_EQ(l.find(lib), std::string::npos) << l;
}

}  // namespace
}  // namespace zw
