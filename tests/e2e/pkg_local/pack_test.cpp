// `pkg pack` end to end: a scaffolded package bumped and packed, the tarball read back member by
// member, where the output goes, the validation refusal, media and the notes.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/package/manifest.h"
#include "core/package/validation.h"
#include "support/pkg_local_fixture.h"
#include "platform/temp.h"
#include "support/gzip_bytes.h"

namespace zw {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::hint_codes;

std::string gunzip(const std::string& gz) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

struct Member {
  std::string name;
  char type;
  unsigned mode, uid, gid;
  std::string uname, gname;
};

std::string field(const std::string& h, std::size_t at, std::size_t len) {
  std::string f = h.substr(at, len);
  return f.substr(0, f.find('\0'));
}
unsigned octal(const std::string& h, std::size_t at, std::size_t len) {
  return static_cast<unsigned>(std::stoul("0" + field(h, at, len), nullptr, 8));
}

// The tarball's members (extended headers skipped), read straight from the ustar headers.
std::vector<Member> members(const fs::path& tarball) {
  const std::string tar = gunzip(test::read_file(tarball).value_or(""));
  std::vector<Member> out;
  for (std::size_t pos = 0; pos + 512 <= tar.size();) {
    const std::string h = tar.substr(pos, 512);
    if (h == std::string(512, '\0')) break;
    const std::size_t size = std::stoul("0" + field(h, 124, 12), nullptr, 8);
    const char type = h[156];
    std::string name = field(h, 0, 100);
    if (const std::string prefix = field(h, 345, 155); !prefix.empty()) name = prefix + "/" + name;
    if (type != 'x' && type != 'g')
      out.push_back({name, type, octal(h, 100, 8), octal(h, 108, 8), octal(h, 116, 8), field(h, 265, 32),
                     field(h, 297, 32)});
    pos += 512 + (size + 511) / 512 * 512;
  }
  return out;
}

std::vector<std::string> names(const std::vector<Member>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms)
    if (m.type != '5') out.push_back(m.name);
  return out;
}

std::string sha256_of(const fs::path& file) {
  const std::string bytes = test::read_file(file).value_or("");
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

const std::vector<std::string> kShipped = {"./README.md",  "./SKILL.md",     "./docs/HERO.md",
                                           "./install.sh", "./package.json", "./uninstall.sh"};

struct PkgPackE2E : test::PkgLocalE2E {
  fs::path pkg() const { return work() / "demo-tool"; }
  CliResult in_pkg(const std::vector<std::string>& args) const { return runner().cwd(pkg()).run(args); }
  void scaffold() const { ASSERT_EQ(run({"pkg", "init", "demo-tool"}).status, 0); }
};

TEST_F(PkgPackE2E, AScaffoldedPackageBumpedAndPacked) {
  test::ScopedUmask mask(022);
  scaffold();
  CliResult bump = in_pkg({"pkg", "version", "minor", "--json"});
  ASSERT_EQ(bump.status, 0) << bump;
  EXPECT_EQ(test::parse_json(bump.out)["data"].dump(), R"({"from":"0.1.0","to":"0.2.0"})");

  CliResult r = in_pkg({"pkg", "pack", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  const fs::path tarball = pkg() / "demo-tool-0.2.0.tgz";
  const Json env = test::parse_json(r.out);
  Json data = Json::object();
  data["tarball"] = tarball.string();
  data["files"] = 6;
  data["size_bytes"] = fs::file_size(tarball);
  data["sha256"] = sha256_of(tarball);
  data["excluded_media"] = Json::array();
  EXPECT_EQ(env["data"].dump(), data.dump());

  const std::vector<Member> ms = members(tarball);
  EXPECT_EQ(names(ms), kShipped);
  for (const Member& m : ms) {
    if (m.type == '5') continue;
    EXPECT_EQ(m.type, '0') << m.name;
    EXPECT_EQ(m.uid, 0u) << m.name;
    EXPECT_EQ(m.gid, 0u) << m.name;
    EXPECT_EQ(m.uname, "") << m.name;
    EXPECT_EQ(m.gname, "") << m.name;
    const bool script = m.name == "./install.sh" || m.name == "./uninstall.sh";
    EXPECT_EQ(m.mode & 0777, script ? 0755u : 0644u) << m.name;
  }
  EXPECT_EQ(test::mode_of(pkg() / "install.sh"), 0755u);
  EXPECT_EQ(test::mode_of(pkg() / "uninstall.sh"), 0755u);
  if (FILE* p = ::popen(("tar -tzf '" + tarball.string() + "' 2>/dev/null").c_str(), "r")) {
    std::string listed;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) listed.append(buf, n);
    if (::pclose(p) == 0) {
      std::string want;
      for (const auto& m : ms) want += m.name + "\n";
      EXPECT_EQ(listed, want);
    }
  }

  EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"SKILL_LAYOUT", "DECLARE_DEPS", "EXEC_BIT_NORMALIZED", "PKG_SIZE_TOP"}));
  const Json& hints = env["hints"];
  EXPECT_EQ(hints[0]["message"], "shipped 1 user skill(s) in the install tarball");
  EXPECT_EQ(hints[2]["message"],
            "chmod +x applied to 2 mandated-executable file(s) before packing: install.sh, uninstall.sh. The registry "
            "requires ./-invocation for lifecycle scripts, so a stripped bit ships every install un-runnable "
            "(zorv-wiki-cli#40); clone and editor writes default to 644, so the CLI repairs it at the one choke point");
  EXPECT_EQ(hints[2]["action"],
            "the fix also landed on your working copy; commit it with your next repo push so clones start correct");
  EXPECT_EQ(hints[3]["message"],
            "3 KB uncompressed across 6 file(s); largest: package.json 1 KB, docs/ 1 KB, README.md 1 KB, install.sh "
            "1 KB, SKILL.md 1 KB");
  EXPECT_EQ(hints[3]["action"],
            "keep a path out of the package (it stays on the page) with a .pkgignore line such as `tests/`, or a "
            "\"!tests/**\" entry in package.json files[]");
  for (const Json& h : hints) EXPECT_EQ(h["level"], "info");

  // The same tree packs to the same bytes; the scripts need no repair now.
  const std::string first = test::read_file(tarball).value_or("");
  CliResult again = in_pkg({"pkg", "pack", "--json"});
  ASSERT_EQ(again.status, 0) << again;
  EXPECT_EQ(test::read_file(tarball), first);
  EXPECT_EQ(hint_codes(test::parse_json(again.out)), (std::vector<std::string>{"SKILL_LAYOUT", "DECLARE_DEPS", "PKG_SIZE_TOP"}));
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(PkgPackE2E, WhereTheTarballGoes) {
  scaffold();
  // A tarball name the default rule does not skip is still never packed into itself.
  ASSERT_EQ(in_pkg({"pkg", "pack", "--out", "pkg.tar.gz"}).status, 0);
  const std::string first = test::read_file(pkg() / "pkg.tar.gz").value_or("");
  ASSERT_EQ(in_pkg({"pkg", "pack", "--out", "pkg.tar.gz"}).status, 0);
  EXPECT_EQ(test::read_file(pkg() / "pkg.tar.gz"), first);
  EXPECT_EQ(names(members(pkg() / "pkg.tar.gz")), kShipped);

  fs::remove(pkg() / "pkg.tar.gz");
  fs::create_directories(pkg() / "dist");
  CliResult rel = runner().cwd(pkg()).run({"pkg", "pack", "--out", "dist/x.tgz", "--json"});
  ASSERT_EQ(rel.status, 0) << rel;
  EXPECT_EQ(test::parse_json(rel.out)["data"]["tarball"], (pkg() / "dist" / "x.tgz").string());
  EXPECT_TRUE(fs::is_regular_file(pkg() / "dist" / "x.tgz"));
  const fs::path absolute = home.path() / "elsewhere.tgz";
  ASSERT_EQ(in_pkg({"pkg", "pack", "--out", absolute.string()}).status, 0);
  EXPECT_EQ(names(members(absolute)), kShipped);

  fs::remove(pkg() / "dist" / "x.tgz");
  const std::vector<std::string> before = test::tree(pkg());
  for (const char* out : {"missing/x.tgz", "dist"}) {
    CliResult bad = in_pkg({"pkg", "pack", "--out", out});
    EXPECT_EQ(bad.status, 1) << bad;
    EXPECT_NE(bad.err.find("writing " + (pkg() / out).string()), std::string::npos) << bad;
    EXPECT_EQ(test::tree(pkg()), before) << out;
  }
}

TEST_F(PkgPackE2E, AnOutputThePackageShipsIsRefused) {
  scaffold();
  home.write(pkg() / "main.c", "int main(void) { return 0; }\n");
  fs::create_directories(home.path() / "links");
  fs::create_symlink(pkg() / "main.c", home.path() / "links" / "main-link.c");
  struct Case {
    std::string out;      // as typed
    std::string shipped;  // the package file it is
  };
  const Case cases[] = {
      {"main.c", "main.c"},
      {"./docs/HERO.md", "docs/HERO.md"},
      {(pkg() / "install.sh").string(), "install.sh"},
      {(home.path() / "links" / "main-link.c").string(), "main.c"},
  };
  const std::vector<std::string> before = test::tree(pkg());
  const std::string source = test::read_file(pkg() / "main.c").value_or("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    CliResult r = in_pkg({"pkg", "pack", "--out", c.out});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    const fs::path shown = fs::path(c.out).is_absolute() ? fs::path(c.out) : pkg() / c.out;
    EXPECT_NE(r.err.find("--out " + shown.string() + " is the package's own file " + c.shipped +
                         ", which the tarball would replace"),
              std::string::npos)
        << r;
    EXPECT_EQ(test::tree(pkg()), before);
  }
  EXPECT_EQ(test::read_file(pkg() / "main.c"), source);
}

// Only an earlier tarball of this package at --out is replaced; a gzip data file the package
// ships is refused like any shipped file, and kept.
TEST_F(PkgPackE2E, AShippedGzipFileAtOutIsRefused) {
  scaffold();
  const std::string csv = test::gzip("a,b\n1,2\n");
  home.write(pkg() / "data" / "table.csv.gz", csv);
  const std::vector<std::string> before = test::tree(pkg());
  CliResult r = in_pkg({"pkg", "pack", "--out", "data/table.csv.gz"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("--out " + (pkg() / "data/table.csv.gz").string() +
                       " is the package's own file data/table.csv.gz, which the tarball would replace"),
            std::string::npos)
      << r;
  EXPECT_EQ(test::read_file(pkg() / "data" / "table.csv.gz"), csv);
  EXPECT_EQ(test::tree(pkg()), before);
  // An earlier tarball of the package itself, even where the package would ship it, is replaced.
  ASSERT_EQ(in_pkg({"pkg", "pack", "--out", "data/old.tgz.gz"}).status, 0);
  CliResult again = in_pkg({"pkg", "pack", "--out", "data/old.tgz.gz"});
  EXPECT_EQ(again.status, 0) << again;
}

TEST_F(PkgPackE2E, AKilledPacksStalePartialIsSweptAndNeverShipped) {
  scaffold();
  // An earlier version's name says no owner: judged by its age. This test process's own name
  // says a running owner: kept however old.
  const fs::path stale = pkg() / "demo-tool-0.1.0.tgz.zorv-partial-aB3dE6";
  const fs::path fresh = pkg() / (platform::temp_name_prefix("demo-tool-0.1.0.tgz", "partial") + "zZ9yY8");
  home.write(stale, "half a tarball");
  home.write(fresh, "another pack writing now");
  for (const fs::path& p : {stale, fresh}) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(2));
  CliResult r = in_pkg({"pkg", "pack", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(names(members(pkg() / "demo-tool-0.1.0.tgz")), kShipped);
  EXPECT_EQ(test::parse_json(r.out)["data"]["files"], kShipped.size());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));  // it may belong to a pack still running
}

TEST_F(PkgPackE2E, RefusalsWriteNothing) {
  home.write(pkg() / "package.json", R"({"slug": "x"})");
  Manifest m{"package.json", Json::object({{"slug", "x"}})};
  const std::vector<std::string> problems = validate_manifest(m, pkg());
  ASSERT_FALSE(problems.empty());
  for (bool json : {true, false}) {
    std::vector<std::string> line = {"pkg", "pack"};
    if (json) line.push_back("--json");
    CliResult r = in_pkg(line);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    if (json) {
      const Json env = test::parse_json(r.err);
      EXPECT_EQ(env["data"].dump(), R"({"stage":"validate"})");
      ASSERT_EQ(env["hints"].size(), problems.size()) << r;
      for (std::size_t i = 0; i < problems.size(); ++i) {
        EXPECT_EQ(env["hints"][i].dump(),
                  Json::object({{"level", "error"}, {"code", "VALIDATION"}, {"message", problems[i]}}).dump());
      }
    } else {
      EXPECT_NE(r.err.find("\"stage\": \"validate\""), std::string::npos) << r;
      EXPECT_NE(r.err.find("error [VALIDATION]: " + problems[0]), std::string::npos) << r;
    }
    EXPECT_EQ(test::tree(pkg()), std::vector<std::string>{"package.json"});
  }

  fs::remove_all(pkg());
  scaffold();
  const fs::path manifest = pkg() / "package.json";
  Json doc = test::parse_json(test::read_file(manifest).value_or(""));
  doc["version"] = "1.0.0/../../x";
  home.write(manifest, doc.dump());
  const std::vector<std::string> before = test::tree(work());
  CliResult unsafe = in_pkg({"pkg", "pack"});
  EXPECT_EQ(unsafe.status, 1) << unsafe;
  EXPECT_NE(unsafe.err.find("unsafe tarball name 'demo-tool-1.0.0/../../x.tgz' from the manifest; nothing was changed"),
            std::string::npos)
      << unsafe;
  EXPECT_EQ(test::tree(work()), before);
  EXPECT_EQ(test::tree(home.path() / "x.tgz"), std::vector<std::string>{});

  fs::remove(manifest);
  CliResult none = in_pkg({"pkg", "pack"});
  EXPECT_EQ(none.status, 1) << none;
  EXPECT_NE(none.err.find("no package.json or page.json in " + pkg().string()), std::string::npos) << none;
  ASSERT_EQ(::mkfifo(manifest.c_str(), 0600), 0);
  CliResult fifo = in_pkg({"pkg", "pack"});
  EXPECT_EQ(fifo.status, 1) << fifo;
  EXPECT_FALSE(fifo.timed_out);
  EXPECT_NE(fifo.err.find("not a regular file"), std::string::npos) << fifo;
}

TEST_F(PkgPackE2E, CredentialFilesStayOutWithANote) {
  scaffold();
  home.write(pkg() / ".env", "DATABASE_URL=postgres://admin:S3cretPass@db.example.com/prod\n");
  home.write(pkg() / "conf" / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  home.write(pkg() / ".env.example", "DATABASE_URL=\n");
  CliResult r = in_pkg({"pkg", "pack", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  std::vector<std::string> want = kShipped;
  want.insert(want.begin(), "./.env.example");
  EXPECT_EQ(names(members(pkg() / "demo-tool-0.1.0.tgz")), want);
  const Json env = test::parse_json(r.out);
  const Json* note = nullptr;
  for (const Json& h : env["hints"])
    if (h["code"] == "CREDENTIAL_FILES_LEFT_OUT") note = &h;
  ASSERT_NE(note, nullptr) << r;
  EXPECT_EQ((*note)["level"], "warn");
  EXPECT_EQ((*note)["message"],
            "left out of the tarball 2 credential file(s), which never ship by default: .env, conf/id_rsa");
  EXPECT_NE((*note)["action"].get<std::string>().find("files[]"), std::string::npos);
  EXPECT_EQ(test::read_file(pkg() / ".env"), "DATABASE_URL=postgres://admin:S3cretPass@db.example.com/prod\n");

  // Human output names them on standard error too; without any, no note.
  CliResult human = in_pkg({"pkg", "pack"});
  ASSERT_EQ(human.status, 0) << human;
  EXPECT_NE((human.out + human.err).find("CREDENTIAL_FILES_LEFT_OUT"), std::string::npos) << human;
  fs::remove(pkg() / ".env");
  fs::remove_all(pkg() / "conf");
  for (const std::string& c : hint_codes(test::parse_json(in_pkg({"pkg", "pack", "--json"}).out)))
    EXPECT_NE(c, "CREDENTIAL_FILES_LEFT_OUT");
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(PkgPackE2E, MediaAndIgnoreFileNotes) {
  scaffold();
  home.write(pkg() / "screenshots" / "a.png", std::string(1000, 'a'));
  home.write(pkg() / "screenshots" / "b.png", std::string(600, 'b'));
  home.write(pkg() / ".npmignore", "x\n");
  CliResult r = in_pkg({"pkg", "pack", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  Json env = test::parse_json(r.out);
  EXPECT_EQ(env["data"]["excluded_media"].dump(), R"(["screenshots/a.png","screenshots/b.png"])");
  EXPECT_EQ(env["data"]["files"], 7);  // .npmignore ships: it is no ignore file of this tool
  const std::vector<std::string> cs = hint_codes(env);
  ASSERT_EQ(cs.size(), 6u) << r;
  EXPECT_EQ(cs[3], "MEDIA_EXCLUDED");
  EXPECT_EQ(env["hints"][3]["message"],
            "kept 2 page-asset media file(s) (2 KB) out of the tarball: screenshots/a.png, screenshots/b.png");
  EXPECT_EQ(env["hints"][3]["action"],
            "hero/screenshots/videos are page assets, not install payload; --include-media to keep them");
  EXPECT_EQ(cs[4], "PKG_SIZE_TOP");
  EXPECT_EQ(cs[5], "PKG_IGNORE_FILE_UNREAD");
  EXPECT_EQ(env["hints"][5]["message"],
            ".npmignore is not read by pkg pack/publish; the package honors .gitignore, .zorvignore and .pkgignore "
            "(package only), plus \"!\" entries in files[]");

  home.write(pkg() / ".dockerignore", "y\n");
  for (auto [size, kb] : {std::pair{511, "0"}, std::pair{512, "1"}}) {
    fs::remove_all(pkg() / "screenshots");
    home.write(pkg() / "screenshots" / "one.png", std::string(static_cast<std::size_t>(size), 'c'));
    env = test::parse_json(in_pkg({"pkg", "pack", "--json"}).out);
    EXPECT_EQ(env["hints"][2]["code"], "MEDIA_EXCLUDED");
    EXPECT_EQ(env["hints"][2]["message"],
              std::string("kept 1 page-asset media file(s) (") + kb + " KB) out of the tarball: screenshots/one.png");
    EXPECT_EQ(env["hints"].back()["message"].get<std::string>().substr(0, 29), ".npmignore, .dockerignore are");
  }

  CliResult media = in_pkg({"pkg", "pack", "--include-media", "--json"});
  ASSERT_EQ(media.status, 0) << media;
  env = test::parse_json(media.out);
  EXPECT_EQ(env["data"]["excluded_media"].dump(), "[]");
  EXPECT_EQ(env["data"]["files"], 9);
  for (const std::string& c : hint_codes(env)) EXPECT_NE(c, "MEDIA_EXCLUDED");
  const std::vector<std::string> shipped = names(members(pkg() / "demo-tool-0.1.0.tgz"));
  EXPECT_NE(std::find(shipped.begin(), shipped.end(), "./screenshots/one.png"), shipped.end());
}

}  // namespace
}  // namespace zw
