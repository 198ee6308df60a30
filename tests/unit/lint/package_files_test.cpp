#include "core/package_files/package_files.h"
#include "core/package_files/tarball_writer.h"

#include <fcntl.h>

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <tuple>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/integrity.h"
#include "core/lint/lint.h"
#include "fixture.h"
#include "platform/fd.h"

namespace zw {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct Member {
  std::string name;
  unsigned type;
  unsigned perm;
  long long uid, gid;
  std::string uname, gname;
  std::string content;
  long long mtime = 0;
};

std::vector<Member> read_tarball(const std::filesystem::path& path) {
  // Names come back as UTF-8 only under a UTF-8 locale.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
  locale_t old = ::uselocale(utf8);
  std::vector<Member> out;
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 10240), ARCHIVE_OK) << archive_error_string(a);
  struct archive_entry* e;
  int rc;
  while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
    Member m;
    m.name = archive_entry_pathname(e);
    m.type = archive_entry_filetype(e);
    m.perm = archive_entry_perm(e);
    m.uid = archive_entry_uid(e);
    m.gid = archive_entry_gid(e);
    m.uname = archive_entry_uname(e) ? archive_entry_uname(e) : "";
    m.gname = archive_entry_gname(e) ? archive_entry_gname(e) : "";
    m.mtime = archive_entry_mtime(e);
    char buf[4096];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) m.content.append(buf, static_cast<std::size_t>(n));
    out.push_back(std::move(m));
  }
  archive_read_free(a);
  ::uselocale(old);
  return out;
}

std::vector<std::string> tar_list(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::string cmd = "tar -tzf '" + path.native() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return lines;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) {
    std::string l = buf;
    if (!l.empty() && l.back() == '\n') l.pop_back();
    lines.push_back(l);
  }
  EXPECT_EQ(::pclose(p), 0);
  return lines;
}

Json manifest_of(std::string_view text) { return Json::parse(text); }

// The fixture the collection is judged by: root ignore files with negations, an inner
// .gitignore, files[] globs, skills and dev-skills, media, links in and out, a linked
// README.md, junk names, an old tarball and a FIFO.
class PackageTree : public ::testing::Test {
 protected:
  void SetUp() override {
    t.write("package.json", "{}");
    t.write(".gitignore", "*.log\n!keep.log\nbuild/\n");
    t.write(".zorvignore", "src/secret.txt\n");
    t.write(".pkgignore", "tmp/\n");
    t.write("a/x", "ax");
    t.write("a-b", "ab");
    t.write("a.txt", "at");
    t.write("src/main.c", "int main;");
    t.write("src/gen/g.c", "gen");
    t.write("src/secret.txt", "s");
    t.write("inner/.gitignore", "*.c\n");
    t.write("inner/code.c", "c");
    t.write("build/out.o", "o");
    t.write("tmp/t", "t");
    t.write("keep.log", "k");
    t.write("x.log", "x");
    t.write("skills/foo/SKILL.md", "---\nname: foo\n---\n");
    t.write("dev-skills/d/SKILL.md", "dev");
    t.write("demo.mp4", "mp4");
    t.write("screenshots/s.png", "png");
    t.write("docs/hero.png", "hero");
    t.write("docs/readme-src.md", "# Readme through a link\n");
    t.write("desktop.ini", "junk");
    t.write("old.tgz", "old");
    t.write("install.sh", "#!/bin/sh\n", 0644);
    t.write("uninstall.sh", "#!/bin/sh\n", 0750);
    t.fifo("pipe");
    t.link("a.txt", "link-in");
    t.link("/etc/hostname", "link-out");
    t.link("docs/readme-src.md", "README.md");
    outside.write("LICENSE", "outside licence");
    t.link(outside.at("LICENSE").native(), "LICENSE");
    manifest = manifest_of(R"({"name":"demo","version":"1.0.0",
      "files":["a/**","a-b","a.txt","src/**","!src/gen/**","skills/**","dev-skills/**","install.sh",
               "uninstall.sh","demo.mp4","inner/**","build/**","keep.log","x.log","screenshots/**","pipe","link-in"],
      "hero":{"path":"./docs/hero.png"}})");
  }
  lint_test::Tree t;
  lint_test::Tree outside;
  Json manifest;
};

TEST_F(PackageTree, SelectionWalksSortedAndAppliesRootIgnoresOnly) {
  EXPECT_THAT(list_all_package_files(t.root()),
              ElementsAre(".gitignore", "a/x", "a-b", "a.txt", "demo.mp4", "dev-skills/d/SKILL.md", "docs/hero.png",
                          "docs/readme-src.md", "inner/.gitignore", "inner/code.c", "install.sh", "keep.log",
                          "package.json", "screenshots/s.png", "skills/foo/SKILL.md", "src/gen/g.c", "src/main.c",
                          "uninstall.sh"));
  // The whitelist keeps its matches; an always-present file that is a link is never appended,
  // whether it points inside the package (README.md) or out of it (LICENSE).
  EXPECT_THAT(select_package_files(t.root(), manifest),
              ElementsAre("a/x", "a-b", "a.txt", "demo.mp4", "dev-skills/d/SKILL.md", "inner/.gitignore",
                          "inner/code.c", "install.sh", "keep.log", "package.json", "screenshots/s.png",
                          "skills/foo/SKILL.md", "src/main.c", "uninstall.sh"));
}

TEST_F(PackageTree, CollectWritesTheTarballInListOrder) {
  PackageFileOptions opts;
  opts.ship_declared_hero = true;
  opts.generated_paths = {"././inner/code.c"};
  const unsigned umask_bits = platform::current_umask();
  // Members carry their file's modification time.
  const struct timespec stamp[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, t.at("a.txt").c_str(), stamp, 0), 0);
  auto r = collect_package_files(t.root(), "demo", "1.0.0", manifest, std::nullopt, opts);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  PackageFiles& pf = *r;
  const std::vector<std::string> expected = {"a/x",        "a-b",      "a.txt",        "inner/.gitignore",
                                             "install.sh", "keep.log", "package.json", "skills/foo/SKILL.md",
                                             "src/main.c", "uninstall.sh", "docs/hero.png"};
  EXPECT_EQ(pf.files, expected);
  EXPECT_THAT(pf.dev_skills, ElementsAre("dev-skills/d/SKILL.md"));
  EXPECT_THAT(pf.publish_skills, IsEmpty());
  EXPECT_THAT(pf.media_excluded, ElementsAre("demo.mp4", "screenshots/s.png"));
  EXPECT_THAT(pf.generated_excluded, ElementsAre("inner/code.c"));
  EXPECT_THAT(pf.exec_bit_set, ElementsAre("install.sh"));
  EXPECT_THAT(pf.exec_bit_not_local, IsEmpty());

  // The default tarball sits alone in a private folder.
  EXPECT_EQ(pf.tarball.filename(), "demo-1.0.0.tgz");
  struct stat st;
  ASSERT_EQ(::stat(pf.tarball.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto members = read_tarball(pf.tarball);
  ASSERT_EQ(members.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& m = members[i];
    EXPECT_EQ(m.name, "./" + expected[i]);
    EXPECT_EQ(m.type, static_cast<unsigned>(AE_IFREG)) << m.name;
    EXPECT_EQ(m.uid, 0);
    EXPECT_EQ(m.gid, 0);
    EXPECT_EQ(m.uname, "");
    EXPECT_EQ(m.gname, "");
  }
  const unsigned exec = 0644 | (0111 & ~umask_bits);
  EXPECT_EQ(members[4].perm, exec);           // install.sh got its bit in the tarball...
  EXPECT_EQ(t.mode("install.sh"), exec);      // ...and in the working copy
  EXPECT_EQ(members[9].perm, 0750u);          // uninstall.sh keeps its own bits
  EXPECT_EQ(members[2].perm, 0644u);
  EXPECT_EQ(members[2].mtime, 1'000'000'000);
  EXPECT_EQ(members[10].content, "hero");

  std::vector<std::string> listed = tar_list(pf.tarball);
  ASSERT_EQ(listed.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(listed[i], "./" + expected[i]);

  auto folder = pf.tarball.parent_path();
  ASSERT_TRUE(pf.drop_temp_folder().has_value());
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(PackageTree, MediaStayUnlessAskedForAndTheDeclaredHeroIsMediaByDefault) {
  PackageFileOptions opts;
  opts.include_media = false;
  auto r = collect_package_files(t.root(), "demo", "1.0.0", manifest, std::nullopt, opts);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_THAT(r->media_excluded, ElementsAre("demo.mp4", "screenshots/s.png"));
  EXPECT_EQ(std::count(r->files.begin(), r->files.end(), "docs/hero.png"), 0);
  opts.include_media = true;
  auto with_media = collect_package_files(t.root(), "demo", "1.0.0", manifest, std::nullopt, opts);
  ASSERT_TRUE(with_media.has_value());
  EXPECT_THAT(with_media->media_excluded, IsEmpty());
  EXPECT_EQ(std::count(with_media->files.begin(), with_media->files.end(), "demo.mp4"), 1);
}

TEST_F(PackageTree, ExplicitOutputReplacesAnOldFileThroughARename) {
  auto out = outside.write("out.tgz", "previous", 0640);
  auto r = collect_package_files(t.root(), "demo", "1.0.0", manifest, out, {});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->tarball, out);
  EXPECT_TRUE(r->temp_folder.path().empty());
  EXPECT_EQ(outside.mode("out.tgz"), 0640u);
  EXPECT_FALSE(read_tarball(out).empty());
  // Nothing else was left beside it.
  std::size_t count = 0;
  for (const auto& e : std::filesystem::directory_iterator(outside.root())) count += e.path() != out;
  EXPECT_EQ(count, 1u);  // the LICENSE target
}

// The lint's scan, packing into `session` as it reads.
void scan_into(const lint_test::Tree& t, const Json& manifest, const PackageFileList& list, PackSession& session) {
  LintSettings settings;
  settings.cloud_domain = "zorv-wiki.dev";
  settings.internal_domain = "zorv.internal";
  settings.public_host = "zorv.wiki";
  settings.program_path = t.root().native();  // no validators there
  (void)lint_package(t.root(), Manifest{"package.json", manifest}, settings, list, &session);
}

std::string file_bytes(const std::filesystem::path& path) {
  auto bytes = platform::read_file_bytes(path);
  EXPECT_TRUE(bytes.has_value()) << path;
  return bytes ? *bytes : std::string();
}

// The tarball the scan packs is the packer's own, byte for byte, and nothing on disk changes
// until the pack is collected.
TEST_F(PackageTree, TheScanPacksTheSameBytesAsThePacker) {
  PackageFileOptions opts;
  opts.ship_declared_hero = true;
  opts.generated_paths = {"././inner/code.c"};
  const PackageFileList list = build_package_file_list(t.root(), manifest);
  auto session = PackSession::start(t.root(), list, manifest, opts);
  ASSERT_TRUE(session.has_value()) << session.error().text();
  scan_into(t, manifest, list, **session);
  EXPECT_EQ(t.mode("install.sh"), 0644u);  // not yet: the checks may still refuse
  auto packed = (*session)->collect("demo", "1.0.0", opts);
  ASSERT_TRUE(packed.has_value()) << packed.error().text();
  EXPECT_TRUE(packed->tarball.empty());
  const unsigned exec = 0644 | (0111 & ~platform::current_umask());
  EXPECT_THAT(packed->exec_bit_set, ElementsAre("install.sh"));
  EXPECT_EQ(t.mode("install.sh"), exec);
  EXPECT_THAT(packed->generated_excluded, ElementsAre("inner/code.c"));
  EXPECT_THAT(packed->media_excluded, ElementsAre("demo.mp4", "screenshots/s.png"));

  // The packer's road over the same tree (its install.sh now has the bit, as the tarball does).
  auto road = collect_package_files(t.root(), "demo", "1.0.0", manifest, std::nullopt, opts);
  ASSERT_TRUE(road.has_value()) << road.error().text();
  EXPECT_EQ(packed->files, road->files);
  EXPECT_EQ(packed->bytes, file_bytes(road->tarball));
}

// Other options than the session expected (the declared hero of a first publish) pack anew.
TEST_F(PackageTree, APackOfOtherMembersThanExpectedIsPackedAnew) {
  PackageFileOptions expected;
  expected.include_media = true;
  const PackageFileList list = build_package_file_list(t.root(), manifest);
  auto session = PackSession::start(t.root(), list, manifest, expected);
  ASSERT_TRUE(session.has_value());
  scan_into(t, manifest, list, **session);
  PackageFileOptions actual = expected;
  actual.ship_declared_hero = true;
  auto packed = (*session)->collect("demo", "1.0.0", actual);
  ASSERT_TRUE(packed.has_value()) << packed.error().text();
  EXPECT_TRUE(packed->bytes.empty());
  ASSERT_FALSE(packed->tarball.empty());
  EXPECT_EQ(packed->files.back(), "docs/hero.png");
  EXPECT_EQ(read_tarball(packed->tarball).back().content, "hero");
}

// A session dropped unused (the checks refused) leaves the folder as it was.
TEST_F(PackageTree, ADroppedPackChangesNothing) {
  const PackageFileList list = build_package_file_list(t.root(), manifest);
  {
    auto session = PackSession::start(t.root(), list, manifest, {});
    ASSERT_TRUE(session.has_value());
    scan_into(t, manifest, list, **session);
  }
  EXPECT_EQ(t.mode("install.sh"), 0644u);
}

// The bytes of a small tree with fixed times and modes, as the packer has always written them
// (GNU format, a long name, a name that is not ASCII, a file longer than one gzip chunk).
TEST(PackageDigest, BothRoadsGiveTheRecordedBytes) {
  lint_test::Tree t;
  const std::string manifest_text =
      "{\"name\": \"digest\", \"slug\": \"digest\", \"type\": \"bootstrap\", \"version\": \"1.0.0\", "
      "\"title\": \"Digest\", \"description\": \"A small tree whose tarball bytes are recorded\", "
      "\"dependencies\": {}}\n";
  std::string big;
  for (int i = 0; i < 9000; ++i) big += fmt::format("line {} of a text long enough to cross the gzip chunks\n", i);
  const std::vector<std::tuple<std::string, std::string, unsigned>> files = {
      {"package.json", manifest_text, 0644},
      {"README.md", "# Digest\n\nA small tree whose tarball bytes are recorded.\n", 0644},
      {"install.sh", "#!/bin/sh\necho hi\n", 0755},
      {"src/a.c", "int main(void) { return 0; }\n", 0600},
      {"big.txt", big, 0644},
      {"empty", "", 0644},
      {"n\xc3\xa4me.txt", "non-ASCII name\n", 0644},
      {std::string(60, 'd') + "/" + std::string(60, 'e') + ".txt", "a name longer than 100 bytes\n", 0644}};
  const struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  for (const auto& [name, text, mode] : files) {
    t.write(name, text, mode);
    ASSERT_EQ(::utimensat(AT_FDCWD, t.at(name).c_str(), times, 0), 0);
  }
  const std::string recorded = "sha256-ec282e7898207ed04beb61904cdfb29e8b75bed6e3912574b85e04439abd49e9";
  const Json manifest = manifest_of(manifest_text);

  auto road = collect_package_files(t.root(), "digest", "1.0.0", manifest, std::nullopt, {});
  ASSERT_TRUE(road.has_value()) << road.error().text();
  EXPECT_EQ(sha256_hex(file_bytes(road->tarball)).value_or(""), recorded);

  const PackageFileList list = build_package_file_list(t.root(), manifest);
  auto session = PackSession::start(t.root(), list, manifest, {});
  ASSERT_TRUE(session.has_value());
  scan_into(t, manifest, list, **session);
  auto packed = (*session)->collect("digest", "1.0.0", {});
  ASSERT_TRUE(packed.has_value()) << packed.error().text();
  ASSERT_TRUE(packed->tarball.empty());
  EXPECT_EQ(sha256_hex(packed->bytes).value_or(""), recorded);
}

TEST(PackageFilesErrors, SkillCoverageSingularAndPlural) {
  lint_test::Tree t;
  t.write("src/a.c");
  t.write("skills/foo/SKILL.md");
  auto m = manifest_of(R"({"files":["src/**"]})");
  auto r = collect_package_files(t.root(), "p", "1", m, std::nullopt, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            "package.json files[] does not cover 1 skill file(s) on disk: skills/foo/SKILL.md. Publishing would "
            "silently drop it and the next pkg update would DELETE the installed copy from ~/.claude/skills "
            "(zorv/wiki#142). Add the path(s) to files[] (e.g. \"skills/**\"), or exclude deliberately with a "
            ".pkgignore line or a \"!path\" files[] entry");
  t.write("SKILL.md");
  r = collect_package_files(t.root(), "p", "1", m, std::nullopt, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().text(), HasSubstr("cover 2 skill file(s) on disk: SKILL.md, skills/foo/SKILL.md. "
                                          "Publishing would silently drop them and the next pkg update would "
                                          "DELETE the installed copies from"));
  // An explicit exclusion, or an ignore line, lets the collection go on.
  auto excluded = manifest_of(R"({"files":["src/**","!skills/foo/SKILL.md","!SKILL.md"]})");
  EXPECT_TRUE(collect_package_files(t.root(), "p", "1", excluded, std::nullopt, {}).has_value());
  t.write(".pkgignore", "SKILL.md\n");
  EXPECT_TRUE(collect_package_files(t.root(), "p", "1", m, std::nullopt, {}).has_value());
}

TEST(PackageFilesErrors, NothingToPackageLeavesAnExistingOutputAlone) {
  lint_test::Tree t;
  t.write(".gitignore", "*\n");
  t.write("a.txt");
  t.write("dev-skills/x/SKILL.md");
  lint_test::Tree out_dir;
  auto out = out_dir.write("keep.tgz", "old bytes");
  auto r = collect_package_files(t.root(), "p", "1", Json::object(), out, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            "nothing to package: no files matched after applying excludes / the 'files' whitelist (dev-skills/ and "
            "publish-skills/ never ship). Check your package.json 'files' field and .zorvignore.");
  EXPECT_EQ(out_dir.read("keep.tgz"), "old bytes");
}

TEST(PackageFilesErrors, WriteFailuresNameTheTarballAndUnsafeNamesAreRefused) {
  lint_test::Tree t;
  t.write("a.txt");
  auto missing = t.at("no/such/folder/out.tgz");
  auto r = collect_package_files(t.root(), "p", "1", Json::object(), missing, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().outermost(), "writing " + missing.native());
  auto unsafe = collect_package_files(t.root(), "../p", "1", Json::object(), std::nullopt, {});
  ASSERT_FALSE(unsafe.has_value());
  EXPECT_EQ(unsafe.error().text(), "unsafe tarball name '../p-1.tgz' from the manifest; nothing was changed");
}

TEST(PackageFilesSelection, WhitelistAndAlwaysPresentFiles) {
  lint_test::Tree t;
  t.write(".gitignore", "dist/\nREADME.md\nLICENSE\n");
  t.write("dist/app.js");
  t.write("src/a.c");
  t.write("docs/x.md");
  t.write("README.public.md");
  t.write("README.md");
  t.write("LICENSE");
  t.write("License");
  t.write("notes.txt");
  t.write("docs/readme.md");
  // dist/ is never entered, whatever files[] says; root README and LICENSE ship anyway.
  EXPECT_THAT(select_package_files(t.root(), manifest_of(R"({"files":["dist/**","src/**"]})")),
              ElementsAre("LICENSE", "README.md", "README.public.md", "src/a.c"));
  // Without files[] everything the ignore files let through.
  EXPECT_THAT(select_package_files(t.root(), manifest_of(R"({"files":"not an array"})")),
              ElementsAre(".gitignore", "LICENSE", "License", "README.md", "README.public.md", "docs/readme.md",
                          "docs/x.md", "notes.txt", "src/a.c"));
}

// The walk gives git's verdicts: a byte order mark does not eat the first rule, and negations
// re-include only what they name.
TEST(PackageFilesSelection, IgnoreFilesGiveGitsVerdicts) {
  {
    lint_test::Tree t;
    t.write(".gitignore", "\xEF\xBB\xBF.env\n*.log\n");
    t.write(".env", "SECRET=1");
    t.write("a.log");
    t.write("keep.txt");
    EXPECT_THAT(select_package_files(t.root(), manifest_of("{}")), ElementsAre(".gitignore", "keep.txt"));
  }
  {
    lint_test::Tree t;
    t.write(".gitignore", "build\n!build/\n*.pem\n!certs\n*.txt\n!docs\n");
    t.write("build/x");
    t.write("certs/server.pem", "-----BEGIN PRIVATE KEY-----");
    t.write("certs/readme");
    t.write("docs/a.txt");
    t.write("docs/b.md");
    EXPECT_THAT(select_package_files(t.root(), manifest_of("{}")),
                ElementsAre(".gitignore", "build/x", "certs/readme", "docs/b.md"));
  }
}

// When the working copy cannot take the executable bit, only the tarball has it, and the
// result says so.
TEST(PackageFilesSelection, AnExecBitThatCouldNotBeSetLocallyIsReported) {
  if (::geteuid() != 0 || std::system("command -v chattr > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs chattr and root to make a file immutable";
  lint_test::Tree t;
  t.write("install.sh", "#!/bin/sh\n");
  t.write("package.json", "{}");
  ::chmod(t.at("install.sh").c_str(), 0644);
  const std::string path = t.at("install.sh").string();
  if (std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "this file system has no immutable flag";
  auto r = collect_package_files(t.root(), "demo", "1.0.0", manifest_of("{}"), std::nullopt, {});
  (void)std::system(("chattr -i '" + path + "'").c_str());
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_THAT(r->exec_bit_set, ElementsAre("install.sh"));
  EXPECT_THAT(r->exec_bit_not_local, ElementsAre("install.sh"));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
  (void)r->drop_temp_folder();
}

TEST(PackageFilesSelection, FixedExclusions) {
  lint_test::Tree t;
  for (const char* n : {"desktop.ini", "THUMBS.DB", "._x", "old.tgz", ".DS_Store", ".ds_store", "x.TGZ", "sub/Desktop.INI",
                        ".zorvpkg-build/a", "node_modules/m/i.js", ".git/config", "__MACOSX/a", ".zorvpkg/r"})
    t.write(n);
  EXPECT_THAT(list_all_package_files(t.root()), ElementsAre(".ds_store", "x.TGZ"));
}

TEST(PackageFilesSelection, NamesThatAreNotUtf8KeepTheirBytesInTheTarball) {
  lint_test::Tree t;
  t.write("bad\xff.txt", "raw");
  t.write("caf\xc3\xa9.txt", "utf8");
  auto r = collect_package_files(t.root(), "p", "1", Json::object(), std::nullopt, {});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_THAT(r->files, ElementsAre("bad\xef\xbf\xbd.txt", "caf\xc3\xa9.txt"));
  auto members = read_tarball(r->tarball);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].name, "./bad\xff.txt");
  EXPECT_EQ(members[0].content, "raw");
  EXPECT_EQ(members[1].name, "./caf\xc3\xa9.txt");
}

TEST(PackageFileSteps, MediaSkillsAndListSteps) {
  std::vector<std::string> heroes = {"docs/hero.png"};
  EXPECT_TRUE(is_page_asset_media("demo.MP4", heroes, false));
  EXPECT_TRUE(is_page_asset_media("screenshots/a.png", heroes, false));
  EXPECT_TRUE(is_page_asset_media("screenshots", heroes, false));
  EXPECT_FALSE(is_page_asset_media("Screenshots/a.png", heroes, false));
  EXPECT_TRUE(is_page_asset_media("docs/hero.png", heroes, false));
  EXPECT_FALSE(is_page_asset_media("docs/hero.png", heroes, true));

  EXPECT_THAT(declared_hero_paths(manifest_of(R"({"hero":{"screenshot":"././s.png","path":"./h.png"}})")),
              ElementsAre("h.png", "s.png"));
  EXPECT_THAT(declared_hero_paths(manifest_of(R"({"hero":"h.png"})")), IsEmpty());

  auto files = pattern_list(std::vector<std::string>{"dist/**"});
  for (const char* keep : {"README.md", "LICENSE", "package.json", "readme.private.html", "dist/a/b.js"})
    EXPECT_TRUE(keep_in_files_selection(keep, readme_regex(), files)) << keep;
  for (const char* drop : {"notes.txt", "src/a.c", "License", "docs/README.md"})
    EXPECT_FALSE(keep_in_files_selection(drop, readme_regex(), files)) << drop;

  std::vector<std::string> paths = {"a/b", "c", "a"};
  auto [first, named] = split_named_paths(paths, std::vector<std::string>{"././a/b", "./c/"});
  EXPECT_THAT(first, ElementsAre("c", "a"));
  EXPECT_THAT(named, ElementsAre("a/b"));
  EXPECT_THAT(split_named_paths(paths, {}).first, ElementsAre("a/b", "c", "a"));
  EXPECT_THAT(dot_slash_paths(paths), ElementsAre("./a/b", "./c", "./a"));
  EXPECT_THAT(dot_slash_paths({}), IsEmpty());
}

}  // namespace
}  // namespace zw

namespace zw {
namespace {

TEST(TarballWriterTest, AFailedWriteIsAnErrorNamingTheTarball) {
  platform::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  lint_test::Tree t;
  t.write("big.bin", std::string(300000, 'z'));
  auto w = TarballWriter::open(full.get(), "/out/p-1.tgz");
  ASSERT_TRUE(w.has_value()) << w.error().text();
  platform::UniqueFd in(::open(t.at("big.bin").c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  ASSERT_EQ(::fstat(in.get(), &st), 0);
  auto added = (*w)->add_file("./big.bin", in.get(), st, 0644, "big.bin");
  Result<void> r = added.has_value() ? (*w)->finish() : std::move(added);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().outermost(), "writing /out/p-1.tgz");
  EXPECT_THAT(r.error().text(), HasSubstr("No space left on device"));
}

TEST(TarballWriterTest, AFileThatShrankIsRefused) {
  lint_test::Tree t;
  t.write("f", "12345");
  platform::UniqueFd in(::open(t.at("f").c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  ASSERT_EQ(::fstat(in.get(), &st), 0);
  st.st_size = 10;  // as if the file had been cut after it was looked at
  platform::UniqueFd out(::open(t.at("out.tgz").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  auto w = TarballWriter::open(out.get(), t.at("out.tgz"));
  ASSERT_TRUE(w.has_value());
  auto r = (*w)->add_file("./f", in.get(), st, 0644, "f");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "writing " + t.at("out.tgz").native() + ": f shrank while it was being packed");
}

TEST(CredentialFiles, NamesThatNeverShipByDefault) {
  for (const char* name : {".env", ".env.local", ".env.production", ".ENV", ".netrc", "_netrc", ".npmrc", ".pypirc",
                           ".git-credentials", "credentials.json", "id_rsa", "id_ecdsa", "id_ed25519", "cert.p12",
                           "cert.PFX", "release.keystore", "debug.jks", "local.env", "prod.env", ".envrc",
                           "application_default_credentials.json", ".docker/config.json", "home/.docker/config.json",
                           ".env~", "#.env#", ".netrc~", "id_rsa~", "id_rsa.bak", ".env.swp", ".id_rsa.swp",
                           ".id_rsa.swo", "id_ed25519.orig", ".npmrc.old", "sub/.pypirc~", ".docker/config.json~"})
    EXPECT_TRUE(is_credential_file_name(name)) << name;
  for (const char* name : {".env.example", ".env.sample", "example.env", "sample.env", "env", "id_rsa.pub",
                           "my.credentials", "credentials.json.txt", "p12", "keystore.md", "config.json",
                           "docker/config.json", "id_rsa.pub.bak", "notes.bak", "~", ".swp"})
    EXPECT_FALSE(is_credential_file_name(name)) << name;
}

TEST(CredentialFiles, LeftOutOfTheWalkUnlessFilesNamesThemExactly) {
  lint_test::Tree t;
  t.write("package.json", "{}");
  t.write(".env", "DATABASE_URL=postgres://admin:pw@db.example.com/prod\n");
  t.write(".env.example", "DATABASE_URL=\n");
  t.write("conf/.netrc", "machine example.com password pw\n");
  t.write("conf/app.conf", "x\n");
  const PackageFileList all = build_package_file_list(t.root(), manifest_of("{}"));
  EXPECT_THAT(all.selected_texts(), ElementsAre(".env.example", "conf/app.conf", "package.json"));
  EXPECT_THAT(all.credentials_left_out, ElementsAre(".env", "conf/.netrc"));
  EXPECT_THAT(list_all_package_files(t.root()), ElementsAre(".env.example", "conf/app.conf", "package.json"));

  // A glob that covers it is not enough; the exact name is.
  const Json named = manifest_of(R"({"files":["conf/**", " ./.env "]})");
  const PackageFileList some = build_package_file_list(t.root(), named);
  EXPECT_THAT(some.selected_texts(), ElementsAre(".env", "conf/app.conf", "package.json"));
  EXPECT_THAT(some.credentials_left_out, ElementsAre("conf/.netrc"));
  auto r = collect_package_files(t.root(), "p", "1", named, std::nullopt, {});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_THAT(r->files, ElementsAre(".env", "conf/app.conf", "package.json"));
  EXPECT_THAT(r->credentials_left_out, ElementsAre("conf/.netrc"));
}

TEST(PackageList, NamesThatAreNotUtf8KeepTheirBytes) {
  lint_test::Tree t;
  t.write("conf\xff.txt", "c");
  t.write("d\xfe/inner.txt", "i");
  const PackageFileList list = build_package_file_list(t.root(), manifest_of("{}"));
  ASSERT_EQ(list.selected.size(), 2u);
  EXPECT_EQ(list.selected[0].text, "conf\xEF\xBF\xBD.txt");
  EXPECT_EQ(list.selected[0].raw, "conf\xff.txt");
  EXPECT_EQ(list.selected[1].text, "d\xEF\xBF\xBD/inner.txt");
  EXPECT_EQ(list.selected[1].raw, "d\xfe/inner.txt");
  auto r = collect_package_files(t.root(), "p", "1", list, manifest_of("{}"), std::nullopt, {});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  auto members = read_tarball(r->tarball);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].name, "./conf\xff.txt");
  EXPECT_EQ(members[0].content, "c");
  EXPECT_EQ(members[1].content, "i");
}

// A link to a file inside the package never ships, whatever adds it: the declared hero on a first
// publish, or an always-present file under a files[] whitelist.
TEST(PackageList, LinksAddedByTheHeroOrTheAlwaysPresentFilesNeverShip) {
  lint_test::Tree t;
  t.write("package.json", "{}");
  t.write("src/a.c", "int secret_source;\n");
  t.write("docs/real.png", "png");
  t.write("docs/real-shot.png", "shot");
  t.link("../src/a.c", "docs/shot.png");
  t.link("docs", "linked-docs");
  t.link("src/a.c", "LICENSE");
  t.write(".gitignore", "docs/\n");
  struct Case {
    std::string path, screenshot;
    std::vector<std::string> heroes;
  };
  const std::vector<Case> cases = {
      {"docs/real.png", "docs/shot.png", {"docs/real.png"}},          // the link is dropped, the file kept
      {"linked-docs/real.png", "docs/real-shot.png", {"docs/real-shot.png"}},  // through a linked folder
      {"docs/../src/a.c", "/etc/hostname", {}},                        // climbing or absolute
  };
  for (const auto& c : cases) {
    Json m = manifest_of(fmt::format(R"({{"files":["src/**"],"hero":{{"path":"{}","screenshot":"{}"}}}})", c.path,
                                     c.screenshot));
    const PackageFileList list = build_package_file_list(t.root(), m);
    std::vector<std::string> heroes;
    for (const auto& e : list.declared_heroes) heroes.push_back(e.text);
    EXPECT_EQ(heroes, c.heroes) << c.path;
    EXPECT_THAT(list.selected_texts(), ElementsAre("package.json", "src/a.c")) << c.path;  // no LICENSE link
    PackageFileOptions first;
    first.ship_declared_hero = true;
    auto r = collect_package_files(t.root(), "p", "1", list, m, std::nullopt, first);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    std::vector<std::string> want = {"package.json", "src/a.c"};
    want.insert(want.end(), c.heroes.begin(), c.heroes.end());
    EXPECT_EQ(r->files, want) << c.path;
  }
}

TEST(PackageList, AFolderTheWalkCouldNotReadRefusesThePack) {
  lint_test::Tree t;
  t.write("package.json", "{}");
  t.write("a.txt", "a");
  PackageFileList list = build_package_file_list(t.root(), manifest_of("{}"));
  EXPECT_THAT(list.unreadable, IsEmpty());
  list.unreadable.push_back({"dev-skills/x/", EACCES});  // never ships: no refusal
  EXPECT_TRUE(collect_package_files(t.root(), "p", "1", list, manifest_of("{}"), std::nullopt, {}).has_value());
  list.unreadable.push_back({"locked/", EACCES});
  auto r = collect_package_files(t.root(), "p", "1", list, manifest_of("{}"), std::nullopt, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().text(), HasSubstr("reading locked/: Permission denied. Nothing was packed"));
  EXPECT_THAT(r.error().text(), HasSubstr(".pkgignore"));
}

TEST(PackageList, InnerIgnoreFilesAreRecordedNotApplied) {
  lint_test::Tree t;
  t.write("lib/.gitignore", "local.ini\n");
  t.write("lib/local.ini", "x");
  t.write("lib/a.c", "a");
  const PackageFileList list = build_package_file_list(t.root(), manifest_of("{}"));
  ASSERT_EQ(list.selected.size(), 3u);
  EXPECT_EQ(list.selected[0].text, "lib/.gitignore");
  EXPECT_EQ(list.selected[1].nested_ignore_file, "");
  EXPECT_EQ(list.selected[2].text, "lib/local.ini");
  EXPECT_EQ(list.selected[2].nested_ignore_file, "lib/.gitignore");
}

}  // namespace
}  // namespace zw

namespace zw {
namespace {

Json json_of(std::string_view text) { return Json::parse(text); }

// No link ships; one that leads outside the folder is named, and a files[] entry or hero that
// names one (or passes through one) refuses the pack, with the same text the lint gives.
TEST(PackageLinks, OutsideLinksAreNamedAndANamedOneRefuses) {
  lint_test::Tree t;
  lint_test::Tree elsewhere;
  elsewhere.write("secret.txt", "root:x:0:0\n");
  t.write("package.json", "{}");
  t.write("a.txt", "a");
  std::filesystem::create_symlink(elsewhere.at("secret.txt"), t.at("k.txt"));
  std::filesystem::create_directory_symlink(elsewhere.root(), t.at("out"));
  std::filesystem::create_symlink("a.txt", t.at("inside.txt"));
  t.write(".pkgignore", "ignored-link\n");
  std::filesystem::create_symlink(elsewhere.at("secret.txt"), t.at("ignored-link"));

  PackageFileList list = build_package_file_list(t.root(), json_of("{}"));
  EXPECT_EQ(list.links_outside, (std::vector<std::string>{"k.txt", "out"}));
  EXPECT_EQ(list.selected_texts(), (std::vector<std::string>{"a.txt", "package.json"}));
  EXPECT_THAT(packer_refusals(t.root(), list, json_of("{}")), IsEmpty());
  auto packed = collect_package_files(t.root(), "p", "1", list, json_of("{}"), std::nullopt, {});
  ASSERT_TRUE(packed.has_value()) << packed.error().text();
  EXPECT_EQ(packed->links_outside, list.links_outside);

  const std::string real_root = std::filesystem::canonical(t.root()).string();
  for (const auto& [manifest, named] : std::vector<std::pair<std::string, std::string>>{
           {R"({"files":["a.txt","./k.txt"]})", "k.txt"},
           {R"({"files":["a.txt","out/secret.txt"]})", "out/secret.txt"},
           {R"({"hero":{"path":"./k.txt"}})", "k.txt"}}) {
    const Json m = json_of(manifest);
    const PackageFileList l = build_package_file_list(t.root(), m);
    const std::string text = "refused: '" + named + "' is a link that leads outside " + real_root + ". Nothing was sent.";
    EXPECT_EQ(packer_refusals(t.root(), l, m), std::vector<std::string>{text}) << manifest;
    auto r = collect_package_files(t.root(), "p", "1", l, m, std::nullopt, {});
    ASSERT_FALSE(r.has_value()) << manifest;
    EXPECT_EQ(r.error().text(), text);
  }
  // A link that stays inside is no refusal (it is simply not shipped, as every link).
  const Json inside = json_of(R"({"files":["a.txt","inside.txt"]})");
  EXPECT_THAT(packer_refusals(t.root(), build_package_file_list(t.root(), inside), inside), IsEmpty());
}

// The bytes packed are the bytes the list (and the scan) saw: a file rewritten between the two
// reads, even to the same length, refuses the pack.
TEST(PackageChange, AFileRewrittenAfterTheListRefusesThePack) {
  lint_test::Tree t;
  t.write("package.json", "{}");
  t.write("a.txt", "AAAA");
  const PackageFileList list = build_package_file_list(t.root(), json_of("{}"));
  // The seam between the reads.
  struct timespec pause {0, 20'000'000};  // past the clock tick file times are stamped with
  ::nanosleep(&pause, nullptr);
  t.write("a.txt", "BBBB");
  auto r = collect_package_files(t.root(), "p", "1", list, json_of("{}"), std::nullopt, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "a.txt changed while it was read; nothing was sent for it");
  // A fresh list packs it.
  EXPECT_TRUE(collect_package_files(t.root(), "p", "1", build_package_file_list(t.root(), json_of("{}")),
                                    json_of("{}"), std::nullopt, {})
                  .has_value());
}

// The packer's refusals name a path too long to open by its cause.
TEST(PackageRefusals, APathTooLongIsNamedByItsCause) {
  PackageFileList list;
  list.unreadable.push_back({"a/a/a/", ENAMETOOLONG});
  auto r = packer_refusals("/nonexistent", list, json_of("{}"));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0],
            "reading a/a/a/: the path is longer than the system lets a program open (File name too long). Nothing was "
            "packed: move it up to a shorter path, or leave it out with a .pkgignore line");
}

}  // namespace
}  // namespace zw

namespace zw {
namespace {

// Runs `command` through the shell and gives its standard error (and -1 status on failure).
std::pair<int, std::string> run_for_stderr(const std::string& command, const std::filesystem::path& err_file) {
  const int status = std::system((command + " 2>'" + err_file.native() + "'").c_str());
  std::ifstream in(err_file, std::ios::binary);
  return {status, std::string(std::istreambuf_iterator<char>(in), {})};
}

// Member names keep their bytes through GNU tar and bsdtar alike, with nothing said: a name that is
// not UTF-8, a UTF-8 one, and one too long for the header's name field.
TEST(TarballNames, BothTarsExtractEveryNameSilentlyAndAsItIs) {
  for (const char* tool : {"tar", "bsdtar"})
    if (std::system(fmt::format("command -v {} > /dev/null 2>&1", tool).c_str()) != 0)
      GTEST_SKIP() << tool << " is not installed (libarchive-tools gives bsdtar)";
  lint_test::Tree t;
  const std::string long_dir(150, 'd');
  const std::vector<std::string> names = {"caf\xe9.txt", "d\xfe/inner.txt", "utf\xc3\xa9.txt",
                                          long_dir + "/" + std::string(60, 'n') + "\xe9.txt", "package.json"};
  for (const auto& n : names) t.write(n, "bytes of " + n);
  auto packed = collect_package_files(t.root(), "p", "1", json_of("{}"), t.at("out.tgz"), {});
  ASSERT_TRUE(packed.has_value()) << packed.error().text();
  std::vector<std::string> want = names;
  std::sort(want.begin(), want.end());
  for (const char* tool : {"tar", "bsdtar"}) {
    SCOPED_TRACE(tool);
    lint_test::Tree into;
    const auto [status, err] =
        run_for_stderr(fmt::format("cd '{}' && LC_ALL=C {} -xzf '{}'", into.root().native(), tool,
                                   t.at("out.tgz").native()),
                       t.at(std::string(tool) + ".err"));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err, "");
    std::vector<std::string> got;
    for (const auto& e : std::filesystem::recursive_directory_iterator(into.root()))
      if (e.is_regular_file()) got.push_back(e.path().lexically_relative(into.root()).native());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    for (const auto& n : names) {
      std::ifstream in(into.at(n), std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "bytes of " + n) << n;
    }
  }
}

}  // namespace
}  // namespace zw
