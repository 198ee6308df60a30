/*
 * Checks the questions asked of the installed index and the two removals that go with it. Three
 * tests share kIndex, a JSON object whose keys are mostly "owner/slug" and whose entries carry a
 * slug and dependencies; the lookups answer with those keys. lockfile_remove edits a lock document
 * in place and returns whether anything was taken out, while remove_named_folders works on real
 * folders under a temporary path.
 */
#include "core/package/queries.h"

#include <gtest/gtest.h>

#include "unit/package/temp_dir.h"

namespace zw {
namespace {

using Keys = std::vector<std::string>;

// The odd entries are deliberate: acme/tool depends on itself, two owners share the slug "lib",
// beta/lib lists its dependencies as an array, and "loose" has a number for a slug. beta/lib
// stands before acme/lib so that file order differs from sorted order.
const Json kIndex = Json::parse(R"({
  "acme/tool": {"slug":"tool","dependencies":{"acme/tool":"^1"}},
  "acme/app":  {"slug":"app","dependencies":{"acme/tool":"^1","acme/lib":"1"}},
  "beta/lib":  {"slug":"lib","dependencies":["acme/tool"]},
  "acme/lib":  {"slug":"lib"},
  "loose":     {"slug":5,"dependencies":{"acme/tool":"*"}}
})");

TEST(ResolveInstalledKey, Rules) {
  struct Case {
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"acme/tool", "acme/tool"},  // exact key
      {"tool", "acme/tool"},       // one entry with that slug
      {"lib", "lib"},              // two owners: never guessed
      {"zeta/tool", "zeta/tool"},  // owner-qualified names are never guessed
      {"loose", "loose"},          // exact key even with a slug that is not text
      {"missing", "missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_installed_key(kIndex, c.name), c.want) << c.name;
  // With an index that is not an object there is nothing to match, so the name comes back as
  // given.
  EXPECT_EQ(resolve_installed_key(Json::array(), "tool"), "tool");
}

TEST(InstalledWithSlug, FileOrderAndTextSlugsOnly) {
  EXPECT_EQ(installed_with_slug(kIndex, "lib"), (Keys{"beta/lib", "acme/lib"}));
  // The entry "loose" has the number 5 as its slug, which does not match the text "5".
  EXPECT_EQ(installed_with_slug(kIndex, "5"), Keys{});
  EXPECT_EQ(installed_with_slug(Json("x"), "lib"), Keys{});
}

TEST(InstalledDependents, ObjectDependenciesOnlyAndNeverItself) {
  // acme/tool is left out although it names itself, and beta/lib because its dependencies are an
  // array. "loose" counts, since its numeric slug plays no part here.
  EXPECT_EQ(installed_dependents(kIndex, "acme/tool"), (Keys{"acme/app", "loose"}));
  EXPECT_EQ(installed_dependents(kIndex, "acme/lib"), Keys{"acme/app"});
  EXPECT_EQ(installed_dependents(Json::array(), "acme/tool"), Keys{});
}

// Parsed afresh on each call, so one test's edits never reach another. It holds a/x repeatedly,
// and in "resolved" also as a bare string.
Json lock_doc() {
  return Json::parse(R"({
    "resolved":[{"name":"a/x","v":1},{"name":"b/y"},"a/x",{"name":"a/x"},{"name":"c/z"}],
    "order":["a/x","b/y",1,"a/x","c/z"],
    "packages":{"a/x":{"version":"1"},"b/y":{"version":"2"},"c/z":{"version":"3"}},
    "generatedAt":"2026-01-01T00:00:00.000Z"
  })");
}

TEST(LockfileRemove, RemovesFromAllThreeAndMovesLastPackageIntoThePlace) {
  Json lock = lock_doc();
  EXPECT_TRUE(lockfile_remove(lock, "a/x"));
  // In "resolved" both objects named a/x go but the bare string stays; in "order" both strings go
  // and the number 1 stays. In "packages" the last entry, c/z, fills the gap, giving c/z, b/y.
  // Comparing dumps makes key order count.
  EXPECT_EQ(lock.dump(), Json::parse(R"({
    "resolved":[{"name":"b/y"},"a/x",{"name":"c/z"}],
    "order":["b/y",1,"c/z"],
    "packages":{"c/z":{"version":"3"},"b/y":{"version":"2"}},
    "generatedAt":"2026-01-01T00:00:00.000Z"
  })").dump());
}

TEST(LockfileRemove, AbsentNameOrMistypedFieldsChangeNothing) {
  Json lock = lock_doc();
  EXPECT_FALSE(lockfile_remove(lock, "q/q"));
  EXPECT_EQ(lock.dump(), lock_doc().dump());

  // Each field holds a/x in a container of the wrong type; none may be searched or altered.
  Json odd = Json::parse(R"({"resolved":{"name":"a/x"},"order":"a/x","packages":["a/x"]})");
  const std::string before = odd.dump();
  EXPECT_FALSE(lockfile_remove(odd, "a/x"));
  EXPECT_EQ(odd.dump(), before);

  Json not_object = Json::array({"a/x"});
  EXPECT_FALSE(lockfile_remove(not_object, "a/x"));
}

TEST(LockfileRemove, EachFieldAloneCounts) {
  // One hit is enough for true, and the two absent fields are no obstacle.
  for (const char* doc : {R"({"packages":{"a/x":{}}})", R"({"resolved":[{"name":"a/x"}]})", R"({"order":["a/x"]})"}) {
    Json lock = Json::parse(doc);
    EXPECT_TRUE(lockfile_remove(lock, "a/x")) << doc;
  }
}

TEST(RemoveNamedFolders, RemovesSafeNamesOnlyAndNeverFollowsALink) {
  test::TempDir tmp;
  const auto skills = tmp.path() / "skills";
  tmp.write("skills/a/SKILL.md", "a");
  tmp.write("skills/b/SKILL.md", "b");
  tmp.write("outside/keep/SKILL.md", "keep");
  tmp.write("victim/SKILL.md", "victim");
  std::filesystem::create_directory_symlink(tmp.path() / "outside", skills / "linked");

  // Joined to the skills folder, "" would mean the folder itself, ".." its parent, and
  // "b/../../victim" would climb out to the victim folder. These are skipped without stopping the
  // valid names around them.
  remove_named_folders(skills, {"a", "linked", "missing", "../victim", "..", "", "b/../../victim"});

  EXPECT_FALSE(std::filesystem::exists(skills / "a"));
  EXPECT_TRUE(std::filesystem::exists(skills / "b" / "SKILL.md"));
  // is_symlink looks at the link itself: the link must be gone, while the folder it pointed to
  // keeps its content.
  EXPECT_FALSE(std::filesystem::is_symlink(skills / "linked"));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "outside" / "keep" / "SKILL.md"));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "victim" / "SKILL.md"));
  // A missing folder passes silently.
  remove_named_folders(tmp.path() / "nowhere", {"a"});
}

}  // namespace
}  // namespace zw
