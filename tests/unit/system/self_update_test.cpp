/*
 * Runs the self-update command against an in-process wiki and checks which program is left on disk
 * afterwards. Each run follows the same path: read the release list, fetch the asset list of the
 * newest version, download the chosen asset, compare its digest, then swap it in through two
 * renames. Shell scripts serve as programs, so running the installed path shows which bytes won.
 * Request counts show how far a run got: 0 means it was refused up front, 2 means both listings
 * were read but no download was sent. The last tests call the asset choice and the swap directly.
 */
#include "commands/self_update/self_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "core/integrity.h"
#include "platform/fd.h"
#include "system_test_util.h"

namespace zw {
namespace {

namespace fs = std::filesystem;
using commands::pick_release_asset;
using test::Captured;
using test::FakeWiki;
using test::Reply;
using test::WikiClient;

// Both programs are real scripts that print different words, so a test can execute the file and
// not merely compare its bytes.
constexpr const char* kOldProgram = "#!/bin/sh\necho old program\n";
constexpr const char* kNewProgram = "#!/bin/sh\necho new program\n";

// Dereferences the result without a check, so a failed hash would not surface as a tidy test
// failure.
std::string digest_of(std::string_view bytes) { return *sha256_hex(bytes); }
// The seven characters dropped are the algorithm prefix, as in `sha256-`, which leaves only the
// hex digits.
std::string bare_hex(std::string_view bytes) { return digest_of(bytes).substr(7); }

// Standard error is folded into the output, so a shell complaint such as "Permission denied" shows
// up in the failed comparison. The path sits in single quotes, which copes with spaces but not
// with a quote inside the path.
std::string run_program(const fs::path& exe) {
  std::string out;
  std::FILE* p = ::popen(("'" + exe.string() + "' 2>&1").c_str(), "r");
  if (p == nullptr) return "<popen failed>";
  char buf[256];
  // fread returns 0 at the end of the stream and on an error, and both end the loop. Only the n
  // bytes just read are appended, because the buffer is not terminated.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// directory_iterator gives no fixed order, so the names are sorted before they are compared with a
// literal list. Comparing the whole list also catches side files that a run left behind.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A wiki that publishes `version` with one asset, and a stand-in program in a folder of its own.
struct UpdateSetup {
  FakeWiki wiki;
  test::TempHome dir;
  fs::path exe;
  // Optional because the client is built at the end of the constructor body, once the wiki has its
  // routes.
  std::optional<WikiClient> client;

  // `version` must be the newest entry in `releases`, since the asset route is registered for that
  // version alone. With the defaults, 99.1.0 beats both 1.0.0 and the running 1.8.52, so an update
  // is due.
  explicit UpdateSetup(std::string asset_json, std::string version = "99.1.0",
                       std::string releases = R"({"releases":[{"version":"1.0.0"},{"version":"99.1.0"}]})") {
    wiki.route("GET", "/api/pages/zorv/zorv-wiki-cli/releases", Reply::json(200, std::move(releases)));
    wiki.route("GET", "/api/packages/zorv/zorv-wiki-cli/" + version + "/assets",
               Reply::json(200, R"({"assets":[)" + asset_json + "]}"));
    wiki.route("GET", "/dl/zorv-wiki", Reply::bytes(200, kNewProgram));
    // The program gets its own bin folder, so folder_names sees nothing but the program and the
    // side files of the update.
    exe = dir.write("bin/zorv-wiki", kOldProgram);
    // Sets the mode explicitly, as run_program needs the old program to be executable when an
    // update is refused.
    fs::permissions(exe, fs::perms(0755));
    client.emplace(wiki);
  }
  // Builds what the command would otherwise learn from the running process: where the executable
  // is, its version and whether certificate checks are off.
  commands::SelfUpdateEnvironment environment(bool insecure = false) const {
    commands::SelfUpdateEnvironment e;
    // The lambda captures this copy and not `this`, so the environment stays usable on its own, as
    // when a test replaces one of its members.
    fs::path p = exe;
    e.executable_path = [p] { return Result<fs::path>(p); };
    e.certificate_checks_off = insecure;
    e.current_version = "1.8.52";
    return e;
  }
  Result<int> run(Captured& cap, bool insecure = false) {
    return commands::run_self_update(client->client, cap.printer, environment(insecure));
  }
};

// `extra` is spliced between two commas, so it must hold at least one complete JSON member and no
// comma at either end. Passing a different `download_url` there swaps the address while the digest
// stays valid.
std::string linux_asset(std::string sha, std::string extra = R"("download_url":"/dl/zorv-wiki")") {
  return R"({"platform":"linux","arch":"x64",)" + extra + R"(,"sha256":")" + sha + R"("})";
}

TEST(SelfUpdate, ReplacesTheProgramAndKeepsTheOldCopyAside) {
  UpdateSetup s(linux_asset(digest_of(kNewProgram)));
  // A leftover from an earlier update must not block the first rename. The later check finds the
  // old program under this name, so the stale text was overwritten.
  test::write_file(s.exe.string() + ".old.exe", "stale copy of an earlier update");
  Captured cap(true);
  auto status = s.run(cap);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(*status, 0);
  const Json env = cap.out_json();
  EXPECT_EQ(env["status"], "ok");
  // Comparing the dumped text pins the order of the members as well as their values.
  EXPECT_EQ(env["data"].dump(), R"({"updated":true,"from":"1.8.52","to":"99.1.0","platform":"linux-x64","path":")" +
                                    s.exe.string() + R"("})");
  EXPECT_EQ(env["hints"][0]["code"], "UPDATED");
  EXPECT_EQ(env["hints"][0]["message"], "updated 1.8.52 -> 99.1.0");

  EXPECT_EQ(run_program(s.exe), "new program\n");
  EXPECT_EQ(test::read_file(s.exe.string() + ".old.exe"), kOldProgram);
  // The `.new` side file is gone because it was renamed over the program, not copied.
  EXPECT_EQ(folder_names(s.exe.parent_path()), (std::vector<std::string>{"zorv-wiki", "zorv-wiki.old.exe"}));
  struct stat st {};
  ASSERT_EQ(::stat(s.exe.c_str(), &st), 0);
  // The installed file gets 0755 less the bits of the process umask: with a umask of 0027 that
  // makes 0750. The old program's mode was set directly and does not depend on the umask.
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~platform::current_umask());
  const auto dl = s.wiki.requests_to("GET", "/dl/zorv-wiki");
  ASSERT_EQ(dl.size(), 1u);
  // The address was relative, so the download goes to the wiki itself and carries the client's
  // token.
  EXPECT_EQ(dl[0].header("Authorization"), "Bearer tok-1");
}

// A digest passes with or without its prefix, but the hex must be in lower case. A mismatch is
// found before anything is written next to the program.
TEST(SelfUpdate, DigestFormsThatPassAndFail) {
  struct Case {
    std::string sha;
    bool passes;
  };
  std::string upper = bare_hex(kNewProgram);
  // The cast to unsigned char matters because toupper is undefined for negative values. Digits
  // come back unchanged, so only the letters a to f differ from the passing form.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::vector<Case> cases = {
      {digest_of(kNewProgram), true},
      {bare_hex(kNewProgram), true},
      {upper, false},
      {digest_of("something else"), false},
      {"", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sha);
    // A new setup per case, since a passing case replaces the program that the next one expects to
    // find.
    UpdateSetup s(linux_asset(k.sha));
    Captured cap(true);
    auto status = s.run(cap);
    if (k.passes) {
      ASSERT_TRUE(status) << status.error().text();
      EXPECT_EQ(run_program(s.exe), "new program\n");
      continue;
    }
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "integrity check failed for the downloaded binary: expected " + k.sha + ", got " +
                                         digest_of(kNewProgram));
    // Nothing was written: the old program runs and no side file exists.
    EXPECT_EQ(run_program(s.exe), "old program\n");
    EXPECT_EQ(folder_names(s.exe.parent_path()), std::vector<std::string>{"zorv-wiki"});
    // A failure travels in the returned error alone; printing it is left to the caller.
    EXPECT_EQ(cap.out.text + cap.err.text, "");
  }
}

// An address that is not text, such as the number 7, counts as missing. Both members are checked
// before the download, so an asset that could not be verified costs no transfer.
TEST(SelfUpdate, AnAssetWithoutAddressOrDigestIsRefusedBeforeDownloading) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"platform":"linux","arch":"x64","sha256":"sha256-00"})",
       "the linux-x64 asset of v99.1.0 has no download_url; nothing was downloaded"},
      {R"({"platform":"linux","arch":"x64","download_url":7,"sha256":"sha256-00"})",
       "the linux-x64 asset of v99.1.0 has no download_url; nothing was downloaded"},
      {R"({"platform":"linux","arch":"x64","download_url":"/dl/zorv-wiki"})",
       "the linux-x64 asset of v99.1.0 has no sha256 digest; nothing was downloaded"},
  };
  for (const auto& [asset, message] : cases) {
    SCOPED_TRACE(asset);
    UpdateSetup s(asset);
    Captured cap;
    auto status = s.run(cap);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), message);
    EXPECT_TRUE(s.wiki.requests_to("GET", "/dl/zorv-wiki").empty());
    // The two requests are the release list and the asset list.
    EXPECT_EQ(s.wiki.request_count(), 2u);
    EXPECT_EQ(folder_names(s.exe.parent_path()), std::vector<std::string>{"zorv-wiki"});
  }
}

// The digest comes from the same wiki as the binary, so without certificate checks it would prove
// nothing about who sent them. The command therefore stops before its first request.
TEST(SelfUpdate, RefusedWhileCertificateChecksAreOff) {
  UpdateSetup s(linux_asset(digest_of(kNewProgram)));
  Captured cap;
  auto status = s.run(cap, /*insecure=*/true);
  ASSERT_FALSE(status);
  EXPECT_EQ(
      status.error().text(),
      "self-update needs certificate checks: turn insecure TLS off (unset ZORV_WIKI_INSECURE, or zorv-wiki config "
      "set-insecure false). Nothing was sent.");
  EXPECT_EQ(s.wiki.request_count(), 0u);
}

// The https rule is applied at three points: the wiki's own address, the asset's address and each
// redirect target met here. The fake wiki speaks plain http on this machine and is exempt, which
// is what lets the other tests run.
TEST(SelfUpdate, PlainHttpOffThisMachineIsRefused) {
  {
    // The wiki itself: nothing is sent.
    FakeWiki wiki;
    test::TempHome home;
    std::vector<std::string> warnings;
    // This client points at a host that is not local. The setup below only lends its environment;
    // its own wiki and client take no part.
    auto built = test::build_test_client(test::config_for("http://wiki.example/"),
                                         test::sources_for(test::MapEnv{}, home), &warnings);
    ASSERT_TRUE(built) << built.error().text();
    UpdateSetup s(linux_asset(digest_of(kNewProgram)));
    Captured cap;
    auto status = commands::run_self_update(*built, cap.printer, s.environment());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "self-update needs https: http://wiki.example/ is not. Nothing was installed.");
  }
  {
    // The asset's address.
    UpdateSetup s(linux_asset(digest_of(kNewProgram), R"("download_url":"http://user@cdn.example/dl?sig=1#x")"));
    Captured cap;
    auto status = s.run(cap);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "self-update needs https: http://cdn.example/dl is not. Nothing was installed.");
    EXPECT_EQ(s.wiki.request_count(), 2u);
  }
  {
    // A redirect of the download.
    UpdateSetup s(linux_asset(digest_of(kNewProgram)));
    // Registering the path again overrides the route from the constructor. The first hop is
    // allowed, so the refusal has to come from checking the redirect target.
    s.wiki.route("GET", "/dl/zorv-wiki", Reply::redirect(302, "http://cdn.example/dl/zorv-wiki?sig=2"));
    Captured cap;
    auto status = s.run(cap);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(),
              "self-update needs https: http://cdn.example/dl/zorv-wiki is not. Nothing was installed.");
    EXPECT_EQ(run_program(s.exe), "old program\n");
    EXPECT_EQ(folder_names(s.exe.parent_path()), std::vector<std::string>{"zorv-wiki"});
  }
  {
    // Redirects on this machine are followed.
    UpdateSetup s(linux_asset(digest_of(kNewProgram)));
    // The target is absolute but has the wiki's own base address, so it meets neither the https
    // refusal nor the origin guard.
    s.wiki.route("GET", "/dl/zorv-wiki", Reply::redirect(302, s.wiki.base_url() + "/dl/real"));
    s.wiki.route("GET", "/dl/real", Reply::bytes(200, kNewProgram));
    Captured cap;
    auto status = s.run(cap);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(run_program(s.exe), "new program\n");
  }
}

// The download is first written to `<program>.new`. If that name were opened as it stands, a link
// there would send the new bytes into the file it points to.
TEST(SelfUpdate, ALinkAtTheNewSideFileIsReplacedNotWrittenThrough) {
  UpdateSetup s(linux_asset(digest_of(kNewProgram)));
  const fs::path victim = s.dir.write("victim.txt", "keep me");
  fs::create_symlink(victim, s.exe.string() + ".new");
  Captured cap(true);
  auto status = s.run(cap);
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(test::read_file(victim), "keep me");
  EXPECT_EQ(run_program(s.exe), "new program\n");
  // Had the link itself been renamed into place, the program path would now be a link to the
  // victim file.
  EXPECT_FALSE(fs::is_symlink(s.exe));
  EXPECT_EQ(folder_names(s.exe.parent_path()), (std::vector<std::string>{"zorv-wiki", "zorv-wiki.old.exe"}));
}

// Covers the failures around the download and the lookup of the executable. Where the download
// breaks off, the program must still be the old one.
TEST(SelfUpdate, DownloadAndLocateFailures) {
  {
    UpdateSetup s(linux_asset(digest_of(kNewProgram)));
    s.wiki.route("GET", "/dl/zorv-wiki", Reply::text(500, "boom"));
    Captured cap;
    auto status = s.run(cap);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "download of the new binary returned HTTP 500");
  }
  {
    // An absolute address on another origin is refused by the client's guard.
    UpdateSetup s(linux_asset(digest_of(kNewProgram), R"("download_url":"https://elsewhere.example/dl")"));
    // The address is https, so it gets past the https rule and is stopped later, still without a
    // third request.
    Captured cap;
    EXPECT_FALSE(s.run(cap));
    EXPECT_EQ(s.wiki.request_count(), 2u);
  }
  {
    // A download cut short mid-body leaves the old program and no side file.
    UpdateSetup s(linux_asset(digest_of(kNewProgram)));
    // Promises 4096 bytes but sends 18 and closes, so the client can tell that the body is short.
    s.wiki.route("GET", "/dl/zorv-wiki",
                 Reply::bytes(200, "#!/bin/sh\necho new").with_header("Content-Length", "4096").with_header(
                     "Connection", "close"));
    Captured cap;
    auto status = s.run(cap);
    ASSERT_FALSE(status);
    EXPECT_EQ(run_program(s.exe), "old program\n");
    EXPECT_EQ(folder_names(s.exe.parent_path()), std::vector<std::string>{"zorv-wiki"});
  }
  {
    UpdateSetup s(linux_asset(digest_of(kNewProgram)));
    auto e = s.environment();
    // Only the lookup is replaced. Its own message is kept as the cause behind the command's text.
    e.executable_path = [] { return Result<fs::path>(Error("no /proc")); };
    Captured cap;
    auto status = commands::run_self_update(s.client->client, cap.printer, e);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "could not locate the running binary: no /proc");
  }
}

// Walks the outcomes that end with exit status 0 and an untouched program: no build for this
// platform, already up to date, or not published yet. In the first case 1.10.0 must beat 1.9.5,
// which a comparison as text would get wrong.
TEST(SelfUpdate, NewestReleaseAndTheOutcomesWithoutAnUpdate) {
  struct Case {
    const char* name;
    std::string releases;
    int releases_status;
    std::string assets_version;  // the listing that answers (404 for every other)
    std::string assets;
    const char* status;
    const char* data;
    const char* code;
  };
  // Declared before the table because the cases keep pointers into this string, which must outlive
  // them.
  const std::string unpublished = R"({"page":"zorv/zorv-wiki-cli","platform":"linux-x64"})";
  const std::vector<Case> cases = {
      {"semantic order picks 1.10.0", R"({"releases":[{"version":"1.9.0"},{"version":"1.10.0"},{"version":"1.9.5"}]})",
       200, "1.10.0", R"({"assets":[{"platform":"Linux","arch":"x64"}]})", "unavailable",
       R"({"current":"1.8.52","latest":"1.10.0","platform":"linux-x64"})", "NO_PLATFORM_BUILD"},
      {"a pre-release above the running build", R"({"releases":[{"version":"1.9.0-beta.1"}]})", 200, "1.9.0-beta.1",
       R"({"assets":[]})", "unavailable", R"({"current":"1.8.52","latest":"1.9.0-beta.1","platform":"linux-x64"})",
       "NO_PLATFORM_BUILD"},
      {"running build newer", R"({"releases":[{"version":"1.8.0"},{"version":7}]})", 200, "", "", "ok",
       R"({"current":"1.8.52","latest":"1.8.0","up_to_date":true})", "UP_TO_DATE"},
      {"equal version", R"({"releases":[{"version":"1.8.52"}]})", 200, "", "", "ok",
       R"({"current":"1.8.52","latest":"1.8.52","up_to_date":true})", "UP_TO_DATE"},
      {"releases route missing", "{}", 404, "", "", "unavailable", unpublished.c_str(), "NOT_PUBLISHED_YET"},
      {"no text version", R"({"releases":[{"version":null},{}]})", 200, "", "", "unavailable", unpublished.c_str(),
       "NOT_PUBLISHED_YET"},
      {"releases not a list", R"({"releases":{"version":"9.0.0"}})", 200, "", "", "unavailable", unpublished.c_str(),
       "NOT_PUBLISHED_YET"},
      {"asset listing fails", R"({"releases":[{"version":"2.0.0+build.1"}]})", 200, "2.0.0%2Bbuild.1-never", "",
       "unavailable", unpublished.c_str(), "NOT_PUBLISHED_YET"},
  };
  // The "-never" case registers its listing under a path that is not asked for, so the real asset
  // request gets a 404. "Linux" in the first case does not match "linux", hence no build.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeWiki wiki;
    wiki.route("GET", "/api/pages/zorv/zorv-wiki-cli/releases", Reply::json(k.releases_status, k.releases));
    if (!k.assets_version.empty())
      wiki.route("GET", "/api/packages/zorv/zorv-wiki-cli/" + k.assets_version + "/assets", Reply::json(200, k.assets));
    test::TempHome dir;
    const fs::path exe = dir.write("zorv-wiki", kOldProgram);
    WikiClient c(wiki);
    commands::SelfUpdateEnvironment e;
    e.executable_path = [exe] { return Result<fs::path>(exe); };
    e.current_version = "1.8.52";
    Captured cap(true);
    auto status = commands::run_self_update(c.client, cap.printer, e);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(*status, 0);
    const Json env = cap.out_json();
    EXPECT_EQ(env["status"], k.status);
    EXPECT_EQ(env["data"].dump(), k.data);
    ASSERT_EQ(test::hint_codes(env), std::vector<std::string>{k.code});
    EXPECT_EQ(test::read_file(exe), kOldProgram);
  }
}

TEST(SelfUpdate, HintTextsAndTheEncodedVersionPath) {
  FakeWiki wiki;
  wiki.route("GET", "/api/pages/zorv/zorv-wiki-cli/releases",
             Reply::json(200, R"({"releases":[{"version":"2.0.0+b.1"}]})"));
  // The fallback answers whatever path the command asks for, so a wrongly encoded version shows up
  // in the recorded target and not as a 404.
  wiki.fallback(Reply::json(200, R"({"assets":[{"platform":"windows","arch":"x64"}]})"));
  WikiClient c(wiki);
  commands::SelfUpdateEnvironment e;
  e.executable_path = [] { return Result<fs::path>(fs::path("/nonexistent/zorv-wiki")); };
  Captured cap(true);
  ASSERT_EQ(*commands::run_self_update(c.client, cap.printer, e), 0);
  const auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The plus sign is sent as %2B in the path, while the message and the suggested command keep the
  // version as published.
  EXPECT_EQ(reqs[1].target, "/api/packages/zorv/zorv-wiki-cli/2.0.0%2Bb.1/assets");
  const Json hint = cap.out_json()["hints"][0];
  EXPECT_EQ(hint["message"], "v2.0.0+b.1 has no prebuilt binary for linux-x64 (linux/x64) yet");
  EXPECT_EQ(hint["action"], "build from source and contribute the binary back with `zorv-wiki release upload`");
  EXPECT_EQ(hint["cmd"],
            "zorv-wiki release upload zorv/zorv-wiki-cli 2.0.0+b.1 ./zorv-wiki --platform linux --arch x64");
}

TEST(SelfUpdate, AVersionFromTheReplyIsQuotedInTheSuggestedCommand) {
  FakeWiki wiki;
  // The raw string needs the delimiter j because the version ends in `)"`, which would close a
  // plain raw string early.
  wiki.route("GET", "/api/pages/zorv/zorv-wiki-cli/releases",
             Reply::json(200, R"j({"releases":[{"version":"9.0 $(x)"}]})j"));
  wiki.fallback(Reply::json(200, R"({"assets":[]})"));
  WikiClient c(wiki);
  commands::SelfUpdateEnvironment e;
  Captured cap(true);
  ASSERT_EQ(*commands::run_self_update(c.client, cap.printer, e), 0);
  // Space, dollar sign and both parentheses are percent-encoded, so the version stays a single
  // path segment.
  EXPECT_EQ(wiki.requests().at(1).target, "/api/packages/zorv/zorv-wiki-cli/9.0%20%24%28x%29/assets");
  // The suggested command is meant to be pasted into a shell. Single quotes keep `$(x)` from being
  // run there and keep the space from splitting the argument.
  EXPECT_EQ(cap.out_json()["hints"][0]["cmd"],
            "zorv-wiki release upload zorv/zorv-wiki-cli '9.0 $(x)' ./zorv-wiki --platform linux --arch x64");
}

// A 500 differs from the 404 that means "not published yet": the call still returns a value, but
// it is 1, and the report goes to the error stream.
TEST(SelfUpdate, ReleasesErrorStatusIsAnErrorEnvelope) {
  FakeWiki wiki;
  wiki.route("GET", "/api/pages/zorv/zorv-wiki-cli/releases", Reply::json(500, R"({"error":"x"})"));
  WikiClient c(wiki);
  commands::SelfUpdateEnvironment e;
  Captured cap(true);
  EXPECT_EQ(*commands::run_self_update(c.client, cap.printer, e), 1);
  EXPECT_EQ(cap.err_json()["data"]["http_status"], 500);
}

// An exact platform outranks a generic one, and an exact arch outranks `any`, `universal` or none.
// In the first case index 2 wins: arm64 is ruled out, and linux with `universal` beats platform
// `any`. Matching is case sensitive, and a value that is not an array yields nothing.
TEST(SelfUpdate, AssetChoice) {
  struct Case {
    const char* assets;
    int chosen;  // index, -1 for none
  };
  const std::vector<Case> cases = {
      {R"([{"platform":"linux","arch":"arm64"},{"platform":"any"},{"platform":"linux","arch":"universal"}])", 2},
      {R"([{"platform":"any"},{"platform":"linux"}])", 1},
      {R"([{"platform":"linux","arch":"any"},{"platform":"linux","arch":"x64"}])", 1},
      {R"([{"arch":"x64"}])", 0},
      {R"([{"platform":"linux","arch":"X64"},{"platform":"Linux","arch":"x64"}])", -1},
      {R"([{"platform":"windows","arch":"x64"}])", -1},
      {R"([])", -1},
      {R"({"platform":"linux"})", -1},
  };
  for (const Case& k : cases) {
    const Json assets = Json::parse(k.assets);
    const Json* got = pick_release_asset(assets, "linux", "x64");
    if (k.chosen < 0) {
      EXPECT_EQ(got, nullptr) << k.assets;
    } else {
      // Compares addresses, not contents: the result points into the array passed in, so that
      // array must outlive it.
      EXPECT_EQ(got, &assets[static_cast<std::size_t>(k.chosen)]) << k.assets;
    }
  }
}

// The swap moves the program to `.old.exe`, then the download to the program's path. A failure of
// the second step must undo the first, or no program would be left at that path.
TEST(SelfUpdate, SwapFailureRollsBack) {
  test::TempHome dir;
  const fs::path exe = dir.write("zorv-wiki", kOldProgram);
  // The download is missing, so the second rename fails and the old program goes back.
  auto r = commands::replace_running_binary(dir.path() / "zorv-wiki.new", exe);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "replacing " + exe.string());
  EXPECT_EQ(test::read_file(exe), kOldProgram);
  EXPECT_FALSE(fs::exists(exe.string() + ".old.exe"));
  // The executable itself missing: the first rename fails and nothing changes.
  auto gone = commands::replace_running_binary(exe, dir.path() / "missing");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().outermost(), "keeping the running " + (dir.path() / "missing").string() + " aside");
  EXPECT_EQ(test::read_file(exe), kOldProgram);
}

}  // namespace
}  // namespace zw
