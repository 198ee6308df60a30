// `pkg build` end to end: the plan and its advice, and the local run over a source tarball made
// here, whose vouched digest is checked against an archive rebuilt independently.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/integrity.h"
#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::CliRun;
using test::FakeWiki;
using test::Reply;
using test::Request;
using test::TempHome;
using test::parse_json;
using test::hint_codes;

// A ustar header: the packed output's fixed form, or a source member of any type.
std::string header(const std::string& name, std::uint64_t size, char type = '0', const char* mode = "0000644") {
  // The block starts as zeros, so short fields come out padded and NUL-terminated without extra
  // work. A name longer than 100 bytes is cut.
  std::string h(512, '\0');
  std::memcpy(h.data(), name.data(), std::min<std::size_t>(name.size(), 100));
  std::memcpy(h.data() + 100, mode, 7);
  std::memcpy(h.data() + 108, "0000000", 7);
  std::memcpy(h.data() + 116, "0000000", 7);
  char octal[16];
  // Eleven octal digits fill the size field up to its terminator: a size of 3 becomes 00000000003.
  std::snprintf(octal, sizeof octal, "%011llo", static_cast<unsigned long long>(size));
  std::memcpy(h.data() + 124, octal, 11);
  std::memcpy(h.data() + 136, "00000000000", 11);
  h[156] = type;
  std::memcpy(h.data() + 257, "ustar  ", 7);
  // The tar checksum is taken with its own eight bytes read as spaces, so they are blanked before
  // the sum and overwritten after it. Every other field must be in place by now.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  // Bytes are added as unsigned, since a signed char would subtract for values above 127.
  for (unsigned char c : h) sum += c;
  std::snprintf(octal, sizeof octal, "%07o", sum);
  // Copies seven digits and the NUL that snprintf added, filling all eight bytes.
  std::memcpy(h.data() + 148, octal, 8);
  return h;
}

// One archive entry. Type '0' is a regular file and '5' a folder; tar() writes a folder with size
// 0 and mode 0755, so its content should stay empty.
struct Member {
  std::string name;
  std::string content;
  char type = '0';
};

std::string tar(const std::vector<Member>& members) {
  std::string out;
  for (const Member& m : members) {
    out += m.type == '5' ? header(m.name, 0, '5', "0000755") : header(m.name, m.content.size());
    out += m.content;
    // Pads the content to a full 512-byte block. The 3 bytes of "hi\n" get 509 zeros, while the
    // outer modulo keeps an empty or exactly full member from gaining a whole extra block.
    out.append((512 - m.content.size() % 512) % 512, '\0');
  }
  // Two zero blocks mark the end of a tar archive.
  out.append(1024, '\0');
  return out;
}

// The packed output's gzip framing: fixed header, raw DEFLATE level 6, CRC-32 and length.
std::string fixed_gzip(const std::string& data) {
  z_stream zs{};
  // Negative window bits ask zlib for raw DEFLATE without its own header and trailer, because the
  // gzip framing is added by hand around it. The level and the other settings shape the output
  // bytes, so changing one would change the digest the tests expect.
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The explicit length of 10 is needed because the literal contains NUL bytes, at which a plain C
  // string would end.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  // deflateBound covers the worst case, so a single deflate call with Z_FINISH can complete the
  // stream and return Z_STREAM_END.
  std::string buffer(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
  zs.avail_out = static_cast<uInt>(buffer.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  // avail_out is the unused room left in the buffer, so the difference is the compressed length.
  out.append(buffer.data(), buffer.size() - zs.avail_out);
  deflateEnd(&zs);
  const uLong crc =
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  // Both trailer values go out lowest byte first, as gzip requires. The length is that of the
  // uncompressed data, cut to 32 bits.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((data.size() >> (8 * i)) & 0xFF));
  return out;
}

std::string source_tarball(const std::vector<Member>& members) { return fixed_gzip(tar(members)); }

// A single top folder holding one file. The recipe below changes into that folder, so the two have
// to agree on its name.
const std::vector<Member> kSource = {{"tool-1.0.0/", "", '5'}, {"tool-1.0.0/Makefile", "all:\n", '0'}};
constexpr const char* kPlanPath = "/api/packages/acme/tool/1.0.0/build-plan";
constexpr const char* kSourcePath = "/api/packages/acme/tool/1.0.0/source";
constexpr const char* kVouchPath = "/api/packages/acme/tool/1.0.0/vouch";
// Leaves one output file containing "hi\n", the same content from which the success test rebuilds
// the expected archive.
constexpr const char* kRecipe = "cd tool-1.0.0 && mkdir -p out && echo hi > out/a.txt";

struct BuildE2E : ::testing::Test {
  TempHome home;
  FakeWiki wiki;

  // A run compiles nothing but does start shell steps, so it gets an explicit limit of 30 seconds.
  CliResult run(const std::vector<std::string>& args) const {
    return CliRun(home).wiki(wiki).deadline(std::chrono::seconds(30)).run(args);
  }
  // Builds a complete plan in which only the status and the recipe vary. Tests that need a broken
  // plan remove or replace a key afterwards.
  Json plan(const std::string& status, Json recipe = Json::array({kRecipe})) const {
    Json p = Json::object();
    p["status"] = status;
    p["source"] = Json::object({{"tarball", kSourcePath}});
    p["recipe"] = std::move(recipe);
    p["output"] = "out";
    p["vouch_url"] = kVouchPath;
    return p;
  }
  // Sets the three answers a full run needs: plan, source and vouch. Tests call it again to change
  // them, so a later route has to take over from an earlier one for the same path.
  void serve(const Json& p, const std::string& source = source_tarball(kSource),
             const std::string& vouch_reply = R"({"promoted":true})") {
    wiki.route("GET", kPlanPath, Reply::json(200, p.dump()));
    wiki.route("GET", kSourcePath, Reply::bytes(200, source, "application/gzip"));
    wiki.route("POST", kVouchPath, Reply::json(200, vouch_reply));
  }
  // Finds the build folders by name prefix in the temporary folder, and gives an empty list if
  // that folder does not exist yet. Directory order is unspecified, so an index is meaningful only
  // when there is exactly one.
  std::vector<fs::path> build_folders() const {
    std::vector<fs::path> out;
    if (fs::exists(home.tmp_dir()))
      for (const auto& e : fs::directory_iterator(home.tmp_dir()))
        if (e.path().filename().string().rfind("zorv-wiki-build-", 0) == 0) out.push_back(e.path());
    return out;
  }
};

TEST_F(BuildE2E, PlanAdviceWithoutRun) {
  wiki.route("GET", "/api/packages/acme/tool/manifest", Reply::json(200, R"({"version":"1.0.0"})"));
  // The number 3 is not a runnable step. The advice skips it and joins the rest as "make && make
  // install", while the plan in the output still carries it unchanged.
  Json p = plan("needs_build", Json::array({"make", 3, "make install"}));
  // The digest has 20 characters and the hint shows the first 12, 0123456789ab.
  p["vouched"] = Json::parse(R"({"builder":"bob","sha256":"0123456789abcdef0123","single_vouch":true})");
  serve(p);
  CliResult r = run({"pkg", "build", "acme/tool", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  const Json env = parse_json(r.out);
  EXPECT_EQ(env["data"], p);
  EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"NEEDS_BUILD", "BUILD_PROVENANCE", "BUILD_RUN"}));
  EXPECT_EQ(env["hints"][0]["message"],
            "no prebuilt binary for this platform; acme/tool@1.0.0 declares a build recipe to run from source");
  EXPECT_EQ(env["hints"][0]["action"], "in the unpacked source, run: make && make install");
  EXPECT_EQ(
      env["hints"][1]["message"],
      "a single-vouch build exists (by bob, sha 0123456789ab): promoted on one build, no cross-builder consensus");
  EXPECT_EQ(env["hints"][2]["cmd"], "zorv-wiki pkg build acme/tool --run");
  const auto plans = wiki.requests_to("GET", kPlanPath);
  ASSERT_EQ(plans.size(), 1u);
  // The target equals the bare path, so without --platform no query is added.
  EXPECT_EQ(plans[0].target, kPlanPath);
  EXPECT_EQ(wiki.requests_to("GET", "/api/packages/acme/tool/manifest").size(), 1u);

  // A version given reads no manifest; --platform becomes the query.
  wiki.clear_requests();
  serve(plan("ready"));
  CliResult arm = run({"pkg", "build", "acme/tool@1.0.0", "--platform", "linux-arm64", "--json"});
  ASSERT_EQ(arm.status, 0) << arm;
  ASSERT_EQ(wiki.requests().size(), 1u);
  EXPECT_EQ(wiki.requests()[0].target, std::string(kPlanPath) + "?platform=linux-arm64");
  const Json ready = parse_json(arm.out);
  EXPECT_EQ(hint_codes(ready), std::vector<std::string>{"BUILD_READY"});
  EXPECT_EQ(ready["hints"][0]["message"], "a prebuilt asset already exists for this platform; no build needed");
  EXPECT_EQ(ready["hints"][0]["cmd"], "zorv-wiki pkg install acme/tool");

  serve(plan("no_build"));
  const Json none = parse_json(run({"pkg", "build", "acme/tool@1.0.0", "--json"}).out);
  EXPECT_EQ(hint_codes(none), std::vector<std::string>{"NO_BUILD"});
  EXPECT_EQ(none["hints"][0]["action"],
            "ask the maintainer to add a build recipe or publish a per-platform release asset");

  // Neither entry is a string, so there is no command line to show and the advice points to the
  // `recipe` field instead.
  serve(plan("needs_build", Json::array({1, Json::object()})));
  const Json no_steps = parse_json(run({"pkg", "build", "acme/tool@1.0.0", "--json"}).out);
  EXPECT_EQ(no_steps["hints"][0]["action"],
            "run the steps in `recipe` from the unpacked source, then vouch the artifact");
}

TEST_F(BuildE2E, RunRefusalsBeforeTheDisk) {
  struct Case {
    std::string name;
    Json plan;
    std::string error;
  };
  // Each of these plans lacks one key and is otherwise complete, so the error can only come from
  // that key's own check.
  Json no_source = plan("needs_build");
  no_source.erase("source");
  Json no_vouch = plan("needs_build");
  no_vouch.erase("vouch_url");
  const std::vector<Case> cases = {
      {"no_build", plan("no_build"), "nothing to build: this version has no build recipe for this platform"},
      {"unknown status", plan("weird"), "nothing to build: this version has no build recipe for this platform"},
      {"no steps", plan("needs_build", Json::array({1})), "build plan declares no recipe steps"},
      {"no source", no_source, "build plan is missing source.tarball"},
      {"no vouch_url", no_vouch, "build plan is missing vouch_url"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.plan);
    CliResult r = run({"pkg", "build", "acme/tool@1.0.0", "--run"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r;
    EXPECT_EQ(build_folders().size(), 0u);
  }
  // The requests are not cleared inside the loop, so this shows that none of the five cases
  // fetched the source.
  EXPECT_EQ(wiki.requests_to("GET", kSourcePath).size(), 0u);

  // A version from the registry that cannot name a folder is refused before anything exists.
  wiki.route("GET", "/api/packages/acme/tool/manifest", Reply::json(200, R"({"version":"../x"})"));
  // The slash in "../x" is encoded, which keeps the version one path segment. This route and the
  // fallback both give a buildable plan, so the refusal has to come from the version name and not
  // from a failed lookup.
  wiki.route("GET", "/api/packages/acme/tool/..%2Fx/build-plan", Reply::json(200, plan("needs_build").dump()));
  wiki.fallback(Reply::json(200, plan("needs_build").dump()));
  CliResult unsafe = run({"pkg", "build", "acme/tool", "--run"});
  EXPECT_EQ(unsafe.status, 1) << unsafe;
  EXPECT_NE(unsafe.err.find("unsafe version name '../x' from the registry; nothing was changed"), std::string::npos)
      << unsafe;
  EXPECT_EQ(build_folders().size(), 0u);

  // Ready with --run builds nothing.
  serve(plan("ready"));
  CliResult ready = run({"pkg", "build", "acme/tool@1.0.0", "--run", "--json"});
  ASSERT_EQ(ready.status, 0) << ready;
  EXPECT_EQ(parse_json(ready.out)["hints"][0]["message"],
            "a prebuilt asset already exists for this platform; nothing to build");
  EXPECT_EQ(build_folders().size(), 0u);
}

TEST_F(BuildE2E, RunBuildsPacksAndVouches) {
  // The first step prints to its standard output. With --json that stream must hold the envelope
  // alone, so the text has to be redirected for the parse below to work.
  Json p = plan("needs_build", Json::array({"echo step-output", kRecipe}));
  serve(p);
  CliResult r = run({"pkg", "build", "acme/tool@1.0.0", "--run", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  const Json env = parse_json(r.out);  // the step's echo went to standard error
  EXPECT_NE(r.err.find("step-output\n"), std::string::npos) << r;
  EXPECT_NE(r.err.find("build: fetching source " + std::string(kSourcePath) + "\n"), std::string::npos) << r;
  EXPECT_NE(r.err.find("  $ echo step-output\n"), std::string::npos) << r;

  // The expected archive holds the file under its name relative to the output folder, with mode
  // 0644 and zero owner and time fields. The digest matches only if the program packs the same
  // bytes.
  auto digest = sha256_hex(fixed_gzip(tar({{"a.txt", "hi\n"}})));
  ASSERT_TRUE(digest.has_value());
  // Drops the digest's seven-character prefix, since the vouch body carries the part after it.
  const std::string sha = digest->substr(7);
  // This is the size of the compressed archive, not of the 3-byte file in it.
  const std::size_t bytes = fixed_gzip(tar({{"a.txt", "hi\n"}})).size();
  const auto posts = wiki.requests_to("POST", kVouchPath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body,
            R"({"platform":"linux-x64","sha256":")" + sha + R"(","bytes":)" + std::to_string(bytes) + "}");

  const Json& data = env["data"];
  EXPECT_EQ(data["vouched"].dump(), posts[0].body);
  const fs::path src = data["build_dir"].get<std::string>();
  const auto folders = build_folders();
  // Has to come before the second run below, which may leave a folder of its own.
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(src, folders[0] / "src");
  EXPECT_EQ(folders[0].filename().string().rfind("zorv-wiki-build-", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(src.c_str(), &st), 0);
  // The source folder is open to its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(folders[0] / "source.tgz"));
  // The plan says just "out", yet the reported path goes through tool-1.0.0, the archive's top
  // folder.
  EXPECT_EQ(data["output"], (src / "tool-1.0.0" / "out").string());
  EXPECT_EQ(data["response"], Json::parse(R"({"promoted":true})"));
  EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"UNVERIFIED_CODE", "BUILD_VOUCHED"}));
  EXPECT_EQ(env["hints"][0]["message"],
            "acme/tool@1.0.0: the build recipe and its source ran unverified (a build plan carries no digest or "
            "signature)");
  EXPECT_EQ(env["hints"][1]["message"],
            "your build is the canonical artifact for this version + platform (first vouch, N=1)");

  // The human form warns before the first step.
  CliResult human = run({"pkg", "build", "acme/tool@1.0.0", "--run"});
  ASSERT_EQ(human.status, 0) << human;
  const auto warned = human.err.find("warning [UNVERIFIED_CODE]");
  ASSERT_NE(warned, std::string::npos) << human;
  EXPECT_LT(warned, human.err.find("  $ echo step-output")) << human;
}

TEST_F(BuildE2E, VouchRepliesChooseOneHint) {
  struct Case {
    std::string reply;
    std::vector<std::string> hints;
    std::string message;
  };
  // The second hint follows the reply: not promoted with matches false is a mismatch, not promoted
  // with matches true or absent is a recorded vouch, and a reply without promoted adds no hint,
  // even when matches is false. The promoted case is covered by the test above.
  const std::vector<Case> cases = {
      {R"({"promoted":false,"matches":false})",
       {"UNVERIFIED_CODE", "BUILD_MISMATCH"},
       "your artifact hash differs from the already-promoted build for this version + platform"},
      {R"({"promoted":false,"matches":true})",
       {"UNVERIFIED_CODE", "BUILD_VOUCHED"},
       "vouch recorded; an artifact was already promoted for this version + platform"},
      {R"({"promoted":false})",
       {"UNVERIFIED_CODE", "BUILD_VOUCHED"},
       "vouch recorded; an artifact was already promoted for this version + platform"},
      {R"({"matches":false})", {"UNVERIFIED_CODE"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    serve(plan("needs_build"), source_tarball(kSource), c.reply);
    CliResult r = run({"pkg", "build", "acme/tool@1.0.0", "--run", "--json"});
    ASSERT_EQ(r.status, 0) << r;
    const Json env = parse_json(r.out);
    EXPECT_EQ(hint_codes(env), c.hints);
    // The last case has a single hint, so there is no second message to read.
    if (c.hints.size() > 1) {
      EXPECT_EQ(env["hints"][1]["message"], c.message);
    }
  }
}

TEST_F(BuildE2E, RunFailures) {
  struct StepCase {
    std::string step;
    std::string error;
  };
  // A step that exits by itself reports its own status, here 2. One killed by a signal reports 128
  // plus the signal number, so signal 9 gives 137.
  for (const StepCase& c : {StepCase{"exit 2", "recipe step failed (2): exit 2"},
                            StepCase{"kill -9 $$", "recipe step failed (137): kill -9 $$"}}) {
    SCOPED_TRACE(c.step);
    // The two marker files show how far the recipe got: the first step ran, and the one after the
    // failure must not have.
    serve(plan("needs_build", Json::array({"touch was-here", c.step, "touch never"})));
    CliResult r = run({"pkg", "build", "acme/tool@1.0.0", "--run"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r;
    // The folder stays as the failing step left it.
    const auto folders = build_folders();
    ASSERT_FALSE(folders.empty());
    bool kept = false;
    // Only the folder that holds the first marker decides the result, and it counts as kept only
    // if the last step left no file.
    for (const fs::path& f : folders)
      if (fs::exists(f / "src" / "was-here")) kept = !fs::exists(f / "src" / "never");
    EXPECT_TRUE(kept);
    EXPECT_EQ(wiki.requests_to("POST", kVouchPath).size(), 0u);
    // Clears the folders so that the next case, and the checks further down, see only their own.
    for (const fs::path& f : folders) fs::remove_all(f);
  }

  // Sealed source.
  serve(plan("needs_build"));
  // Replaces the source answer set by serve(), so it has to come after it. A 403 is explained as
  // private source, while the 500 below is reported as a plain HTTP failure.
  wiki.route("GET", kSourcePath, Reply::json(403, R"({"error":"private"})"));
  CliResult sealed = run({"pkg", "build", "acme/tool@1.0.0", "--run"});
  EXPECT_EQ(sealed.status, 1) << sealed;
  EXPECT_NE(sealed.err.find("source is sealed: this package has source_visibility: private"), std::string::npos)
      << sealed;
  wiki.route("GET", kSourcePath, Reply::json(500, R"({"error":"x"})"));
  CliResult broken = run({"pkg", "build", "acme/tool@1.0.0", "--run"});
  EXPECT_NE(broken.err.find(std::string("downloading source ") + kSourcePath + " returned HTTP 500"), std::string::npos)
      << broken;
  for (const fs::path& f : build_folders()) {
    // A failed download must not leave a source archive behind.
    EXPECT_FALSE(fs::exists(f / "source.tgz")) << f;
    fs::remove_all(f);
  }

  // An unsafe source tarball is refused before src gets a byte.
  serve(plan("needs_build"), source_tarball({{"../evil", "x", '0'}}));
  CliResult evil = run({"pkg", "build", "acme/tool@1.0.0", "--run"});
  EXPECT_EQ(evil.status, 1) << evil;
  EXPECT_NE(evil.err.find("../evil"), std::string::npos) << evil;
  for (const fs::path& f : build_folders()) {
    // is_empty throws for a missing path, so src has to exist by the time the tarball is refused,
    // with nothing unpacked into it.
    EXPECT_TRUE(fs::is_empty(f / "src")) << f;
    fs::remove_all(f);
  }
  EXPECT_FALSE(fs::exists(home.tmp_dir() / "evil"));

  // A vouch address on another host is refused before anything is sent.
  Json elsewhere = plan("needs_build");
  // Another loopback address, so its host differs from that of the paths used in the other plans.
  elsewhere["vouch_url"] = "http://127.0.0.2:9/vouch";
  serve(elsewhere);
  wiki.clear_requests();
  CliResult refused = run({"pkg", "build", "acme/tool@1.0.0", "--run"});
  EXPECT_EQ(refused.status, 1) << refused;
  // The plan must be fetched to learn the vouch address, so GET requests may appear here and only
  // a POST is ruled out.
  for (const Request& req : wiki.requests()) EXPECT_NE(req.method, "POST");
}

}  // namespace
}  // namespace zw
