// `release download` and `release verify` against a fake registry: the filters, the digest
// check before a file takes its name, the names taken from the listing, and what is left in the
// output folder after every case.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/integrity.h"
#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"
#include "support/temp_owner.h"

namespace zw::test {
namespace {

namespace fs = std::filesystem;
// Runs the two subcommands against a registry that serves a listing and the bytes its rows point
// to. A test builds rows with asset(), which registers the bytes and fills in a matching digest,
// alters the rows where the case needs it, passes them to listing() and then calls download() or
// verify(). The outcome is read from the JSON envelope, on stdout after status 0 and on stderr
// after status 1, and from the output folder through entries() and read(). Routes and folder last
// for the whole test, so later steps see what earlier ones left.
const std::string kListing = "/api/packages/acme/tool/1.0.0/assets";

// sha256_hex puts a seven-character prefix before the digits. Cutting it off leaves the bare hex
// that the listing rows carry.
std::string hex_of(const std::string& bytes) { return sha256_hex(bytes)->substr(7); }

class ReleaseDownload : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;
  // Built from home, so home has to stay declared above it: members are initialised in declaration
  // order.
  fs::path out = home.path() / "out";

  // Serves `bytes` at /dl/<n> and returns the listing row for it.
  Json asset(const std::string& filename, const std::string& bytes, Json extra = Json::object()) {
    // The counter gives each call its own URL, so two assets with the same filename can still
    // serve different bytes.
    const std::string url = "/dl/" + std::to_string(served_++);
    wiki.route("GET", url, Reply::bytes(200, bytes));
    Json row = {{"filename", filename}, {"download_url", url}, {"sha256", hex_of(bytes)}};
    // Applied last, so a key in extra adds to the row or replaces one of the three set above.
    for (auto& [k, v] : extra.items()) row[k] = v;
    return row;
  }
  void listing(const Json& rows) { wiki.route("GET", kListing, Reply::json(200, Json{{"assets", rows}}.dump())); }

  CliResult run(std::vector<std::string> words) const {
    return CliRun(home).wiki(wiki).env("ZORV_WIKI_TOKEN", "tok").env("ZORV_WIKI_JSON", "1").run(words);
  }
  // out is read at the time of the call, so a test may point it at another folder before
  // downloading.
  CliResult download(std::vector<std::string> extra = {}) const {
    std::vector<std::string> w = {"release", "download", "acme/tool", "1.0.0", "--out", out.string()};
    w.insert(w.end(), extra.begin(), extra.end());
    return run(w);
  }
  CliResult verify(std::vector<std::string> extra = {}) const {
    std::vector<std::string> w = {"release", "verify", "acme/tool", "1.0.0"};
    w.insert(w.end(), extra.begin(), extra.end());
    return run(w);
  }
  // An envelope without data or assets gives an empty list, so an unavailable result compares as
  // "nothing kept" and does not throw.
  static std::vector<std::string> names(const Json& envelope) {
    std::vector<std::string> n;
    if (envelope.contains("data") && envelope["data"].contains("assets"))
      for (const Json& row : envelope["data"]["assets"]) n.push_back(row["filename"]);
    return n;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> n;
    if (fs::exists(out))
      for (const auto& e : fs::directory_iterator(out)) n.push_back(e.path().filename().string());
    // directory_iterator promises no order, so the names are sorted to compare with a fixed list.
    // A folder that was never created gives an empty one.
    std::sort(n.begin(), n.end());
    return n;
  }
  std::string read(const std::string& name) const { return test::read_or_missing(out / name); }

 private:
  // Not reset by a new listing, so URLs never repeat within a test. A new fixture starts again at
  // /dl/0.
  int served_ = 0;
};

TEST_F(ReleaseDownload, FiltersComparePlatformAndArchByName) {
  listing(Json::array({asset("lx", "1", {{"platform", "linux"}, {"arch", "x64"}}),
                       asset("la", "2", {{"platform", "linux"}, {"arch", "arm64"}}),
                       asset("mu", "3", {{"platform", "macos"}, {"arch", "universal"}}),
                       asset("aa", "4", {{"platform", "any"}, {"arch", "any"}}),
                       asset("untagged", "5"),
                       asset("wx", "6", {{"platform", "windows"}, {"arch", "x64"}})}));
  // An asset is kept when its tag matches the filter, when it is tagged "any" or when it has no
  // tag. Spellings are normalised first, so amd64 and X86_64 both select x64, and the universal
  // asset passes both the x64 and the arm64 filter. As a filter value, "any" is no wildcard: it
  // keeps only "aa" and "untagged" and drops the assets with a specific platform.
  const struct {
    std::vector<std::string> flags;
    std::vector<std::string> kept;
  } cases[] = {
      {{"--arch", "x64"}, {"lx", "mu", "aa", "untagged", "wx"}},
      {{"--arch", "amd64"}, {"lx", "mu", "aa", "untagged", "wx"}},
      {{"--arch", "X86_64"}, {"lx", "mu", "aa", "untagged", "wx"}},
      {{"--arch", "aarch64"}, {"la", "mu", "aa", "untagged"}},
      {{"--platform", "macOS"}, {"mu", "aa", "untagged"}},
      {{"--platform", "linux", "--arch", "arm64"}, {"la", "aa", "untagged"}},
      {{"--platform", "any"}, {"aa", "untagged"}},
  };
  for (const auto& c : cases) {
    CliResult r = verify(c.flags);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(names(parse_json(r.out)), c.kept) << c.flags[1];
  }
  // amd64 means x64 and the only asset is arm64, so nothing matches. That is an unavailable result
  // with status 0, not an error.
  listing(Json::array({asset("lx", "1", {{"platform", "linux"}, {"arch", "arm64"}})}));
  CliResult amd = verify({"--arch", "amd64"});
  EXPECT_EQ(amd.status, 0) << amd;
  Json env = parse_json(amd.out);
  EXPECT_EQ(env["status"], "unavailable");
  EXPECT_EQ(env["data"], (Json{{"reference", "acme/tool"}, {"version", "1.0.0"}}));
  EXPECT_EQ(env["hints"][0]["code"], "NO_ASSETS");
  EXPECT_EQ(env["hints"][0]["message"], "no matching release assets found");

  // An arch name the program does not know is an error, while an unknown platform name such as
  // "beos" further down is merely one that matches nothing.
  CliResult bad_arch = verify({"--arch", "sparc"});
  EXPECT_EQ(bad_arch.status, 1) << bad_arch;
  EXPECT_EQ(bad_arch.out, "");

  CliResult bad = verify({"--platform", "linux-x64"});
  EXPECT_EQ(bad.status, 1) << bad;
  EXPECT_NE(parse_json(bad.err)["data"].value("error", "").find("names an arch"), std::string::npos) << bad;
}

TEST_F(ReleaseDownload, ATamperedAssetNeverTakesItsName) {
  Json rows = Json::array({asset("good.bin", "good bytes"), asset("bad.bin", "tampered"),
                           asset("pre.bin", "prefixed")});
  // The registry serves "tampered" but lists the digest of "original", so the fetch succeeds and
  // only the comparison can fail.
  rows[1]["sha256"] = hex_of("original");
  // A listed digest may carry the "sha256-" prefix; it has to match just as the bare digits do.
  rows[2]["sha256"] = "sha256-" + hex_of("prefixed");
  listing(rows);
  CliResult r = download();
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_TRUE(r.out.empty()) << r;
  Json env = parse_json(r.err);
  EXPECT_EQ(env["hints"][0]["code"], "INTEGRITY_MISMATCH");
  const Json& a = env["data"]["assets"];
  // Must be an ASSERT: a is const, and indexing a const JSON array past its end is undefined.
  ASSERT_EQ(a.size(), 3u) << r;
  EXPECT_EQ(a[0], (Json{{"filename", "good.bin"}, {"platform", "any"}, {"arch", "any"},
                        {"path", (out / "good.bin").string()}, {"written", true}, {"integrity_ok", true}}));
  // A mismatch row has no path, because nothing was kept. "expected" repeats the digits as listed,
  // while "computed" carries the prefix that sha256_hex adds.
  EXPECT_EQ(a[1], (Json{{"filename", "bad.bin"}, {"platform", "any"}, {"arch", "any"}, {"written", false},
                        {"integrity_ok", false},
                        {"expected", hex_of("original")}, {"computed", *sha256_hex("tampered")}}));
  EXPECT_EQ(a[2]["integrity_ok"], true);
  // One bad asset does not undo the others, and the list also shows that no temporary file stays
  // behind.
  EXPECT_EQ(entries(), (std::vector<std::string>{"good.bin", "pre.bin"}));
  EXPECT_EQ(read("good.bin"), "good bytes");

  CliResult v = verify();
  EXPECT_EQ(v.status, 1) << v;
  Json venv = parse_json(v.err);
  EXPECT_EQ(venv["hints"].size(), 1u);
  EXPECT_EQ(venv["hints"][0]["code"], "INTEGRITY_MISMATCH");
  // verify reports the computed digest for a matching asset too, where download reports a path.
  EXPECT_EQ(venv["data"]["assets"][0]["computed"], *sha256_hex("good bytes"));
  EXPECT_FALSE(venv["data"]["assets"][0].contains("path"));
}

TEST_F(ReleaseDownload, UnlistedDigestsAndFailedFetches) {
  Json rows = Json::array({asset("plain.txt", "no digest")});
  // Without a listed digest there is nothing to compare. download keeps the file with status 0,
  // but integrity_ok stays false and a warning names it.
  rows[0].erase("sha256");
  listing(rows);
  CliResult kept = download();
  EXPECT_EQ(kept.status, 0) << kept;
  const Json kept_env = parse_json(kept.out);
  EXPECT_EQ(kept_env["data"]["assets"][0]["integrity_ok"], false);
  EXPECT_EQ(kept_env["data"]["assets"][0]["written"], true);
  // Kept, but not said to be checked.
  ASSERT_EQ(hint_codes(kept_env), std::vector<std::string>{"ASSET_NOT_VERIFIED"}) << kept;
  EXPECT_EQ(kept_env["hints"][0]["level"], "warn");
  EXPECT_EQ(kept_env["hints"][0]["message"], "not verified: the wiki lists no digest for plain.txt");
  EXPECT_EQ(read("plain.txt"), "no digest");
  // verify is stricter: the listing that download has just accepted with a warning makes it exit
  // 1.
  EXPECT_EQ(verify().status, 1);

  Json upper = Json::array({asset("u.bin", "upper")});
  std::string digits = hex_of("upper");
  // toupper is undefined for negative values, hence the cast to unsigned char. The result is the
  // same digest in capitals, and the comparison does not fold case, so verify fails.
  for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper[0]["sha256"] = digits;
  listing(upper);
  EXPECT_EQ(verify().status, 1);

  wiki.route("GET", "/dl/gone", Reply::json(404, R"({"error":"gone"})"));
  listing(Json::array({{{"filename", "gone.bin"}, {"download_url", "/dl/gone"}, {"sha256", hex_of("x")}},
                       asset("fine.bin", "fine")}));
  for (bool is_verify : {false, true}) {
    CliResult r = is_verify ? verify() : download();
    EXPECT_EQ(r.status, 1) << r;
    Json env = parse_json(r.err);
    Json gone = {{"filename", "gone.bin"}, {"platform", "any"}, {"arch", "any"}, {"ok", false}};
    // Only download rows have "written"; verify writes nothing and leaves it out.
    if (!is_verify) gone["written"] = false;
    gone["http_status"] = 404;
    EXPECT_EQ(env["data"]["assets"][0], gone);
    EXPECT_EQ(env["data"]["assets"].size(), 2u);
  }
  EXPECT_EQ(read("fine.bin"), "fine");
  EXPECT_FALSE(fs::exists(out / "gone.bin"));
}

TEST_F(ReleaseDownload, NothingUsableIsUnavailable) {
  // Three ways for a row to be unusable: no URL, an empty URL, and a URL that is a number. With no
  // row left the run is unavailable, and the output folder is not even created.
  listing(Json::array({{{"filename", "a"}}, {{"filename", "b"}, {"download_url", ""}}, {{"download_url", 5}}}));
  CliResult r = download();
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(parse_json(r.out)["status"], "unavailable");
  EXPECT_FALSE(fs::exists(out));

  listing(Json::array());
  CliResult named = verify({"--platform", "beos"});
  EXPECT_EQ(named.status, 0) << named;
  EXPECT_EQ(parse_json(named.out)["hints"][0]["message"], "no asset for platform 'beos'; try without --platform to see all");
}

TEST_F(ReleaseDownload, NamesComeDownToOneComponentInsideOut) {
  // The folder and its parents do not exist yet, so download has to create them. It also gives
  // "../x" a place to land outside the folder, deep/er/x, which is checked below.
  out = home.path() / "deep" / "er" / "out";
  // Only the last component is used: "../x" gives x, "/abs/y" gives y, and a\b gives b because a
  // backslash separates as well.
  listing(Json::array({asset("../x", "x1"), asset("/abs/y", "y1"), asset("a\\b", "b1")}));
  CliResult r = download();
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(entries(), (std::vector<std::string>{"b", "x", "y"}));
  EXPECT_EQ(read("x"), "x1");
  EXPECT_EQ(parse_json(r.out)["data"]["assets"][0]["path"], (out / "x").string());
  EXPECT_FALSE(fs::exists(home.path() / "deep" / "er" / "x"));

  // ".." is no file name, and "a/" has nothing after its slash. The rest hold control characters:
  // U+0085 and U+009B take two bytes in UTF-8, so a check for bytes below 0x20 would miss them.
  for (const char* bad : {"..", "a/", "bell\x07.bin", "nel\u0085.bin", "csi\u009b2J.bin"}) {
    // Cleared in each round so that the count below is exactly the listing and first.bin.
    wiki.clear_requests();
    listing(Json::array({asset("first.bin", "f"), asset(bad, "z")}));
    CliResult refused = download();
    EXPECT_EQ(refused.status, 1) << refused;
    const Json env = parse_json(refused.err);
    EXPECT_EQ(env["data"]["assets"][1]["written"], false) << refused;
    EXPECT_EQ(env["data"]["assets"][1]["reason"],
              "the listed file name is not one usable file name; nothing was written for it");
    EXPECT_EQ(hint_codes(env), std::vector<std::string>{"ASSET_DOWNLOAD_FAILED"});
    // The earlier asset was fetched; the refused one never was.
    EXPECT_EQ(wiki.requests().size(), 2u) << bad;
  }
  // b, x and y are still there from the first run: a download does not clear the folder of
  // finished files.
  EXPECT_EQ(entries(), (std::vector<std::string>{"b", "first.bin", "x", "y"}));
}

TEST_F(ReleaseDownload, ASecondAssetOfOneNameIsNotWrittenOverTheFirst) {
  // Made before the macOS asset, so it is served at /dl/0, the only asset URL the request list may
  // show.
  const Json linux_tool = asset("tool", "linux bytes", {{"platform", "linux"}, {"arch", "x64"}});
  // The listed names differ, but "bin/tool" comes down to "tool". The clash is therefore found on
  // the final name, while the row still reports the listed one.
  const Json mac_tool = asset("bin/tool", "mac bytes", {{"platform", "macos"}, {"arch", "arm64"}});
  listing(Json::array({linux_tool, mac_tool}));
  CliResult r = download();
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(entries(), std::vector<std::string>{"tool"});
  EXPECT_EQ(read("tool"), "linux bytes");
  // The second asset is not even fetched.
  EXPECT_EQ(request_lines(wiki), (std::vector<std::string>{"GET " + kListing, "GET /dl/0"}));
  const Json env = parse_json(r.err);
  EXPECT_EQ(env["data"]["assets"][0]["path"], (out / "tool").string());
  EXPECT_EQ(env["data"]["assets"][1],
            (Json{{"filename", "bin/tool"}, {"platform", "macos"}, {"arch", "arm64"}, {"written", false},
                  {"reason", (out / "tool").string() + " was already written in this run from the linux/x64 asset; "
                                                        "this one was not written over it"}}));
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"ASSET_NAME_TAKEN"});

  // Narrowed to one of them, the run is whole.
  for (auto [flags, bytes] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--platform", "macos"}, "mac bytes"}, {{"--arch", "x86_64"}, "linux bytes"}}) {
    // Without this, a leftover "tool" from the run before could satisfy the read below.
    fs::remove_all(out);
    CliResult one = download(flags);
    ASSERT_EQ(one.status, 0) << one;
    EXPECT_EQ(read("tool"), bytes);
  }
}

// A line dropped in the middle of one asset, or a refused fetch, is that asset's row: the others
// are still fetched and written, and the failure names every asset that failed.
TEST_F(ReleaseDownload, EveryAssetGetsItsRow) {
  Json rows = Json::array({asset("f1.bin", "one")});
  // The body stops after 1000 bytes of an announced 50000.
  wiki.route("GET", "/dl/cut", Reply::cut(200, std::string(1000, 'c'), 50000));
  wiki.route("GET", "/dl/gone", Reply::json(404, R"({"error":"gone"})"));
  rows.push_back({{"filename", "f2.bin"}, {"download_url", "/dl/cut"}, {"sha256", hex_of("x")}});
  rows.push_back({{"filename", "f3.bin"}, {"download_url", "/dl/gone"}, {"sha256", hex_of("y")}});
  rows.push_back(asset("f4.bin", "four"));
  listing(rows);
  CliResult r = download();
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  const Json env = parse_json(r.err);
  const Json& a = env["data"]["assets"];
  ASSERT_EQ(a.size(), 4u) << r;
  EXPECT_EQ(a[0]["written"], true);
  EXPECT_EQ(a[1]["written"], false);
  EXPECT_TRUE(a[1]["error"].is_string()) << r;
  EXPECT_EQ(a[2]["http_status"], 404);
  EXPECT_EQ(a[3]["written"], true);
  EXPECT_EQ(entries(), (std::vector<std::string>{"f1.bin", "f4.bin"}));
  ASSERT_EQ(hint_codes(env), std::vector<std::string>{"ASSET_DOWNLOAD_FAILED"});
  const std::string message = env["hints"][0]["message"];
  // rfind with position 0 tests whether the message starts with this text. It ends at the bracket
  // because the reason for f2.bin comes from the failed transfer and its wording is not fixed
  // here. The count is 2, for f2.bin and f3.bin only.
  EXPECT_EQ(message.rfind("2 asset(s) could not be downloaded; nothing was written for them: f2.bin (", 0), 0u) << message;
  EXPECT_NE(message.find(", f3.bin (HTTP 404)"), std::string::npos) << message;
}

// On a disk that folds case, "tool.zip" is the file "Tool.zip" written before it: a name equal
// case-folded to one written in this run whose target is that very file (same device and inode)
// is not written. A hard link made between the two stands for such a disk.
TEST_F(ReleaseDownload, ACaseFoldedNameThatIsAnEarlierFileIsNotWritten) {
  const Json upper = asset("Tool.zip", "upper bytes");
  // The handler runs while x.bin is being fetched, after Tool.zip was written and before tool.zip
  // is tried. This needs the assets to be handled one by one in listing order; otherwise the link
  // would have no file to point to.
  wiki.route("GET", "/dl/link", [this](const Request&) {
    fs::create_hard_link(out / "Tool.zip", out / "tool.zip");
    return Reply::bytes(200, "middle");
  });
  const Json middle = {{"filename", "x.bin"}, {"download_url", "/dl/link"}, {"sha256", hex_of("middle")}};
  listing(Json::array({upper, middle, asset("tool.zip", "lower bytes")}));
  CliResult r = download();
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(read("Tool.zip"), "upper bytes");
  const Json env = parse_json(r.err);
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"ASSET_NAME_TAKEN"});
  EXPECT_EQ(env["data"]["assets"][2]["written"], false);
  EXPECT_NE(env["data"]["assets"][2]["reason"].get<std::string>().find("does not tell the names apart by case"),
            std::string::npos);
  // Two names that are two files are both written.
  fs::remove_all(out);
  // This half needs a disk that tells case apart. The names are equal when folded, but no tool.zip
  // exists yet, so folding alone must not block the write.
  listing(Json::array({asset("Tool.zip", "upper bytes"), asset("tool.zip", "lower bytes")}));
  CliResult both = download();
  ASSERT_EQ(both.status, 0) << both;
  EXPECT_EQ(read("tool.zip"), "lower bytes");
}

TEST_F(ReleaseDownload, OrphansOfAnInterruptedDownloadAreSwept) {
  fs::create_directories(out);
  const fs::path orphan = out / "tool.zorv-download-Ab12Cd";
  const fs::path fresh = out / "other.zorv-download-Xy34Zw";
  // As old as the orphan, but its middle part says config and not download, so the sweep must
  // leave it alone.
  const fs::path foreign = out / "notes.zorv-config-Qq11Rr";
  for (const fs::path& p : {orphan, fresh, foreign}) write_file(p, "partial");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(orphan, old);
  fs::last_write_time(foreign, old);
  // Dated an hour ahead, so it cannot count as old however slowly the test runs.
  fs::last_write_time(fresh, fs::file_time_type::clock::now() + std::chrono::hours(1));
  write_file(out / "keep.txt", "mine");
  listing(Json::array({asset("tool", "bytes")}));
  ASSERT_EQ(download().status, 0);
  EXPECT_EQ(entries(), (std::vector<std::string>{"keep.txt", "notes.zorv-config-Qq11Rr",
                                                 "other.zorv-download-Xy34Zw", "tool"}));
  EXPECT_EQ(read("keep.txt"), "mine");
}

// A running download's temporary is never swept, however old, while a dead one's and the form
// earlier versions wrote are.
TEST_F(ReleaseDownload, ARunningDownloadsTemporaryIsSparedAndEveryDeadFormSwept) {
  fs::create_directories(out);
  const fs::path live = out / test::live_temp_name("tool", "download", "Live01");
  const fs::path dead = out / test::dead_temp_name("tool", "download", "Dead01");
  const fs::path earlier = out / "tool.download-doHdrl";
  for (const fs::path& p : {live, dead, earlier}) {
    write_file(p, "partial");
    // All three get the same age of two hours, so age cannot be what spares the live one.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
  listing(Json::array({asset("tool", "bytes")}));
  const CliResult r = download();
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(entries(), (std::vector<std::string>{"tool", live.filename().string()}));
  EXPECT_EQ(read(live.filename().string()), "partial");
}

TEST_F(ReleaseDownload, ALinkInTheWayIsReplacedNotFollowed) {
  fs::create_directories(out);
  const fs::path outside = home.path() / "outside.txt";
  write_file(outside, "keep me");
  // Opening out/x for writing would go through the link and overwrite outside.txt. The checks
  // below tell that apart from replacing the link itself.
  fs::create_symlink(outside, out / "x");
  listing(Json::array({asset("x", "new bytes")}));
  ASSERT_EQ(download().status, 0);
  EXPECT_FALSE(fs::is_symlink(out / "x"));
  EXPECT_EQ(read("x"), "new bytes");
  EXPECT_EQ(read_file(outside), "keep me");
}

TEST_F(ReleaseDownload, OtherOriginsAndCutBodiesAreNotKept) {
  FakeWiki other;
  // This second server would answer any path with 200, so a request to it would succeed and be
  // counted. Zero requests shows that a URL on another origin is refused before it is fetched.
  other.fallback(Reply::bytes(200, "evil"));
  listing(Json::array({asset("ok.bin", "ok"), {{"filename", "far.bin"}, {"download_url", other.url("/far.bin")}}}));
  CliResult r = download();
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(other.request_count(), 0u);
  EXPECT_EQ(entries(), std::vector<std::string>{"ok.bin"});

  wiki.route("GET", "/dl/cut", Reply::cut(200, "half", 100));
  // The row lists no digest, and a complete file would be kept with a warning. Only the missing
  // length, 4 bytes of 100, can reject this one.
  listing(Json::array({{{"filename", "cut.bin"}, {"download_url", "/dl/cut"}}}));
  CliResult cut = download();
  EXPECT_EQ(cut.status, 1) << cut;
  EXPECT_NE(parse_json(cut.err)["data"]["assets"][0].value("error", "").find("transfer closed"), std::string::npos)
      << cut;
  // ok.bin remains from the first run; the cut body left neither cut.bin nor a temporary.
  EXPECT_EQ(entries(), std::vector<std::string>{"ok.bin"});
}

}  // namespace
}  // namespace zw::test
