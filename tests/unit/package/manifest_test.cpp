/*
 * Runs load_manifest against real files in a temporary folder, and the accessors and manifest_set
 * against loaded or hand-built Manifest values. Loading picks package.json first and turns to
 * page.json only when package.json is absent; the result carries the chosen file name beside the
 * parsed JSON. On failure the tests look at the error chain: outermost() is the outer context
 * alone, while text() also shows the reason beneath it.
 */
#include "core/package/manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "temp_dir.h"

namespace zw {
namespace {

using test::TempDir;

TEST(LoadManifest, PrefersPackageJsonOverPageJson) {
  TempDir dir;
  dir.write("package.json", R"({"slug":"from-package"})");
  dir.write("page.json", R"({"slug":"from-page"})");
  auto m = load_manifest(dir.path());
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->file, "package.json");
  EXPECT_EQ(manifest_slug(*m), "from-package");
}

TEST(LoadManifest, FallsBackToPageJson) {
  TempDir dir;
  dir.write("page.json", R"({"slug":"from-page"})");
  auto m = load_manifest(dir.path());
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->file, "page.json");
  EXPECT_EQ(manifest_slug(*m), "from-page");
}

// A FIFO (or a device) in the manifest's place is refused at once, never waited on.
TEST(LoadManifest, AFifoIsRefusedWithoutWaiting) {
  // Each name gets its own folder, so the FIFO is the only candidate and the message must name
  // that very file.
  for (const char* name : {"package.json", "page.json"}) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / name).c_str(), 0600), 0);
    auto m = load_manifest(dir.path());
    ASSERT_FALSE(m) << name;
    EXPECT_EQ(m.error().text(), std::string("reading ") + name + ": not a regular file");
  }
  TempDir dir;
  // The type check has to look through the link: /dev/zero never reaches an end, so a loader that
  // judged only the link's name would read for ever.
  std::filesystem::create_symlink("/dev/zero", dir.path() / "package.json");
  auto m = load_manifest(dir.path());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text(), "reading package.json: not a regular file");
}

TEST(LoadManifest, TrailingBlankLinesLoadButTrailingTextDoesNot) {
  TempDir dir;
  // CR, LF, tab and space are all JSON whitespace, so the loader may skip them after the closing
  // brace; the next write puts a word there instead.
  dir.write("package.json", "{\"slug\":\"a\"}\n\r\n\t \n");
  EXPECT_TRUE(load_manifest(dir.path()));

  dir.write("package.json", "{\"slug\":\"a\"} more\n");
  auto m = load_manifest(dir.path());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().outermost(), "failed to parse package.json in " + dir.path().string());
}

// A broken package.json is reported as such; page.json beside it is never used instead.
TEST(LoadManifest, BrokenPackageJsonIsNotReplacedByPageJson) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string context;
  };
  TempDir probe;
  const std::string dir = probe.path().string();
  // Invalid UTF-8 is the one case that fails while reading, before any parsing, hence its
  // different context. The 300 brackets are balanced, so only their depth can be the cause of
  // refusal.
  const Case cases[] = {
      {"byte order mark", "\xEF\xBB\xBF{\"slug\":\"a\"}", "failed to parse package.json in " + dir},
      {"invalid UTF-8", "{\"slug\":\"a\xFF\"}", "reading package.json"},
      {"truncated", "{\"slug\":", "failed to parse package.json in " + dir},
      {"too deeply nested", std::string(300, '[') + std::string(300, ']'), "failed to parse package.json in " + dir},
  };
  // This file stays valid through every case; a silent fallback would make the load succeed and
  // trip the assertion below.
  probe.write("page.json", R"({"slug":"from-page"})");
  for (const auto& c : cases) {
    probe.write("package.json", c.bytes);
    auto m = load_manifest(probe.path());
    ASSERT_FALSE(m) << c.name;
    EXPECT_EQ(m.error().outermost(), c.context) << c.name;
    EXPECT_GE(m.error().links().size(), 2u) << c.name;  // the reader's own reason stays in the chain
  }
}

TEST(LoadManifest, UnreadablePackageJsonKeepsTheReadingContext) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "package.json");  // exists, but cannot be read as a file
  dir.write("page.json", "{}");
  auto m = load_manifest(dir.path());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().outermost(), "reading package.json");
}

TEST(LoadManifest, MissingManifestOrFolderGivesTheScaffoldAdvice) {
  TempDir dir;
  // An empty folder and a folder that does not exist give the same advice, each naming the path as
  // it was passed in.
  for (auto path : {dir.path(), dir.path() / "does-not-exist"}) {
    auto m = load_manifest(path);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().text(), "no package.json or page.json in " + path.string() +
                                    ". Run `zorv-wiki pkg init <slug>` to scaffold one.");
  }
}

TEST(ManifestAccessors, OnlyStringsReadAsPresent) {
  // A number is not turned into text: version 1.2 reads as nullopt, not "1.2". An explicit null
  // reads just like a key that is not there.
  Manifest m{"package.json", Json::parse(R"({"slug":"tool","version":1.2,"type":true,"name":null})")};
  EXPECT_EQ(manifest_slug(m), "tool");
  EXPECT_EQ(manifest_version(m), std::nullopt);
  EXPECT_EQ(manifest_str(m, "type"), std::nullopt);
  EXPECT_EQ(manifest_str(m, "name"), std::nullopt);
  EXPECT_EQ(manifest_str(m, "missing"), std::nullopt);
}

TEST(ManifestAccessors, NonObjectDocumentLoadsAndIgnoresSet) {
  TempDir dir;
  // Loading asks only for valid JSON, not for an object. On an array the accessors find nothing
  // and manifest_set leaves the value untouched.
  dir.write("package.json", "[1, 2]");
  auto m = load_manifest(dir.path());
  ASSERT_TRUE(m);
  EXPECT_EQ(manifest_slug(*m), std::nullopt);
  manifest_set(*m, "version", "2.0.0");
  EXPECT_EQ(m->value.dump(), "[1,2]");
}

TEST(ManifestSet, KeepsKeyOrder) {
  // The old value 7 is replaced where it stands, although it is not a string; a key that is new
  // goes last, as the second half shows.
  Manifest m{"package.json", Json::parse(R"({"slug":"tool","version":7,"type":"app"})")};
  manifest_set(m, "version", "1.2.3");
  EXPECT_EQ(m.value.dump(), R"({"slug":"tool","version":"1.2.3","type":"app"})");

  Manifest only_slug{"package.json", Json::parse(R"({"slug":"tool"})")};
  manifest_set(only_slug, "version", "1.2.3");
  EXPECT_EQ(only_slug.value.dump(), R"({"slug":"tool","version":"1.2.3"})");
}

}  // namespace
}  // namespace zw
