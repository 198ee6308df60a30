// The path rules of pull, rm and purge: what a listing may name, what rm and purge refuse, and
// the purge preview lines.
#include <gtest/gtest.h>

#include "commands/repo/purge/purge.h"
#include "commands/repo/repo_pull.h"
#include "commands/repo/rm/rm.h"

namespace zw::repo {
namespace {

TEST(PullListing, FirstListingNamesByPathAndDropsUnsafePaths) {
  const Json reply = Json::parse(R"({"files": [
    {"path": "a/b.txt", "hash": "h1", "executable": true},
    {"name": "top.txt"},
    {"path": 7, "name": "not-used"},
    {"path": "", "name": "empty"},
    {"path": "docs", "type": "dir"}, {"path": "t", "type": "tree"}, {"path": "d", "type": "directory"},
    {"path": "x", "type": "dirs", "hash": 5},
    {"path": "../x"}, {"path": "/abs"}, {"path": "C:x"}, {"path": "a\\..\\b"}, {"path": "a//b"}, {"path": "./a"},
    {"path": "ctl\u0007"}, {"path": "del\u007f"}, "text"]})");
  std::vector<ListedFile> files;
  std::vector<std::string> folders;
  // The null folder marks the first listing, whose entries carry whole paths. A hash that is
  // absent or not text becomes empty, as for "x" with its hash of 5.
  read_pull_listing(reply, nullptr, files, folders);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path, "a/b.txt");
  EXPECT_EQ(files[0].hash, "h1");
  EXPECT_TRUE(files[0].executable);
  EXPECT_EQ(files[1].path, "top.txt");
  EXPECT_EQ(files[1].hash, "");
  EXPECT_EQ(files[2].path, "x");  // an unknown type is a file
  EXPECT_EQ(files[2].hash, "");
  EXPECT_EQ(folders, (std::vector<std::string>{"docs", "t", "d"}));
}

TEST(PullListing, FolderListingNamesByNameAlone) {
  const Json reply = Json::parse(R"({"files": [{"path": "elsewhere/f", "name": "f"}, {"path": "p"},
                                                {"name": "sub", "type": "dir"}, {"name": ".", "type": "dir"},
                                                {"name": ".."}]})");
  std::vector<ListedFile> files;
  std::vector<std::string> folders;
  const std::string folder = "docs";
  // With a folder given, only `name` counts and is joined to the folder: "elsewhere/f" becomes
  // docs/f, and the entry with just a `path` is dropped. The names "." and ".." are dropped too,
  // since they would lead to the folder itself or above it.
  read_pull_listing(reply, &folder, files, folders);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, "docs/f");
  EXPECT_EQ(folders, (std::vector<std::string>{"docs/sub"}));
  // `files` as an object adds nothing. The count of 1 also shows that the lists are added to and
  // not cleared, so one pair can gather several listings.
  read_pull_listing(Json::parse(R"({"files": {}})"), &folder, files, folders);
  EXPECT_EQ(files.size(), 1u);
}

TEST(RmPaths, DotDotSegmentsOnlyAndTheRoad) {
  struct Case {
    std::vector<std::string> paths;
    std::optional<std::string> message;
    std::optional<std::string> refused;  // the code, when refused
    bool one_file = false;
  };
  // Only a whole ".." segment is refused, so "a.." and "..." pass. page.json is protected at the
  // top level alone, and closing slashes do not hide it. The one-file road needs a single path, no
  // closing slash and no message; a path given twice counts as two. Paths that are all blank count
  // as none given.
  const std::vector<Case> cases{
      {{"docs/..x"}, {}, {}, true},
      {{"a.."}, {}, {}, true},
      {{"..."}, {}, {}, true},
      {{"a/../b"}, {}, "BAD_FILE_PATH"},
      {{".."}, {}, "BAD_FILE_PATH"},
      {{"docs/page.json"}, {}, {}, true},
      {{"page.json//"}, {}, "PAGE_JSON_PROTECTED"},
      {{"boards/"}, {}, {}, false},
      {{"a"}, "msg", {}, false},
      {{"a", "a"}, {}, {}, false},
      {{"", " "}, {}, "PATHS_REQUIRED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paths.front());
    auto plan = plan_repo_rm(Rm{"acme/widget", c.paths, c.message});
    if (c.refused) {
      ASSERT_TRUE(std::holds_alternative<RmRefusal>(plan));
      EXPECT_EQ(std::get<RmRefusal>(plan).hint.code, *c.refused);
    } else {
      ASSERT_TRUE(std::holds_alternative<RmPlan>(plan));
      EXPECT_EQ(std::get<RmPlan>(plan).one_file, c.one_file);
    }
  }
}

TEST(PurgePaths, DotDotAnywhereAndRepeatsDropped) {
  // Stricter than rm: two dots anywhere refuse the path, even inside a name such as notes..txt.
  for (const char* bad : {"", "notes..txt", "docs/../x", "..", "page.json"}) EXPECT_TRUE(is_bad_purge_path(bad)) << bad;
  for (const char* good : {"boards/", "docs/page.json", "a.b", "page.json.bak"}) EXPECT_FALSE(is_bad_purge_path(good)) << good;
  // Paths are cleaned before they are compared, so "./a" and " /a " repeat "a", and "./" repeats
  // the empty one. The empty path stays in the list, where is_bad_purge_path can refuse it.
  EXPECT_EQ(prepare_purge_paths({"a", "./a", " /a ", "b", "", "./"}), (std::vector<std::string>{"a", "b", ""}));
}

TEST(PurgePreview, Lines) {
  struct Case {
    PurgePreviewEntry entry;
    const char* line;
  };
  // The fields are the path, the other branches that have it, the commit count and whether it is
  // at HEAD. 199 is printed exactly and 250 as "200+". With a count of 0 the branch list decides
  // between rewriting those branches and skipping the path.
  const std::vector<Case> cases{
      {{"a", {}, 1, true}, "  a: 1 commit touches it; present at HEAD, so it is removed from HEAD too"},
      {{"a", {}, 199, false}, "  a: 199 commits touch it; already deleted at HEAD"},
      {{"a", {}, 250, false}, "  a: 200+ commits touch it; already deleted at HEAD"},
      {{"a", {"dev"}, 0, false}, "  a: not in the default branch's history; on branch dev, whose commits are rewritten "
                                 "without it"},
      {{"a", {}, 0, false}, "  a: in no branch's history (default branch log, and every branch's tip); skipped"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_purge_path(c.entry), c.line);
}

}  // namespace
}  // namespace zw::repo
