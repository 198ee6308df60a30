// The local verbs over a store they cannot read: a damaged index is named (RECORD_DAMAGED), never
// shown as an empty store in silence, and a store that cannot be made names its path.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/pkg_local_fixture.h"

namespace zw {
namespace {

namespace fs = std::filesystem;
using test::CliResult;

struct DamagedStoreE2E : test::PkgLocalE2E {};

TEST_F(DamagedStoreE2E, ADamagedIndexIsNamedByItsReaders) {
  const std::string truncated = R"({"acme/tool": {"version": "1.0.0", "owner": "ac)";
  home.write(store() / ".installed.json", truncated);
  const std::string file = (store() / ".installed.json").string();
  for (const char* verb : {"list", "why", "unlink"}) {
    SCOPED_TRACE(verb);
    std::vector<std::string> args = {"pkg", verb};
    if (std::string_view(verb) != "list") args.push_back("acme/tool");
    CliResult r = run(args);
    // In people's form the warning goes to standard error, whatever the outcome.
    EXPECT_NE(r.err.find("RECORD_DAMAGED"), std::string::npos) << r;
    EXPECT_NE(r.err.find("'" + file + "' is there but could not be read as a record"), std::string::npos) << r;
    EXPECT_EQ(test::read_file(store() / ".installed.json"), truncated);
  }
  CliResult list = run({"pkg", "list", "--json"});
  EXPECT_EQ(list.status, 0) << list;
  EXPECT_EQ(test::hint_codes(test::parse_json(list.out)), std::vector<std::string>{"RECORD_DAMAGED"}) << list;
  EXPECT_EQ(wiki.request_count(), 0u);
}

// The store verbs that read the index to decide what to do say so too, instead of finding an
// empty store in silence.
TEST_F(DamagedStoreE2E, InstallUpdateAndAuditNameADamagedIndex) {
  home.write(store() / ".installed.json", std::string(R"({"acme/tool": {"version": "1.0.0", "owner": "ac)"));
  for (const char* verb : {"install", "update", "audit"}) {
    SCOPED_TRACE(verb);
    CliResult r = run({"pkg", verb, "--json"});
    const Json env = test::parse_json(r.out.empty() ? r.err : r.out);
    const std::vector<std::string> codes = test::hint_codes(env);
    EXPECT_NE(std::find(codes.begin(), codes.end(), "RECORD_DAMAGED"), codes.end()) << r;
  }
}

TEST_F(DamagedStoreE2E, AStoreThatCannotBeMadeNamesItsPath) {
  home.write(home.path() / "not-a-folder", "a file");
  const fs::path checkout = home.path() / "checkout";
  fs::create_directories(checkout);
  test::CliRun r = runner();
  r.env("ZORVPKG_PREFIX", (home.path() / "not-a-folder" / "store").string());
  home.write(work() / "package.json", R"({"name":"acme/app","version":"0.1.0"})");
  // Every store verb opens the store the same way, before it asks the wiki anything.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"pkg", "link", "acme/tool", "--path", checkout.string()},
        std::vector<std::string>{"pkg", "unlink", "acme/tool"}, std::vector<std::string>{"pkg", "uninstall", "acme/tool"},
        std::vector<std::string>{"pkg", "install", "acme/tool"}, std::vector<std::string>{"pkg", "update"},
        std::vector<std::string>{"pkg", "add", "acme/tool"}, std::vector<std::string>{"pkg", "ci"},
        std::vector<std::string>{"pkg", "permissions"}, std::vector<std::string>{"pkg", "bootstrap"}}) {
    SCOPED_TRACE(args[1]);
    CliResult out = r.run(args);
    EXPECT_EQ(out.status, 1) << out;
    EXPECT_NE(out.err.find("preparing the package store " + (home.path() / "not-a-folder" / "store").string() + ": "),
              std::string::npos)
        << out;
    EXPECT_NE(out.err.find("Not a directory"), std::string::npos) << out;
  }
  EXPECT_EQ(test::read_file(home.path() / "not-a-folder"), "a file");
  EXPECT_EQ(test::read_file(work() / "package.json"), R"({"name":"acme/app","version":"0.1.0"})");
  EXPECT_EQ(wiki.request_count(), 0u);
}

// Any store verb, once it holds the install lock, removes what stopped runs left in the store
// (staging folders, temporaries) unless a record names it; folders the records do not know as
// owners are not entered.
TEST_F(DamagedStoreE2E, AStoreVerbSweepsWhatStoppedRunsLeftButNothingARecordNames) {
  home.write(store() / ".installed.json",
             R"({"acme/tool.tmp-123-abcdef": {"version": "1.0.0", "owner": "acme", "slug": "tool.tmp-123-abcdef"},)"
             R"( "acme/tool": {"version": "1.0.0", "owner": "acme", "slug": "tool"}})");
  home.write(store() / "acme" / "tool.tmp-123-abcdef" / "package.json", "{}");
  home.write(store() / "acme" / "tool" / "package.json", "{}");
  home.write(store() / "acme" / "tool.tmp-77-Zz09aB" / "half", "x");
  home.write(store() / "acme" / "tool.tmp-77-Zz09aB.old" / "old", "x");
  home.write(store() / "acme" / "tool.zorv-tmp-Qq11Ww", "x");
  home.write(store() / ".installed.json.zorv-tmp-Rr22Xx", "{");
  home.write(store() / "other" / "keep.tmp-77-Zz09aB" / "mine", "x");
  CliResult r = run({"pkg", "unlink", "acme/nothing"});
  EXPECT_TRUE(fs::exists(store() / "acme" / "tool.tmp-123-abcdef" / "package.json")) << r;
  EXPECT_TRUE(fs::exists(store() / "acme" / "tool" / "package.json"));
  EXPECT_FALSE(fs::exists(store() / "acme" / "tool.tmp-77-Zz09aB"));
  EXPECT_FALSE(fs::exists(store() / "acme" / "tool.tmp-77-Zz09aB.old"));
  EXPECT_FALSE(fs::exists(store() / "acme" / "tool.zorv-tmp-Qq11Ww"));
  EXPECT_FALSE(fs::exists(store() / ".installed.json.zorv-tmp-Rr22Xx"));
  EXPECT_TRUE(fs::exists(store() / "other" / "keep.tmp-77-Zz09aB" / "mine"));
}

}  // namespace
}  // namespace zw
