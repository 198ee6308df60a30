// Values that stand as one path segment: "." and ".." (and an empty value in a delete) would move
// the request to another resource, so they are refused before anything is sent.
#include <filesystem>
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

// Runs each case in both output modes: status 1, the refusal naming the value on standard error,
// nothing on standard output, and only `allowed` requests (the lookups the command needs first) sent.
void expect_refused(const TempHome& home, FakeWiki& wiki, const std::vector<Case>& cases,
                    const std::vector<std::string>& allowed = {}) {
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "'" + a + "' ";
    for (bool json_mode : {false, true}) {
      wiki.clear_requests();
      std::vector<std::string> args = c.args;
      if (json_mode) args.insert(args.begin(), "--json");
      auto r = CliRun(home).wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-segments").run(args);
      EXPECT_EQ(r.status, 1) << shown << r;
      EXPECT_NE(r.err.find("refused: '" + c.value + "' cannot stand as a path segment. Nothing was sent."),
                std::string::npos)
          << shown << r;
      EXPECT_EQ(r.out, "") << shown << r;
      std::vector<std::string> sent;
      for (const auto& q : wiki.requests()) sent.push_back(q.method + " " + q.target);
      EXPECT_EQ(sent, allowed) << shown << r;
    }
  }
}

// A page reference's owner and slug: "." and ".." in every method, an empty one in a delete.
TEST(PathSegmentsE2E, PageReferencesThatWouldMoveTheRequest) {
  TempHome home;
  FakeWiki wiki;
  wiki.fallback(Reply::json(200, R"({"ok":true})"));
  expect_refused(home, wiki,
                 {
                     {{"page", "delete", "", "--confirm"}, ""},
                     {{"page", "delete", "acme/", "--confirm", "--hard", "--confirm-hard", "acme/"}, ""},
                     {{"page", "delete", "/widget", "--confirm"}, ""},
                     {{"page", "delete", "../widget", "--confirm"}, ".."},
                     {{"repo", "delete", "", "--confirm"}, ""},
                     {{"repo", "delete", "acme/.", "--confirm"}, "."},
                     {{"page", "star", "", "--remove"}, ""},
                     {{"page", "star", "acme/.."}, ".."},
                     {{"page", "share", "", "--user", "bob", "--remove"}, ""},
                     {{"page", "share", "./widget", "--user", "bob"}, "."},
                     {{"secret", "rm", "acme/", "KEY"}, ""},
                     {{"admin", "hard-delete", "acme/", "--confirm", "--confirm-hard", "acme/"}, ""},
                 });
}

// A release's version and asset file name, and the package reference in front of them.
TEST(PathSegmentsE2E, ReleaseVersionsAndAssetsThatWouldMoveTheRequest) {
  TempHome home;
  FakeWiki wiki;
  wiki.fallback(Reply::json(200, R"({"ok":true,"assets":[]})"));
  home.write("tool.tgz", "bytes");
  expect_refused(home, wiki,
                 {
                     {{"release", "upload", "acme/tool", ".", "tool.tgz"}, "."},
                     {{"release", "upload", "acme/tool", "..", "tool.tgz"}, ".."},
                     {{"release", "delete", "acme/tool", ".", "--confirm"}, "."},
                     {{"release", "delete", "acme/tool", "", "--confirm"}, ""},
                     {{"release", "delete", "acme/tool", "..", "--confirm"}, ".."},
                     {{"release", "delete", "acme/", "1.0", "--confirm"}, ""},
                     {{"release", "delete-asset", "acme/tool", "1.0", "."}, "."},
                     {{"release", "delete-asset", "acme/tool", "1.0", ""}, ""},
                     {{"release", "delete-asset", "acme/tool", "..", "tool.tgz"}, ".."},
                     {{"release", "notes", "acme/tool", ".", "-m", "hi"}, "."},
                     {{"release", "edit", "acme/tool", "..", "--title", "T"}, ".."},
                     {{"release", "view", "acme/tool", "."}, "."},
                     {{"release", "assets", "acme/tool", ".."}, ".."},
                     {{"release", "download", "acme/tool", ".", "--out", "got"}, "."},
                 });
  EXPECT_FALSE(std::filesystem::exists(home.path() / "got"));
}

// Issue addresses and reply ids typed on the command line are checked before the issue is looked up.
TEST(PathSegmentsE2E, TypedIssueAndReplyIdsThatWouldMoveTheRequest) {
  TempHome home;
  FakeWiki wiki;
  wiki.route("GET", "/api/pages/acme/widget/issues/12", Reply::json(200, R"({"discussion":{"id":"981"}})"));
  wiki.fallback(Reply::json(200, R"({"ok":true})"));
  expect_refused(home, wiki,
                 {
                     {{"issue", "delete-comment", "acme/widget#12", "."}, "."},
                     {{"issue", "delete-comment", "acme/widget#12", ""}, ""},
                     {{"issue", "delete-comment", "acme/widget#12", ".."}, ".."},
                     {{"issue", "edit-comment", "acme/widget#12", "..", "--body", "x"}, ".."},
                     {{"issue", "answer", "acme/widget#12", "."}, "."},
                     {{"issue", "delete", "../widget#12", "--confirm"}, ".."},
                     {{"issue", "view", "./widget#12"}, "."},
                 });
}

// The issue id comes from the page's lookup reply: an id that names no resource steers nothing, in
// any method, and only the lookup was sent.
TEST(PathSegmentsE2E, IssueIdsFromTheLookupReplyThatNameNoResource) {
  TempHome home;
  FakeWiki wiki;
  wiki.fallback(Reply::json(200, R"({"ok":true})"));
  for (const std::string id : {".", "..", ""}) {
    wiki.route("GET", "/api/pages/acme/widget/issues/12",
               Reply::json(200, R"({"discussion":{"id":")" + id + R"("}})"));
    expect_refused(home, wiki,
                   {
                       {{"issue", "delete", "acme/widget#12", "--confirm"}, id},
                       {{"issue", "close", "acme/widget#12"}, id},
                       {{"issue", "view", "acme/widget#12"}, id},
                       {{"issue", "comment", "acme/widget#12", "--body", "hi"}, id},
                       {{"issue", "delete-comment", "acme/widget#12", "5"}, id},
                   },
                   {"GET /api/pages/acme/widget/issues/12"});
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

// A file path in a request: each segment encoded on its own, "." dropped, ".." refused, and a
// delete that would reach a folder or the whole files collection refused, all before sending.
TEST(PathSegmentsE2E, FilePathsOnEveryRoad) {
  TempHome home;
  FakeWiki wiki;
  wiki.route("DELETE", "/api/pages/acme/w/files/", Reply::json(200, R"({"ok": true})"));
  wiki.route("DELETE", "/api/pages/acme/w/files/docs/", Reply::json(200, R"({"ok": true})"));
  wiki.route("DELETE", "/api/pages/acme/w/files/docs/a b.txt", Reply::json(200, R"({"removed": ["docs/a b.txt"]})"));
  struct Road {
    std::vector<std::string> args;
    int status;
    std::string err;                // found on standard error
    std::vector<std::string> sent;  // method and target of every request
  } roads[] = {
      {{"repo", "rm", "acme/w", "."}, 1, "'.' ends at '.', which names no file", {}},
      {{"repo", "rm", "acme/w", "docs/."}, 1, "'docs/.' ends at '.', which names no file", {}},
      {{"repo", "rm", "acme/w", "docs/x", "./."}, 1, "'.' ends at '.', which names no file", {}},
      {{"repo", "rm", "acme/w", "docs/../x"}, 1, "'docs/../x' climbs out of the repo", {}},
      {{"repo", "rm", "acme/w", "docs/./a b.txt"}, 0, "", {"DELETE /api/pages/acme/w/files/docs/a%20b.txt"}},
      {{"repo", "show", "acme/w", "docs/../../x"}, 1, "refused: 'docs/../../x' holds a ", {}},
      {{"page", "render", "acme/w", "../notes.md"}, 1, "refused: '../notes.md' holds a ", {}},
  };
  for (const Road& c : roads) {
    std::string shown;
    for (const auto& a : c.args) shown += "'" + a + "' ";
    wiki.clear_requests();
    auto r = CliRun(home).wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-segments").run(c.args);
    EXPECT_EQ(r.status, c.status) << shown << r;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << shown << r;
    std::vector<std::string> sent;
    for (const auto& q : wiki.requests()) sent.push_back(q.method + " " + q.target);
    EXPECT_EQ(sent, c.sent) << shown << r;
  }
}

}  // namespace
}  // namespace zw::test
