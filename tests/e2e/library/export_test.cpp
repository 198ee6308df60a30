// `library export` end to end: the export request, the bundle download and its checks, and the
// file left behind (or the file left untouched after a refusal).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/integrity.h"
#include "library_fixture.h"
#include "support/zip_writer.h"

namespace zw::test {
namespace {

using ::testing::ElementsAre;

// Runs the export command against a wiki whose routes each test sets, and judges it by exit
// status, the JSON on stdout or stderr, and what lies in the working folder. The fixture builds
// one zip and serves it; a test then routes an export reply that points at a bundle and runs the
// command. Several tests count the entries in that folder, so an extra file there breaks them. The
// reader below gives an empty string for a file it cannot open, so a missing download fails the
// comparison with the zip.
std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ExportE2E : LibraryE2E {
  std::string zip = make_zip({{"Sensors.kicad_sym", "(kicad_symbol_lib)"}, {"Sensors.pretty/a.kicad_mod", "(fp)", true}});
  std::filesystem::path dir = home.path() / "proj";

  void SetUp() override {
    std::filesystem::create_directories(dir);
    wiki.route("GET", "/files/Sensors.zip", Reply::bytes(200, zip, "application/zip"));
  }
  // Drops the seven-character prefix that sha256_hex puts before the hex digits, leaving the bare
  // form that the command reports as sha256 and got.
  std::string digest() const {
    std::string d = *sha256_hex(zip);
    return d.substr(7);
  }
  // An export reply whose report carries `report_members` beside included 3 and one skipped part.
  void serve_export(const std::string& bundle, const std::string& more = R"(,"libName":"Sensors")") {
    // The text in more lands inside the report object, straight after the bundle, so it must be
    // empty or begin with a comma. Tests call this again within one run and rely on the newest
    // reply being served.
    wiki.route("POST", "/api/libraries/lib_1/export",
               Reply::json(200, R"({"data":{"report":{"included":3,"skipped":[{"ref":"pg_x","reason":"no symbol"}],)"
                                R"("bundle":)" + bundle + more + "}}}"));
  }
  std::string bundle(const std::string& url, const std::optional<std::string>& sha) const {
    Json b = Json::object();
    b["url"] = url;
    // Without a digest the key is left out altogether rather than sent as null.
    if (sha) b["sha256"] = *sha;
    return b.dump();
  }
  // Runs inside dir, so a reported ./Sensors.zip is dir / "Sensors.zip".
  CliResult export_line(std::vector<std::string> extra = {}) const {
    std::vector<std::string> line{"library", "export", "lib_1", "--json"};
    line.insert(line.end(), extra.begin(), extra.end());
    return cli().cwd(dir).run(line);
  }
};

TEST_F(ExportE2E, ABundleWhoseDigestMatchesIsSavedUnderTheLibraryName) {
  serve_export(bundle(wiki.url("/files/Sensors.zip"), digest()));
  CliResult r = export_line();
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(file_text(dir / "Sensors.zip"), zip);
  const Json env = envelope(r);
  // Doubled braces are literal ones to fmt; the two single pairs take the zip's size and its
  // digest.
  EXPECT_EQ(env["data"]["saved"], parse_json(fmt::format(R"({{"file":"./Sensors.zip","bytes":{},"sha256":"{}"}})",
                                                         zip.size(), digest())));
  // The server's reply is kept whole under data.report, so its own data and report levels appear a
  // second time in the path.
  EXPECT_EQ(env["data"]["report"]["data"]["report"]["included"], 3);
  // One skipped part gives a warning but does not change the exit status, which is still 0.
  EXPECT_THAT(hint_codes(env), ElementsAre("LIB_EXPORT_PARTIAL"));
  EXPECT_EQ(env["hints"][0]["level"], "warn");
  EXPECT_EQ(env["hints"][0]["message"],
            "1 part(s) were skipped; the report names each with its reason (skipped is never silent)");
  const auto posts = wiki.requests_to("POST", "/api/libraries/lib_1/export");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, R"({"format":"kicad"})");
}

// The digest comparison is exact: all zeros, the right digits in upper case and the right digest
// behind a prefix are each a mismatch, and the file already there must survive.
TEST_F(ExportE2E, ADigestThatDiffersInAnyWayWritesNothing) {
  const std::string upper = [&] {
    std::string d = digest();
    // The cast to unsigned char matters because toupper is undefined for negative values other
    // than EOF.
    for (char& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return d;
  }();
  std::filesystem::path old = dir / "Sensors.zip";
  for (const std::string& expected : {std::string(64, '0'), upper, "sha256-" + digest()}) {
    SCOPED_TRACE(expected);
    { std::ofstream(old, std::ios::binary) << "the old bundle"; }
    serve_export(bundle(wiki.url("/files/Sensors.zip"), expected));
    CliResult r = export_line();
    EXPECT_EQ(r.status, 1) << r;
    // On failure stdout stays empty and the JSON goes to stderr, so it is parsed from there.
    EXPECT_EQ(r.out, "");
    const Json env = parse_json(r.err);
    EXPECT_EQ(env["data"], parse_json(fmt::format(R"({{"error":"bundle sha256 mismatch","expected":"{}","got":"{}"}})",
                                                  expected, digest())));
    EXPECT_THAT(hint_codes(env), ElementsAre("LIB_EXPORT_PARTIAL"));
    EXPECT_EQ(file_text(old), "the old bundle");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary file left
}

// The two replies are used one per run. The first has a numeric 0 and gives skipped as a count;
// the second gives included as the string "3", which is not taken as a number and so also ends as
// 0 parts.
TEST_F(ExportE2E, NothingIncludedEndsBeforeTheDownload) {
  wiki.route("POST", "/api/libraries/lib_1/export",
             {Reply::json(200, R"({"report":{"included":0,"skipped":2,"bundle":{"url":"/files/Sensors.zip"}}})"),
              Reply::json(200, R"({"data":{"included":"3","bundle_url":"/files/Sensors.zip"}})")});
  // The empty string marks the second reply, which reports nothing skipped and so must bring no
  // hint.
  for (const char* skipped : {"LIB_EXPORT_PARTIAL", ""}) {
    CliResult r = export_line();
    EXPECT_EQ(r.status, 1) << r;
    const Json env = parse_json(r.err);
    EXPECT_EQ(env["data"]["error"], "export included 0 parts") << r;
    EXPECT_TRUE(env["data"].contains("report"));
    if (*skipped != 0) EXPECT_THAT(hint_codes(env), ElementsAre(skipped));
    else EXPECT_THAT(hint_codes(env), ElementsAre());
  }
  // Both replies do carry a bundle address, so the absence of a GET shows that the run stopped on
  // the count and not for want of a link.
  EXPECT_TRUE(wiki.requests_to("GET", "/files/Sensors.zip").empty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 0);
}

TEST_F(ExportE2E, ABundleElsewhereIsRefusedAndNothingIsWritten) {
  // The base followed by more port digits is another origin, not a path under the wiki.
  const std::string longer_port = wiki.base_url() + "0/files/Sensors.zip";
  // With a base ending in :4000, the second address would end in :40000 and still begin with the
  // base text, so a plain prefix test would let it through.
  for (const std::string& url : {std::string("http://elsewhere.test/files/Sensors.zip"), longer_port}) {
    SCOPED_TRACE(url);
    serve_export(bundle(url, digest()));
    CliResult r = export_line();
    EXPECT_EQ(r.status, 1) << r;
    // Another host is refused by the guard; the longer port may already fail as a URL.
    EXPECT_NE(r.err.find("'" + url + "'"), std::string::npos) << r;
    // This message would mean that a fetch had been tried; the refusal has to come earlier.
    EXPECT_EQ(r.err.find("bundle download failed"), std::string::npos) << r;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 0);
  EXPECT_TRUE(wiki.requests_to("GET", "/files/Sensors.zip").empty());
}

TEST_F(ExportE2E, WithoutADigestACutOffZipIsRefused) {
  // A zip's end record takes 22 bytes when there is no archive comment, so cutting 30 removes it
  // whole along with the tail of the central directory.
  const std::string cut = zip.substr(0, zip.size() - 30);
  wiki.route("GET", "/files/cut.zip", Reply::bytes(200, cut, "application/zip"));
  // With no digest to compare, the missing end record is what gives the damage away. The address
  // is relative and is resolved against the wiki.
  serve_export(bundle("/files/cut.zip", std::nullopt));
  CliResult r = export_line();
  EXPECT_EQ(r.status, 1) << r;
  const Json env = parse_json(r.err);
  EXPECT_EQ(env["data"]["error"], "bundle download is incomplete (no zip end record)") << r;
  EXPECT_EQ(env["data"]["bytes"], cut.size());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 0);

  // A whole zip without a digest is saved unverified.
  serve_export(bundle("/files/Sensors.zip", std::nullopt));
  CliResult whole = export_line();
  ASSERT_EQ(whole.status, 0) << whole;
  // The null tells the caller that no digest was checked, although the save succeeded.
  EXPECT_TRUE(envelope(whole)["data"]["saved"]["sha256"].is_null());
  EXPECT_EQ(file_text(dir / "Sensors.zip"), zip);
}

// Each separator in libName becomes an underscore, so a/b\c gives a_b_c.zip. A missing, empty or
// non-string name, or one with a control character, falls back to cloud-library.zip, and lib_name
// is not consulted. Two dots plus .zip make "...zip", a plain file name and not a parent folder.
TEST_F(ExportE2E, TheDefaultNameStaysInTheWorkingFolder) {
  struct Case {
    std::string members;
    std::string file;
  };
  const Case cases[] = {
      {R"(,"libName":"a/b\\c")", "a_b_c.zip"},
      {"", "cloud-library.zip"},
      {R"(,"libName":7,"lib_name":"ignored")", "cloud-library.zip"},
      {R"(,"libName":"")", "cloud-library.zip"},
      {R"(,"libName":"x\u0001y")", "cloud-library.zip"},
      {R"(,"libName":"..")", "...zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    serve_export(bundle("/files/Sensors.zip", digest()), c.members);
    CliResult r = export_line();
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(envelope(r)["data"]["saved"]["file"], "./" + c.file);
    EXPECT_EQ(file_text(dir / c.file), zip);
    // Four cases share the fallback name, so a file left over from one could satisfy the next;
    // removing it also lets the final count be 0.
    std::filesystem::remove(dir / c.file);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 0);
}

TEST_F(ExportE2E, OutIsUsedAsGivenAndAMissingFolderIsAWriteFailure) {
  serve_export(bundle("/files/Sensors.zip", digest()));
  CliResult r = export_line({"-o", "mine.zip", "--format", "altium"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(file_text(dir / "mine.zip"), zip);
  EXPECT_EQ(wiki.requests_to("POST", "/api/libraries/lib_1/export")[0].body, R"({"format":"altium"})");

  // The folder in --out is not created on demand: the run fails with the system's error text and
  // leaves no missing folder behind.
  CliResult missing = export_line({"--out", "missing/x.zip"});
  EXPECT_EQ(missing.status, 1) << missing;
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing;
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST_F(ExportE2E, AReportWithoutABundleUrlFails) {
  // Three replies for three runs: a url that is a number, a report with no bundle, and a server
  // error. In the first, the bundle_url beside the report must not be used in place of the bad
  // url.
  wiki.route("POST", "/api/libraries/lib_1/export",
             {Reply::json(200, R"({"data":{"report":{"included":1,"bundle":{"url":5}},"bundle_url":"/files/Sensors.zip"}})"),
              Reply::json(200, R"({"included":1})"), Reply::json(500, R"({"error":"boom"})")});
  for (int i = 0; i < 2; ++i) {
    CliResult r = export_line();
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find("export report carries no bundle url"), std::string::npos) << r;
  }
  CliResult failed = export_line();
  EXPECT_EQ(failed.status, 1) << failed;
  // A server error is reported with its HTTP status, not as a missing bundle url.
  EXPECT_EQ(parse_json(failed.err)["data"]["http_status"], 500) << failed;
  EXPECT_TRUE(wiki.requests_to("GET", "/files/Sensors.zip").empty());
}

}  // namespace
}  // namespace zw::test
