// The push's file selection: the folder walk with its skips, ignore rules and links, the rules
// above a named path, the swallowed page reference, the change test and the size and trigger texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "commands/repo/push_select.h"
#include "core/integrity.h"
#include "support/temp_home.h"

namespace zw::repo {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, so one call can place a file at any depth, and replaces the text
// of a file that is already there: WalkSkipsIgnoresAndOrders writes sub/keep.txt twice and the
// second text stays.
void put(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Runs with the current folder at `dir`, then puts it back.
struct InFolder {
  // The member initializer runs before the constructor's body, so this holds the old folder before
  // the body moves away. The tests declare InFolder after TempHome, so it is destroyed first and
  // the process has left the temporary tree by the time home goes.
  fs::path before = fs::current_path();
  explicit InFolder(const fs::path& dir) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(before); }
};

std::vector<std::string> texts(const std::vector<FoundFile>& found) {
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(f.path.string());
  return out;
}

TEST(PushSelect, WalkSkipsIgnoresAndOrders) {
  test::TempHome home;
  const fs::path site = home.path() / "site";
  // The dot names, build.tgz and node_modules turn up in neither result list: a built-in skip is
  // silent, while a hit on an ignore rule is reported in `ignored`.
  for (const char* f : {".env", ".cache/c", "build.tgz", "node_modules/m.js", ".git/HEAD", "B", "a", "A",
                        "dist/out.js", "x.log", "sub/x.log", "sub/keep.txt"})
    put(site / f);
  put(site / ".zorvignore", "dist/\n");
  put(site / ".gitignore", "*.log\n");
  put(site / "sub" / "keep.txt", "twelve bytes");
  // The folder link is neither followed nor reported. Were it followed, the walk would enter site
  // again without end.
  fs::create_directory_symlink(site, site / "sub" / "loop");  // a link back up the walk
  fs::create_symlink("keep.txt", site / "sub" / "same.txt");   // a file link that stays inside

  InFolder in(home.path());
  IgnoreStack stack = ignore_stack_for_path("site");
  std::vector<FoundFile> files;
  std::vector<std::string> ignored;
  collect_push_dir("./site", stack, files, ignored);
  // The order is by byte value, so capitals come before "a". Each path keeps the "./site" spelling
  // the caller passed, while the ignored texts below drop the "./".
  EXPECT_EQ(texts(files), (std::vector<std::string>{"./site/A", "./site/B", "./site/a", "./site/sub/keep.txt",
                                                    "./site/sub/same.txt"}));
  // An ignored folder is listed once, with a closing slash, and dist/out.js under it is not named.
  // The *.log rule sits in site but also reaches down into sub.
  EXPECT_EQ(ignored, (std::vector<std::string>{"site/dist/", "site/sub/x.log", "site/x.log"}));
  EXPECT_TRUE(stack.frames.empty());  // left as it was found
  // What the walk's stat said travels with each file: a link's is its target's.
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[3].st.st_size, 12);
  EXPECT_EQ(files[4].st.st_size, 12);
  EXPECT_EQ(files[4].st.st_ino, files[3].st.st_ino);
}

// Far down, where the walk no longer holds each folder open, the rules and the stats are the same.
TEST(PushSelect, DeepWalkKeepsRulesAndStats) {
  test::TempHome home;
  fs::path deep = home.path() / "site";
  // Eighty levels are meant to go beyond the depth to which the walk keeps folders open, so the
  // same checks run on its other way of reading a folder.
  for (int i = 0; i < 80; ++i) deep /= "d";
  put(deep / "keep.txt", "abc");
  put(deep / "x.log");
  put(deep / ".gitignore", "*.log\n");
  fs::create_directory_symlink(home.path() / "site" / "d", deep / "loop");  // back up the walk

  InFolder in(home.path());
  IgnoreStack stack = ignore_stack_for_path("site");
  std::vector<FoundFile> files;
  std::vector<std::string> ignored;
  collect_push_dir("site", stack, files, ignored);
  ASSERT_EQ(files.size(), 1u);
  // The relative part is the eighty "d" names, so the expected path is site/d/.../d/keep.txt,
  // spelled from the "site" that was passed in.
  EXPECT_EQ(files[0].path, fs::path("site") / deep.lexically_relative(home.path() / "site") / "keep.txt");
  EXPECT_EQ(files[0].st.st_size, 3);
  ASSERT_EQ(ignored.size(), 1u);
  EXPECT_TRUE(ignored[0].ends_with("/d/x.log"));
}

TEST(PushSelect, RulesAboveANamedPath) {
  test::TempHome home;
  put(home.path() / "proj" / ".gitignore", "*.tmp\n");
  put(home.path() / "proj" / "docs" / ".zorvignore", "draft.md\n");
  put(home.path() / "proj" / "docs" / "img" / "a.png");
  InFolder in(home.path() / "proj");
  const IgnoreStack stack = ignore_stack_for_path("docs/img/a.png");
  EXPECT_EQ(stack.frames.size(), 2u);  // proj and docs; img holds no ignore file
  // Matching takes a full path, and fs::canonical throws when its path does not exist. So only
  // docs goes through it, and draft.md, which is never created, is joined on afterwards.
  EXPECT_TRUE(match_ignore_stack(stack, fs::canonical("docs") / "draft.md", false));
  EXPECT_TRUE(ignore_stack_for_path(home.path()).frames.empty());  // not under the current folder
  EXPECT_TRUE(ignore_stack_for_path("missing/file").frames.empty());
}

TEST(PushSelect, PageReferenceAtTheEndOfFiles) {
  test::TempHome home;
  put(home.path() / "docs" / "img" / "a.png");
  InFolder in(home.path());
  for (const char* yes : {"acme/widget", "alice/board"}) EXPECT_TRUE(looks_like_page_ref(yes)) << yes;
  // "docs/img" has the same shape as "acme/widget" but is a folder on disk here, and that alone
  // makes it a file path. The others fail on their shape: a dot, an empty half, or a count of
  // segments other than two.
  for (const char* no : {"acme/widget.old", "acme/", "/widget", "a/b/c", "docs/img", "a.b/c", "plain"})
    EXPECT_FALSE(looks_like_page_ref(no)) << no;
}

TEST(PushSelect, ChangedFiles) {
  const PushFile f{"run.sh", "echo\n"};
  const std::string hash = *git_blob_hash(f.content);
  const Json exec = Json::parse(R"({"run.sh": "100755"})");
  // `listing` maps a path to its hash and an optional flag, and `modes` maps a path to a mode text
  // that the push names.
  struct Case {
    PushListing listing;
    Json modes;
    bool changed;
  };
  // A path not listed or a different hash is a change whatever the modes say. With an equal hash
  // the flag decides: unknown never counts as a change here, true needs the mode 100755 to count
  // as unchanged, and false is unchanged only without a mode entry, since even a named 100644 is a
  // change.
  const std::vector<Case> cases{
      {{}, Json::object(), true},
      {{{"other", {hash, std::nullopt}}}, Json::object(), true},
      {{{"run.sh", {"0000", std::nullopt}}}, Json::object(), true},
      {{{"run.sh", {hash, std::nullopt}}}, exec, false},
      {{{"run.sh", {hash, true}}}, exec, false},
      {{{"run.sh", {hash, true}}}, Json::object(), true},
      {{{"run.sh", {hash, false}}}, Json::parse(R"({"run.sh": "100644"})"), true},
      {{{"run.sh", {hash, false}}}, Json::object(), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Starts at zero for each case, because is_changed_file adds to the counter it is given, and
    // only for an unchanged file.
    std::uint64_t unchanged = 0;
    EXPECT_EQ(is_changed_file(f, cases[i].listing, cases[i].modes, unchanged), cases[i].changed) << i;
    EXPECT_EQ(unchanged, cases[i].changed ? 0u : 1u) << i;
  }
}

TEST(PushSelect, TextsAndSizes) {
  EXPECT_EQ(strip_dot_slash("./././a/b"), "a/b");
  EXPECT_EQ(strip_dot_slash("a/./b"), "a/./b");
  const PathSegment page = PathSegment::of_page_ref("acme/widget", "POST").value();
  EXPECT_EQ(push_folder_listing_path(page, "", std::nullopt)->text(), "/api/pages/acme/widget/files");
  // The folder travels as a query value, so its slash becomes %2F. With an empty folder and no
  // ref, as above, the question mark is left out too.
  EXPECT_EQ(push_folder_listing_path(page, "a b/c", std::string("dev"))->text(),
            "/api/pages/acme/widget/files?path=a%20b%2Fc&ref=dev");
  const std::vector<PushFile> files{{"a", std::string(100, 'x')}, {"b", std::string(101, 'x')}};
  // The limit itself is allowed: 100 bytes pass and 101 do not. The size shown for 101 bytes is 1
  // KB, never 0 KB.
  EXPECT_EQ(list_oversize_files(files, 100), (std::vector<std::string>{"b (1 KB)"}));
  const std::vector<std::vector<PushFile>> parts{files, {{"c", "12"}}};
  // 100 + 101 + 2 bytes, summed over both parts.
  EXPECT_EQ(total_push_bytes(parts), 203u);

  // The second argument is the count this push sets and the third is what the page had. Only a
  // drop warns, and a drop to zero has a text of its own, which differs again for one former
  // trigger and for several.
  EXPECT_FALSE(warn_triggers_reduced("acme/widget", 2, 2));
  EXPECT_FALSE(warn_triggers_reduced("acme/widget", 5, 3));
  EXPECT_EQ(warn_triggers_reduced("acme/widget", 1, 3)->message, "this push sets 1 discovery trigger(s); the page had 3");
  auto only = warn_triggers_reduced("acme/widget", 0, 1);
  ASSERT_TRUE(only);
  EXPECT_EQ(only->message, "this push clears the page's only discovery trigger: page.json declares "
                           "\"discovery_triggers\": [], so discover find and the prompt hook stop returning acme/widget");
  EXPECT_EQ(only->cmd, "zorv-wiki discover triggers acme/widget");
  EXPECT_NE(warn_triggers_reduced("acme/widget", 0, 3)->message.find("clears all 3 discovery triggers"), std::string::npos);
}

}  // namespace
}  // namespace zw::repo
