// The one reader of the files a user names or owns, as the real binary meets them: the program's
// own files (the host file, the certificate file, a manifest, the part-request log) read only when
// they are regular files, an optional one passed over for the next source; files named on the
// command line refused by their kind's cap before anything is read or sent; the CSV reader's line
// ends and part-number bounds; and a lookup file under an address-space limit.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

namespace zw::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Kinds of what may stand where a file is expected, each made at `p`.
struct NotAFile {
  const char* what;
  std::function<void(const fs::path&)> make;
};
const NotAFile kNotFiles[] = {
    {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
};

void replace_with(const fs::path& p, const NotAFile& kind) {
  fs::remove_all(p);
  fs::create_directories(p.parent_path());
  kind.make(p);
}

class FileReaderE2e : public ::testing::Test {
 protected:
  CliRun cli() const {
    return CliRun(home).wiki(wiki).env("ZORV_WIKI_TOKEN", "t0k").deadline(std::chrono::seconds(20));
  }
  fs::path sparse(const std::string& name) const {
    const fs::path p = home.path() / name;
    std::ofstream(p).close();
    fs::resize_file(p, 2ull << 30);  // 2 GiB of holes: nothing is on disk, and nothing may be read
    return p;
  }
  Strings writes() const {
    Strings out;
    for (const auto& r : wiki.requests())
      if (r.method != "GET") out.push_back(r.method + " " + r.path);
    return out;
  }

  TempHome home;
  FakeWiki wiki;
};

// A 2 GiB file named on the command line is refused by its size, with its kind's cap, before a
// byte of it is read, and nothing is written to the wiki (a GET that looks at the page may go).
TEST_F(FileReaderE2e, ASparseTwoGigabyteInputIsRefusedByItsSizeOnEveryRoad) {
  wiki.fallback(Reply::json(200, "{}"));
  const fs::path md = sparse("sparse.md");
  const fs::path png = sparse("sparse.png");
  const struct {
    Strings words;
    fs::path file;
    std::string cap;  // the kind and its cap as the refusal gives them
  } cases[] = {
      {{"issue", "create", "acme/widget", "--title", "T", "--body-file", md.string()}, md, "bodies cap at 16 MiB"},
      {{"page", "merge", "--file", md.string()}, md, "lists and CSV files cap at 64 MiB"},
      {{"page", "visibility", "--batch-file", md.string(), "public"}, md, "lists and CSV files cap at 64 MiB"},
      {{"release", "notes", "acme/tool", "1.0", "--file", md.string()}, md, "bodies cap at 16 MiB"},
      {{"pr", "create", "acme/widget", "--title", "T", "--files", md.string()}, md, "PR files cap at 16 MiB"},
      {{"page", "hero", "acme/app", "--image", "sparse.png"}, png, "hero images cap at 10 MiB"},
      {{"part", "lookup", "--file", md.string()}, md, "lookup files cap at 16 MiB"},
      {{"part", "request", "--bom", md.string()}, md, "BOM files cap at 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    wiki.clear_requests();
    const auto started = std::chrono::steady_clock::now();
    CliResult r = cli().run(c.words);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    const std::string shown = c.file == png ? std::string("sparse.png") : c.file.string();
    EXPECT_NE(r.err.find(shown + " is 2048.0 MB; " + c.cap + "; nothing was sent"), std::string::npos) << r;
    EXPECT_EQ(writes(), Strings{});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

// `pr create --files` says what stands at a path that is no file, rather than "file not found".
TEST_F(FileReaderE2e, AFileSetNamesWhatStandsWhereAFileWasExpected) {
  wiki.fallback(Reply::json(200, "{}"));
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"pipe.md", "pipe.md is a FIFO, not a file; PRs carry text file contents"},
      {"zero.md", "zero.md is a device, not a file; PRs carry text file contents"},
      {"docs", "docs is a folder, not a file; PRs carry text file contents"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    replace_with(home.path() / cases[i].name, kNotFiles[i]);
    CliResult r = cli().run({"pr", "create", "acme/widget", "--title", "T", "--files", cases[i].name});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(parse_json(r.err)["error"], cases[i].message) << r;
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

// ~/.zorv/host is an optional source: when it is no file the request goes on at once with the
// label the next source gives, as when there is no host file at all.
TEST_F(FileReaderE2e, AHostFileThatIsNoFileIsPassedOver) {
  wiki.route("GET", "/x", Reply::json(200, R"({"ok":true})"));
  ASSERT_EQ(cli().run({"api", "/x"}).status, 0);
  const std::string fallback = wiki.requests().back().header("X-Zorv-Host");
  const fs::path host = home.path() / ".zorv" / "host";
  for (const NotAFile& kind : kNotFiles) {
    SCOPED_TRACE(kind.what);
    replace_with(host, kind);
    wiki.clear_requests();
    CliResult r = cli().deadline(std::chrono::seconds(8)).run({"api", "/x"});
    EXPECT_EQ(r.status, 0) << r;
    ASSERT_EQ(wiki.request_count(), 1u) << r;
    EXPECT_EQ(wiki.requests()[0].header("X-Zorv-Host"), fallback);
  }
  fs::remove_all(host);
  write_file(host, "bench-7\n");
  ASSERT_EQ(cli().run({"api", "/x"}).status, 0);
  EXPECT_EQ(wiki.requests().back().header("X-Zorv-Host"), "bench-7");
}

// SSL_CERT_FILE that is no file is passed over for the next source (SSL_CERT_DIR here), at once.
TEST(FileReaderTlsE2e, ACertificateFileThatIsNoFileIsPassedOver) {
  TempHome home;
  FakeWiki wiki{FakeWiki::Https{}};
  wiki.route("GET", "/api/status", Reply::json(200, R"({"ok":true})"));
  const fs::path roots = home.path() / "roots";
  write_file(roots / "wiki.pem", *read_file(wiki.ca_cert()));
  const fs::path cert = home.path() / "cert.pem";
  for (const NotAFile& kind : kNotFiles) {
    SCOPED_TRACE(kind.what);
    replace_with(cert, kind);
    wiki.clear_requests();
    CliResult r = CliRun(home)
                      .wiki(wiki)
                      .env("SSL_CERT_FILE", cert.string())
                      .env("SSL_CERT_DIR", roots.string())
                      .deadline(std::chrono::seconds(8))
                      .run({"api", "/api/status"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(wiki.request_count(), 1u) << r;
  }
}

// The part-request log and its stamp are the program's own files: a FIFO or device in their place
// is left alone (a write would go through the link and, as root, replace the device), and the
// request goes through at once.
TEST_F(FileReaderE2e, ThePartRequestLogThatIsNoFileReadsAsNone) {
  wiki.fallback(Reply::json(200, R"({"ok":true})"));
  const fs::path folder = home.data_dir() / "zorv-wiki";
  // A link to a FIFO elsewhere stands for a link to a device: a write through it would replace
  // what it points to, and this test must never be able to replace a real device.
  const fs::path elsewhere = home.path() / "elsewhere.fifo";
  ASSERT_EQ(::mkfifo(elsewhere.c_str(), 0600), 0);
  const NotAFile forms[] = {
      kNotFiles[0], {"a link to a FIFO", [&](const fs::path& p) { fs::create_symlink(elsewhere, p); }}};
  for (const NotAFile& form : forms) {
    SCOPED_TRACE(form.what);
    replace_with(folder / "part-request-log", form);
    replace_with(folder / "part-request-sweep-shown", form);
    wiki.clear_requests();
    CliResult r = cli().deadline(std::chrono::seconds(8)).run({"part", "request", "LM358DR"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(wiki.request_count(), 1u) << r;
    EXPECT_FALSE(fs::is_regular_file(folder / "part-request-log"));
    EXPECT_TRUE(fs::is_fifo(elsewhere));
  }
}

// A manifest read for the owner is refused by its cap, not passed over as if it were absent.
TEST_F(FileReaderE2e, APageJsonOverItsCapIsRefusedWithTheCapsText) {
  wiki.fallback(Reply::json(200, R"({"owner":"ada","status":"missing"})"));
  const fs::path page = home.path() / "page.json";
  write_file(page, R"({"owner":"acme","pad":")" + std::string(9u << 20, 'x') + "\"}");
  CliResult r = cli().run({"brand", "show"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("page.json is 9.1 MB; manifests cap at 8 MiB; nothing was sent"), std::string::npos)
      << r;
  EXPECT_EQ(wiki.request_count(), 0u);
}

// A lone carriage return ends a line in BOM and lookup files, as old spreadsheets write them.
TEST_F(FileReaderE2e, ALoneCarriageReturnEndsALine) {
  wiki.fallback(Reply::json(200, R"({"ok":true,"rows":[]})"));
  write_file(home.path() / "mac1.csv", "MPN\rLM358DR\rNE555DR\r");
  CliResult bom = cli().run({"part", "request", "--bom", "mac1.csv"});
  EXPECT_EQ(bom.status, 0) << bom;
  const auto posts = wiki.requests_to("POST", "/api/part-request/batch");
  ASSERT_EQ(posts.size(), 1u) << bom;
  EXPECT_EQ(parse_json(posts[0].body)["mpns"], (Json{"LM358DR", "NE555DR"}));

  wiki.clear_requests();
  write_file(home.path() / "zpn.csv", "ZPN\rpg_a1\r\npg_b2\r");
  CliResult lookup = cli().run({"part", "lookup", "--file", "zpn.csv"});
  ASSERT_EQ(wiki.request_count(), 1u) << lookup;
  EXPECT_NE(wiki.requests()[0].target.find("pg_a1,pg_b2"), std::string::npos) << wiki.requests()[0].target;
}

// A part number with a control character, or longer than the 128 characters the help states, is
// refused before anything is sent, by either road of a BOM.
TEST_F(FileReaderE2e, PartNumbersOverTheBoundOrWithControlCharactersAreRefused) {
  wiki.fallback(Reply::json(200, R"({"ok":true})"));
  const std::string long_part(129, 'A');
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"MPN\nLM358DR\nNE\x01" "555\n", "the part number \"NE555\" holds a control character (U+0001); nothing was sent"},
      {"MPN\tRef\nLM\x7f" "358\tR1\n", "the part number \"LM358\" holds a control character (U+007F); nothing was sent"},
      {"[\"LM358DR\", \"A\\u001bB\"]", "the part number \"AB\" holds a control character (U+001B); nothing was sent"},
      {"MPN\n" + long_part + "\n", "the part number \"" + long_part.substr(0, 40) +
                                       "...\" is 129 characters; a part number holds at most 128; nothing was sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    write_file(home.path() / "bom.csv", c.text);
    CliResult r = cli().run({"part", "request", "--bom", "bom.csv"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(parse_json(r.err)["error"], c.message) << r;
  }
  EXPECT_EQ(wiki.request_count(), 0u);
  write_file(home.path() / "bom.csv", "MPN\n" + std::string(128, 'A') + "\n");
  EXPECT_EQ(cli().run({"part", "request", "--bom", "bom.csv"}).status, 0);
}

#if defined(__SANITIZE_ADDRESS__)
#define ZW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZW_ASAN 1
#endif
#endif

// A 48 MiB lookup file under a 2 GB address-space limit (set in the child, as `prlimit --as`
// would) ends with the cap's error and status 1, never a signal.
TEST_F(FileReaderE2e, ALargeLookupFileUnderAnAddressSpaceLimitEndsWithAnError) {
#ifdef ZW_ASAN
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
  const fs::path csv = home.path() / "d48.csv";
  {
    std::ofstream out(csv, std::ios::binary);
    out << "MPN,Ref\n" << std::string(48u << 20, ',') << "\n";
  }
  CliResult r = cli()
                    .program("/bin/sh")
                    .run({"-c", "ulimit -v 1953125 && exec \"$0\" \"$@\"", kZorvWikiBin, "part", "lookup", "--file",
                          csv.string()});
  EXPECT_EQ(r.term_signal, 0) << r;
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find(csv.string() + " is 48.1 MB; lookup files cap at 16 MiB; nothing was sent"), std::string::npos)
      << r;
  EXPECT_EQ(wiki.request_count(), 0u);
}

// The last line: memory that runs out while a command works (3 million refs, read whole within
// their cap, under a 200 MB address-space limit) ends with an error and status 1, not an abort.
TEST_F(FileReaderE2e, RunningOutOfMemoryEndsWithAnError) {
#ifdef ZW_ASAN
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
  const fs::path refs = home.path() / "refs.txt";
  {
    std::ofstream out(refs, std::ios::binary);
    for (int i = 0; i < 3'000'000; ++i) out << fmt::format("acme/p{:07}\n", i);
  }
  CliResult r = cli()
                    .program("/bin/sh")
                    .run({"-c", "ulimit -v 200000 && exec \"$0\" \"$@\"", kZorvWikiBin, "page", "visibility",
                          "--batch-file", refs.string(), "public"});
  EXPECT_EQ(r.term_signal, 0) << r;
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("out of memory: the command stopped before it finished"), std::string::npos) << r;
  EXPECT_EQ(writes(), Strings{});
}

}  // namespace
}  // namespace zw::test
