/*
 * Checks where the store lies, which paths are built inside it, and the small helpers around it.
 * store_root takes its environment and home folder as arguments, so its cases use maps; the path
 * functions read ZORVPKG_PREFIX from the real environment, which StoreEnv sets and puts back. The
 * remaining tests cover creating the cache folder, the time stamp format and the recognition of
 * skill folders.
 */
#include "core/package/store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "store_env.h"

namespace zw {
namespace {

using namespace std::chrono;
using test::StoreEnv;

// Turns a map into an environment lookup. The map is moved into the lambda, so the lookup stays
// valid after this function returns. An absent name gives nullopt, which differs from a variable
// set to empty text.
env::Lookup lookup(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Without a home the variable HOME is left unset, and the second callback also yields nothing, so
// the "no home" case does not depend on the machine running the test.
platform::KnownFolders folders_with_home(std::optional<std::string> home) {
  std::map<std::string, std::string> vars;
  if (home) vars["HOME"] = *home;
  return platform::KnownFolders(lookup(vars), [] { return std::optional<std::string>(); });
}

TEST(StoreRoot, ChoosesTheFirstUsableSource) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> home;
    std::string want;
  };
  // ZORVPKG_PREFIX comes before ZORV_WIKI_PREFIX, and both before the default. Being set is what
  // counts: an empty first variable still beats "/b", while one that is not UTF-8 is passed over.
  const Case cases[] = {
      {"both set", {{"ZORVPKG_PREFIX", "/a"}, {"ZORV_WIKI_PREFIX", "/b"}}, "/h", "/a"},
      {"empty wins and is the current folder", {{"ZORVPKG_PREFIX", ""}, {"ZORV_WIKI_PREFIX", "/b"}}, "/h", ""},
      {"not UTF-8 counts as unset", {{"ZORVPKG_PREFIX", "/\xFF"}, {"ZORV_WIKI_PREFIX", "/b"}}, "/h", "/b"},
      {"second variable", {{"ZORV_WIKI_PREFIX", "/b"}}, "/h", "/b"},
      {"default under home", {}, "/h", "/h/project/zorv_modules"},
      {"no home", {}, std::nullopt, "./project/zorv_modules"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store_root(lookup(c.env), folders_with_home(c.home)).string(), c.want) << c.name;
  }
}

TEST(StorePaths, PackageFolderAndCachedTarball) {
  StoreEnv store;
  const auto root = store.root();
  EXPECT_EQ(package_dir("acme", "tool", "test").value(), root / "acme" / "tool");
  // No owner and an empty owner mean the same: the package folder sits directly under the root,
  // and the tarball name drops the "acme__" part.
  EXPECT_EQ(package_dir(std::nullopt, "tool", "test").value(), root / "tool");
  EXPECT_EQ(package_dir("", "tool", "test").value(), root / "tool");
  EXPECT_EQ(cached_tarball_path("acme", "tool", "1.2.0", "test").value(), root / ".cache" / "acme__tool-1.2.0.tgz");
  EXPECT_EQ(cached_tarball_path("", "tool", "1.2.0", "test").value(), root / ".cache" / "tool-1.2.0.tgz");
  // Nothing is created by asking.
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(StorePaths, UnsafeNamesAreRefusedBeforeAnyPathIsFormed) {
  StoreEnv store;
  struct Case {
    std::optional<std::string> owner;
    std::string slug, version, want;
  };
  const Case cases[] = {
      {"..", "tool", "1.0.0", "unsafe owner name '..' from .installed.json; nothing was changed"},
      {"acme/evil", "tool", "1.0.0", "unsafe owner name 'acme/evil' from .installed.json; nothing was changed"},
      {"acme", "", "1.0.0", "unsafe slug name '' from .installed.json; nothing was changed"},
      {std::nullopt, "../../etc", "1.0.0", "unsafe slug name '../../etc' from .installed.json; nothing was changed"},
      {"acme", "tool", "1.0/../../x", "unsafe version name '1.0/../../x' from .installed.json; nothing was changed"},
      // The store's own records and cache begin with ".".
      {std::nullopt, ".cache", "1.0.0", "unsafe slug name '.cache' from .installed.json; nothing was changed"},
      {".installed.json", "x", "1.0.0",
       "unsafe owner name '.installed.json' from .installed.json; nothing was changed"},
      {"acme", ".lock.json", "1.0.0", "unsafe slug name '.lock.json' from .installed.json; nothing was changed"},
  };
  // Parts of 255 bytes each are fine alone; the file name they make is judged too.
  const std::string long_part(200, 'a');
  // The file name comes to 200 + 2 + 200 + 10 = 412 bytes, over the limit of 255, although each
  // part passes alone. The pair of 100-byte parts below makes 212 and is accepted.
  auto too_long = cached_tarball_path(long_part, long_part, "1.0.0", ".installed.json");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().text(), "unsafe cache file name '" + long_part + "__" + long_part +
                                         "-1.0.0.tgz' from .installed.json; nothing was changed");
  EXPECT_TRUE(cached_tarball_path(std::string(100, 'a'), std::string(100, 'b'), "1.0.0", "x"));
  for (const auto& c : cases) {
    auto tarball = cached_tarball_path(c.owner, c.slug, c.version, ".installed.json");
    ASSERT_FALSE(tarball) << c.want;
    EXPECT_EQ(tarball.error().text(), c.want);
    // package_dir takes no version, so the case with the bad version would succeed there; the
    // expected message tells which case that is.
    if (c.want.find("version") == std::string::npos) {
      auto dir = package_dir(c.owner, c.slug, ".installed.json");
      ASSERT_FALSE(dir) << c.want;
      EXPECT_EQ(dir.error().text(), c.want);
    }
  }
}

TEST(StoreCacheDir, CreatesRootAndPrivateCache) {
  StoreEnv store;
  ::setenv("ZORVPKG_PREFIX", (store.root() / "deep" / "er").c_str(), 1);
  // Neither "deep" nor its parents exist yet, so this call has to create the whole chain down to
  // .cache.
  ASSERT_TRUE(store_cache_dir());
  struct stat st {};
  ASSERT_EQ(::stat((store.root() / "deep" / "er" / ".cache").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(store_cache_dir());  // folders that exist are fine

  // A root that is a file cannot hold the store.
  store.dir().write("plain-file", "x");
  ::setenv("ZORVPKG_PREFIX", (store.dir().path() / "plain-file").c_str(), 1);
  auto blocked = store_cache_dir();
  ASSERT_FALSE(blocked);
  // The file system's error, unchanged.
  EXPECT_EQ(blocked.error().text(), std::strerror(ENOTDIR));
  // A single link means that no context was wrapped around the file system's error.
  EXPECT_EQ(blocked.error().links().size(), 1u);
}

TEST(NowIso8601, FormTable) {
  struct Case {
    system_clock::time_point t;
    const char* want;
  };
  // Fractions are cut, not rounded: 123,999,999 ns gives .123. Times before 1970 are held at the
  // epoch. The leap day cases cover the century rule: 2000 has a 29 February, while 2100 does not,
  // so its day 60 is 1 March.
  const Case cases[] = {
      {system_clock::time_point(seconds(1'700'000'000) + nanoseconds(123'999'999)), "2023-11-14T22:13:20.123Z"},
      {system_clock::time_point(seconds(0)), "1970-01-01T00:00:00.000Z"},
      {system_clock::time_point(seconds(-1)), "1970-01-01T00:00:00.000Z"},
      {system_clock::time_point(seconds(-86400 * 400)), "1970-01-01T00:00:00.000Z"},
      {system_clock::time_point(seconds(951'782'400)), "2000-02-29T00:00:00.000Z"},
      {system_clock::time_point(seconds(946'684'799) + milliseconds(999)), "1999-12-31T23:59:59.999Z"},
      {system_clock::time_point(seconds(4'107'542'400)), "2100-03-01T00:00:00.000Z"},
      {system_clock::time_point(seconds(1'709'164'800) + milliseconds(7)), "2024-02-29T00:00:00.007Z"},
  };
  for (const auto& c : cases) {
    platform::FakeClock clock(c.t);
    EXPECT_EQ(now_iso8601(clock), c.want);
  }
  // The system clock gives the same form.
  auto real = now_iso8601();
  // Ten characters of date, the T, twelve of time with milliseconds and the Z make 24. The value
  // itself changes with each run, so only the form is checked.
  ASSERT_EQ(real.size(), 24u);
  EXPECT_EQ(real[10], 'T');
  EXPECT_EQ(real.back(), 'Z');
}

TEST(SkillFolder, NeedsARegularSkillFile) {
  test::TempDir dir;
  dir.write("real/SKILL.md", "---\nname: x\n---\n");
  // Here SKILL.md is itself a folder: the name exists, but a check for mere existence would
  // wrongly accept it.
  std::filesystem::create_directories(dir.path() / "fake" / "SKILL.md");
  std::filesystem::create_directories(dir.path() / "empty");
  EXPECT_TRUE(is_skill_folder(dir.path() / "real"));
  EXPECT_FALSE(is_skill_folder(dir.path() / "fake"));
  EXPECT_FALSE(is_skill_folder(dir.path() / "empty"));
  EXPECT_FALSE(is_skill_folder(dir.path() / "missing"));
}

}  // namespace
}  // namespace zw
