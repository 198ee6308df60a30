// Values that stand as one path segment: "." and ".." (and an empty value in a delete) would move
// the request to another resource, so they are refused before anything is sent.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/fake_wiki.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

struct Case {
  std::vector<std::string> args;
  std::string value;  // the value named in the refusal
};

TEST(PathSegmentsE2E, DotValuesNeverReachTheWiki) {
  const Case cases[] = {
      {{"secret", "set", "ada/.", "K", "v"}, "."},
      {{"secret", "set", "../x", "K", "v"}, ".."},
      {{"secret", "list", "ada/.."}, ".."},
      {{"secret", "rm", "o/s", "."}, "."},
      {{"secret", "rm", "o/s", ".."}, ".."},
      {{"secret", "rm", "o/s", ""}, ""},
      {{"shortcut", "resolve", "."}, "."},
      {{"shortcut", "release", "."}, "."},
      {{"shortcut", "release", ".."}, ".."},
      {{"shortcut", "release", ""}, ""},
      {{"breadcrumb", "list", "ada/."}, "."},
      {{"breadcrumb", "post", "./x", "--label", "l"}, "."},
      {{"breadcrumb", "approve", "."}, "."},
      {{"breadcrumb", "reject", ".."}, ".."},
      {{"breadcrumb", "follow", "."}, "."},
      {{"breadcrumb", "pin", "..", "--remove"}, ".."},
      {{"breadcrumb", "follow", "", "--remove"}, ""},
      {{"family", "show", "ada/."}, "."},
      {{"family", "add-child", "ada/.", "ada/evil"}, "."},
      {{"family", "remove-child", "ada/..", "ada/x"}, ".."},
      {{"family", "anchor", "./x", "ada/x"}, "."},
      {{"watch", "ada/.", "--ignore"}, "."},
      {{"watch", "ada/.."}, ".."},
  };
  TempHome home;
  FakeWiki wiki;
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "'" + a + "' ";
    for (bool json_mode : {false, true}) {
      std::vector<std::string> args = c.args;
      if (json_mode) args.insert(args.begin(), "--json");
      auto r = CliRun(home).wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-segments").run(args);
      EXPECT_EQ(r.status, 1) << shown << r;
      EXPECT_NE(r.err.find("refused: '" + c.value + "' cannot stand as a path segment. Nothing was sent."),
                std::string::npos)
          << shown << r;
      EXPECT_EQ(r.out, "") << shown << r;
    }
    EXPECT_EQ(wiki.request_count(), 0u) << shown;
    wiki.clear_requests();
  }
}

// Names that merely hold dots are ordinary values.
TEST(PathSegmentsE2E, DottedNamesAreSentEncoded) {
  TempHome home;
  FakeWiki wiki;
  auto r = CliRun(home).wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-segments").run({"shortcut", "release", ".zo"});
  EXPECT_EQ(r.status, 1) << r;  // the fake wiki has no route: a 404
  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 1u) << r;
  EXPECT_EQ(reqs[0].method, "DELETE");
  EXPECT_EQ(reqs[0].target, "/api/shortcuts/.zo");
}

}  // namespace
}  // namespace zw::test
