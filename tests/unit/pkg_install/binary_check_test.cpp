// The CLI binary check: the declared paths, the digest comparison and its advice.
#include <gtest/gtest.h>

#include "commands/pkg/install/binary_check.h"
#include "install_fixture.h"

namespace zw::pkg {
namespace {

namespace fs = std::filesystem;

// Checks how a package's command line binary is followed from its declaration to the deployed
// file. First come the paths read from package.json or the plan entry, then the comparison of two
// files, then the hints built on both. The fixture supplies a package folder and a home folder,
// and the deployed file is expected in .local/bin below that home. DeployedCheckHints changes the
// files step by step, so its order matters.
class BinaryCheckTest : public test::InstallFixture {
 protected:
  fs::path bin(std::string_view name) const { return home() / ".local" / "bin" / name; }
};

TEST_F(BinaryCheckTest, DeclaredPaths) {
  struct Case {
    const char* package_json;  // nullptr: no package.json
    Json plan;
    std::optional<std::pair<const char*, const char*>> want;  // copy below the package, deployed name
  };
  // Leading "./" parts are dropped, and the deployed name defaults to the last part of the path.
  // The two fields fall back separately: in the third row the binary comes from package.json and
  // its name from the plan. An empty binary_name counts as not given, so "bin/t" deploys as "t". A
  // missing or unparsable package.json leaves everything to the plan.
  const Case cases[] = {
      {R"({"install":{"binary":"./bin/tool.exe"}})", Json::object(), std::pair{"bin/tool.exe", "tool.exe"}},
      {R"({"install":{"binary":"./bin/tool.exe","binary_name":"tool2.exe"}})", Json::object(),
       std::pair{"bin/tool.exe", "tool2.exe"}},
      {R"({"install":{"binary":"././bin/t"}})", Json{{"install", {{"binary_name", "from-plan"}}}},
       std::pair{"bin/t", "from-plan"}},
      {R"({"install":{"binary":"bin/t","binary_name":""}})", Json::object(), std::pair{"bin/t", "t"}},
      {nullptr, Json{{"install", {{"binary", "./bin/p"}}}}, std::pair{"bin/p", "p"}},
      {"not json", Json{{"install", {{"binary", "./bin/p"}}}}, std::pair{"bin/p", "p"}},
      // Found in package.json but not a text: the plan entry is not consulted.
      {R"({"install":{"binary":5}})", Json{{"install", {{"binary", "./bin/p"}}}}, std::nullopt},
      {R"({"install":{"binary":"././"}})", Json::object(), std::nullopt},
      {R"({"install":{}})", Json::object(), std::nullopt},
      // Outside the package folder, or a deployed name that climbs out of .local/bin.
      {R"({"install":{"binary":"../other/bin/t"}})", Json::object(), std::nullopt},
      {R"({"install":{"binary":"/usr/bin/true"}})", Json::object(), std::nullopt},
      {R"({"install":{"binary":"bin/t","binary_name":"../../.bashrc"}})", Json::object(), std::nullopt},
  };
  for (const Case& c : cases) {
    // A row with a null manifest must really find no file, so the one written by the row before
    // has to go. Removing a file that is not there is no error.
    fs::remove(pkg() / "package.json");
    if (c.package_json) put_pkg("package.json", c.package_json);
    auto got = cli_binary_paths(c.plan, pkg());
    // A row without an expected pair must give no paths at all, not a pair with one side empty.
    if (!c.want) {
      EXPECT_FALSE(got) << (c.package_json ? c.package_json : "-");
      continue;
    }
    ASSERT_TRUE(got) << (c.package_json ? c.package_json : "-");
    EXPECT_EQ(got->copy, pkg() / c.want->first);
    EXPECT_EQ(got->deployed, bin(c.want->second));
  }
}

TEST_F(BinaryCheckTest, ACopyLinkedOutOfThePackageIsNoCopy) {
  put(store() / "elsewhere", "x");
  fs::create_directories(pkg() / "bin");
  // The target is resolved from the folder holding the link, so three steps up from bin leave the
  // package. The declared "bin/t" looks harmless as text, which means the link itself has to be
  // followed to notice.
  fs::create_symlink("../../../elsewhere", pkg() / "bin" / "t");
  put_pkg("package.json", R"({"install":{"binary":"bin/t"}})");
  EXPECT_FALSE(cli_binary_paths(Json::object(), pkg()));
}

TEST_F(BinaryCheckTest, DigestComparison) {
  const fs::path a = put(home() / "a", "same");
  const fs::path b = put(home() / "b", "same");
  const fs::path c = put(home() / "c", "other");
  // Equal content in different files counts as the same, since contents are compared and not
  // paths. When neither file can be read, the package copy is reported first, as the last line
  // expects.
  EXPECT_EQ(compare_file_digests(a, b), DigestCompare::Same);
  EXPECT_EQ(compare_file_digests(a, c), DigestCompare::Different);
  EXPECT_EQ(compare_file_digests(a, home() / "missing"), DigestCompare::TargetUnreadable);
  EXPECT_EQ(compare_file_digests(home() / "missing", a), DigestCompare::CopyUnreadable);
  EXPECT_EQ(compare_file_digests(home() / "missing", home() / "missing2"), DigestCompare::CopyUnreadable);
}

TEST_F(BinaryCheckTest, DeployedCheckHints) {
  put_pkg("package.json", R"({"install":{"binary":"./bin/tool"}})");
  put_pkg("bin/tool", "v2");
  const std::string copy = (pkg() / "bin" / "tool").string();
  const std::string deployed = bin("tool").string();

  // Missing after a successful script.
  auto hint = check_binary_deployed(Json::object(), pkg(), "acme/tool", true);
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->code, "BINARY_NOT_DEPLOYED");
  EXPECT_EQ(hint->level, HintLevel::warn);
  EXPECT_EQ(hint->message, "acme/tool: the package copy is installed but " + deployed +
                               " does not exist even though the install script reported success; check its copy step");
  EXPECT_FALSE(hint->action);
  EXPECT_FALSE(hint->cmd);
  // The last argument tells whether the install script reported success. It changes only the
  // wording: the hint appears either way, but the script is mentioned only when it claimed to have
  // worked.
  hint = check_binary_deployed(Json::object(), pkg(), "acme/tool", false);
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->message, "acme/tool: the package copy is installed but " + deployed + " does not exist");

  // A different build.
  put(bin("tool"), "v1");
  // The deployed file now holds "v1" and the package copy "v2", so the advice changes from a
  // missing file to a different build and gains an action and a command.
  hint = check_binary_deployed(Json::object(), pkg(), "acme/tool", true);
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->message, "acme/tool: " + deployed + " is a different build than the package copy at " + copy +
                               "; the install script reported success but did not replace it");
  EXPECT_EQ(hint->action, "re-run the install so the script copies it again; if it still differs, the script's copy step is wrong");
  EXPECT_EQ(hint->cmd, "zorv-wiki pkg install acme/tool");
  hint = check_binary_deployed(Json::object(), pkg(), "acme/tool", false);
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->message, "acme/tool: " + deployed + " is a different build than the package copy at " + copy);

  // Identical files, or a package copy that cannot be read: nothing.
  put(bin("tool"), "v2");
  EXPECT_FALSE(check_binary_deployed(Json::object(), pkg(), "acme/tool", true));
  // The deployed file stays in place while the package copy disappears. With nothing to compare
  // against, no claim about a stale build is made.
  fs::remove(pkg() / "bin" / "tool");
  EXPECT_FALSE(check_binary_deployed(Json::object(), pkg(), "acme/tool", true));
}

TEST_F(BinaryCheckTest, BusyBinaryNote) {
  // 300 characters exceed the limit, so the message is expected to quote only the first 220 of
  // them.
  const std::string long_error(300, 'e');
  Hint hint = busy_binary_note("acme/tool", "1.2.0", bin("tool"), long_error);
  EXPECT_EQ(hint.code, "BINARY_STALE");
  EXPECT_EQ(hint.level, HintLevel::warn);
  EXPECT_EQ(hint.message, "acme/tool: the package copy is at 1.2.0 but " + bin("tool").string() +
                              " is an older build and the install script could not replace it (" +
                              std::string(220, 'e') + ")");
  EXPECT_EQ(hint.action, "stop the process running the old binary, then re-run the install so the script can replace it");
  EXPECT_EQ(hint.cmd, "zorv-wiki pkg install acme/tool");
  // The cut counts characters, not bytes.
  hint = busy_binary_note("acme/tool", "1.2.0", bin("tool"), std::string(219, 'a') + "\xC3\xA9\xC3\xA9");
  // The input has 221 characters in 223 bytes. Keeping 220 characters leaves the 219 letters and
  // one whole é, whereas a cut at 220 bytes would split that é in half.
  EXPECT_TRUE(hint.message.ends_with("a\xC3\xA9)"));
}

}  // namespace
}  // namespace zw::pkg
