// `release upload` against a fake registry that serves the single upload and the chunked upload
// session, reassembling the chunks and checking them against the size and digest of the init.
#include <gtest/gtest.h>
#include <fmt/core.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/integrity.h"
#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/multipart_reader.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

// 8 × 1024 × 1024 bytes. It is both the size at which a file leaves the single upload for a chunk
// session and the size of a full chunk: 8388607 bytes go in one form, 8388608 make one chunk, and
// 8388609 make two.
constexpr std::uint64_t kMiB8 = 8388608;
// The handler in SetUp maps the path of any version onto this prefix, and sent() cuts its length
// off each target, so sent() only reads well for runs against version 1.0.0.
const std::string kAssets = "/api/packages/acme/tool/1.0.0/assets";

// The registry's side: sessions keyed by id, their chunks, and what completed.
struct Registry {
  // Opened by upload-init and kept for the whole test: neither a completion nor a DELETE removes
  // it.
  struct Session {
    Json init;
    // Keyed by chunk number, so walking the map gives the bytes in file order whatever order the
    // PUTs came in. A chunk sent twice replaces its earlier copy.
    std::map<std::uint64_t, std::string> chunks;
  };
  // Guards the sessions and ids, and also the fixture's inits and completes counters and the nth_
  // maps in the handler. It is not recursive, so complete() must be called without holding it.
  std::mutex mu;
  std::map<std::string, Session> sessions;
  // Ids run on across the uploads of one test: u1, u2, u3. An init answered by init_reply or
  // nth_init takes no number, which the expected paths in the tests rely on.
  int next_id = 1;
  std::vector<std::string> completed;  // the file names, in order
  std::vector<std::string> problems;   // what the reassembly found wrong
  // Stored tags: as requested unless set.
  std::optional<std::string> store_platform, store_arch;

  // An override in store_platform or store_arch wins over the requested tag. When neither is set
  // the key is left out of the row, so "no tag" and an empty tag stay distinct.
  Json stored_row(const std::string& name, const std::optional<std::string>& platform,
                  const std::optional<std::string>& arch) {
    Json row = {{"filename", name}};
    if (auto p = store_platform ? store_platform : platform) row["platform"] = *p;
    if (auto a = store_arch ? store_arch : arch) row["arch"] = *a;
    return row;
  }

  // Joins the chunks and compares them with what the init announced. A mismatch is only noted in
  // problems and the reply is still 200, so a test that cares has to check problems itself.
  Reply complete(const std::string& id) {
    std::lock_guard lock(mu);
    auto it = sessions.find(id);
    if (it == sessions.end()) return Reply::json(404, R"({"code":"ENOENT"})");
    const Json& init = it->second.init;
    std::string whole;
    for (const auto& [n, bytes] : it->second.chunks) whole += bytes;
    if (whole.size() != init["size"].get<std::uint64_t>()) problems.push_back("size of " + init["filename"].dump());
    if (it->second.chunks.size() != init["chunk_count"].get<std::uint64_t>()) problems.push_back("chunk count");
    // The local digest carries a "sha256-" prefix while the init sends bare hex digits, so the
    // prefix is added before comparing.
    if (*sha256_hex(whole) != "sha256-" + init["sha256"].get<std::string>()) problems.push_back("digest");
    completed.push_back(init["filename"].get<std::string>());
    // Gives nullopt for a key the init did not carry, so an untagged upload is not stored with a
    // made-up tag.
    auto text = [&](const char* k) -> std::optional<std::string> {
      return init.contains(k) ? std::optional<std::string>(init[k].get<std::string>()) : std::nullopt;
    };
    Json reply = {{"ok", true},
                  {"assets", Json::array({stored_row(init["filename"], text("platform"), text("arch"))})},
                  {"owner", "acme"},
                  {"slug", "tool"},
                  {"version", "1.0.0"}};
    return Reply::json(200, reply.dump());
  }
};

// GoogleTest builds a new fixture for each test, so ids, counters and canned replies start afresh
// there, but they persist across several upload() calls within one test.
class ReleaseUpload : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;
  std::filesystem::path work = home.path() / "work";
  std::shared_ptr<Registry> reg = std::make_shared<Registry>();
  // Replaces a step's reply when set.
  std::optional<Reply> single_reply, init_reply, chunk_reply, complete_reply;
  // The n-th init or complete of a run (from 1) answered so instead.
  std::map<int, Reply> nth_init, nth_complete;
  // Raised before the lookup, so the first request is number 1. They count only requests not
  // already answered by init_reply or complete_reply, and they keep counting across runs until a
  // test sets them back to 0.
  int inits = 0, completes = 0;

  void SetUp() override {
    std::filesystem::create_directories(work);
    // The canned replies are looked up at each request, not when the handler is installed, so a
    // test can set or reset them between two uploads.
    wiki.fallback([this](const Request& r) -> Reply {
      // Any version of acme/tool: the path after ".../assets" decides.
      const std::size_t at = r.path.find("/assets");
      if (!r.path.starts_with("/api/packages/acme/tool/") || at == std::string::npos)
        return Reply::json(404, R"({"error":"fake: no route"})");
      // 7 is the length of "/assets". For version 2.0.0, ".../2.0.0/assets/upload-init" becomes
      // kAssets + "/upload-init", so the comparisons below need only one version.
      const std::string p = kAssets + r.path.substr(at + 7);
      if (r.method == "POST" && p == kAssets) {
        if (single_reply) return *single_reply;
        auto parts = parse_multipart(r.header("Content-Type"), r.body);
        if (!parts) return Reply::json(400, R"({"error":"bad form"})");
        std::optional<std::string> platform, arch;
        Json assets = Json::array();
        // A files part is stored with the tags read so far, so the form has to carry platform and
        // arch ahead of the files; a tag placed after a file would not reach its row.
        for (const auto& part : *parts) {
          if (part.name == "platform") platform = part.data;
          if (part.name == "arch") arch = part.data;
          if (part.name == "files") assets.push_back(reg->stored_row(part.filename.value_or("?"), platform, arch));
        }
        return Reply::json(201, Json{{"ok", true}, {"assets", assets}}.dump());
      }
      if (r.method == "POST" && p == kAssets + "/upload-init") {
        if (init_reply) return *init_reply;
        std::lock_guard lock(reg->mu);
        // The counter moves on even when no entry matches. A match answers before a session is
        // made, so that init leaves no id behind.
        if (auto it = nth_init.find(++inits); it != nth_init.end()) return it->second;
        const std::string id = "u" + std::to_string(reg->next_id++);
        reg->sessions[id].init = *json::parse(r.body);
        return Reply::json(200, Json{{"upload_id", id}}.dump());
      }
      const std::string session_prefix = kAssets + "/upload/";
      if (p.starts_with(session_prefix)) {
        std::string rest = p.substr(session_prefix.size());
        // "u1/0" splits into id "u1" and tail "0", "u1/complete" into "u1" and "complete". A bare
        // "u1", as an abort sends it, gives the whole text as id and an empty tail.
        const std::string id = rest.substr(0, rest.find('/'));
        const std::string tail = rest.find('/') == std::string::npos ? "" : rest.substr(rest.find('/') + 1);
        if (r.method == "PUT") {
          // A canned chunk answer returns before the bytes are kept, so a refused chunk never
          // shows up in the session.
          if (chunk_reply) return *chunk_reply;
          std::lock_guard lock(reg->mu);
          reg->sessions[id].chunks[std::stoull(tail)] = r.body;
          return Reply::json(200, R"({"ok":true})");
        }
        if (r.method == "POST" && tail == "complete") {
          if (complete_reply) return *complete_reply;
          {
            // The lock lives only in this inner block. reg->complete() takes the same mutex
            // itself, and holding it here across that call would deadlock.
            std::lock_guard lock(reg->mu);
            if (auto it = nth_complete.find(++completes); it != nth_complete.end()) return it->second;
          }
          return reg->complete(id);
        }
        // Only acknowledges the abort and changes no state; tests see aborts by looking for the
        // DELETE among the recorded requests.
        if (r.method == "DELETE" && tail.empty()) return Reply::json(200, R"({"aborted":true})");
      }
      return Reply::json(404, R"({"error":"fake: no route"})");
    });
  }

  // Writes a file of the given size under work and returns the name as given. Runs use work as
  // their current directory, so messages and commands contain just that name.
  std::string file(const std::string& name, std::uint64_t size) const {
    std::string bytes(size, '\0');
    // The i / 7 term keeps the pattern from repeating every 256 bytes or at the chunk size: byte 0
    // is 0, while bytes 256 and 8388608 are both 36. Chunks joined in the wrong order therefore
    // change the digest.
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    // The stream is a temporary, destroyed at the end of the statement, so the bytes are flushed
    // and the file closed before the program under test opens it.
    std::ofstream(work / name, std::ios::binary) << bytes;
    return name;
  }
  // Runs the command for acme/tool 1.0.0 with a token and JSON output. A test that needs another
  // version or no token builds its own CliRun.
  CliResult upload(std::vector<std::string> words) const {
    words.insert(words.begin(), {"release", "upload", "acme/tool", "1.0.0"});
    return CliRun(home).wiki(wiki).env("ZORV_WIKI_TOKEN", "tok").env("ZORV_WIKI_JSON", "1").cwd(work)
        .deadline(std::chrono::seconds(60)).run(words);
  }
  // The envelope; progress and skip lines come before it on standard error.
  static Json parsed(const std::string& text) {
    // Looks for a brace at the very start or at the start of a line, so a brace inside a progress
    // line is not taken for the envelope. The newline kept in front is whitespace to the JSON
    // parser.
    const std::size_t at = text.starts_with('{') ? 0 : text.find("\n{");
    auto j = json::parse(at == std::string::npos ? text : text.substr(at));
    return j ? *j : Json("<not JSON: " + text + ">");
  }
  // Returns the first hint with that code, or null. The pointer leads into the envelope passed in,
  // so that envelope must be a variable that outlives it, not a temporary.
  static const Json* hint(const Json& envelope, std::string_view code) {
    if (const Json* hs = json::find(envelope, "hints"))
      for (const Json& h : *hs)
        if (h.value("code", "") == code) return &h;
    return nullptr;
  }
  // Lists requests as method and remaining path. The single upload goes to kAssets itself, so it
  // reads "POST " with nothing after the space.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : wiki.requests()) out.push_back(r.method + " " + r.target.substr(kAssets.size()));
    return out;
  }
};

TEST_F(ReleaseUpload, TheThresholdDecidesTheRoad) {
  CliResult under = upload({file("under.bin", kMiB8 - 1), "--platform", "linux", "--arch", "x64"});
  ASSERT_EQ(under.status, 0) << under;
  EXPECT_EQ(sent(), std::vector<std::string>{"POST "});
  auto parts = parse_multipart(wiki.requests()[0].header("Content-Type"), wiki.requests()[0].body);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 3u);
  // The tags come before the file, in the order the fake's form reader depends on.
  EXPECT_EQ((*parts)[0], (FormPart{"platform", std::nullopt, std::nullopt, "linux", {}}));
  EXPECT_EQ((*parts)[1], (FormPart{"arch", std::nullopt, std::nullopt, "x64", {}}));
  EXPECT_EQ((*parts)[2].filename, "under.bin");
  EXPECT_EQ((*parts)[2].content_type, std::nullopt);
  EXPECT_EQ((*parts)[2].data.size(), kMiB8 - 1);

  // Without this, sent() and requests()[0] would still show the previous run.
  wiki.clear_requests();
  // A combined value is split: linux-x64 must arrive as platform linux and arch x64, just as if
  // both flags had been given.
  CliResult exact = upload({file("exact.bin", kMiB8), "--platform", "linux-x64"});
  ASSERT_EQ(exact.status, 0) << exact;
  EXPECT_EQ(sent(), (std::vector<std::string>{"POST /upload-init", "PUT /upload/u1/0", "POST /upload/u1/complete"}));
  Json env = parsed(exact.out);
  EXPECT_EQ(env["data"], (Json{{"ok", true},
                               {"assets", Json::array({{{"filename", "exact.bin"}, {"platform", "linux"}, {"arch", "x64"}}})},
                               {"owner", "acme"},
                               {"slug", "tool"},
                               {"version", "1.0.0"}}));
  const Json init = parsed(wiki.requests()[0].body);
  // The expected digest is copied from the init itself, so this line only fixes the other fields.
  // The digest is covered by its length below and by the registry's check of the joined chunks.
  EXPECT_EQ(init.dump(), Json({{"filename", "exact.bin"},
                               {"size", kMiB8},
                               {"chunk_count", 1},
                               {"sha256", init["sha256"]},
                               {"platform", "linux"},
                               {"arch", "x64"}})
                             .dump());
  EXPECT_EQ(init["sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"CHUNKED_UPLOAD", "RELEASE_ASSET_MODEL"}));
  EXPECT_EQ((*hint(env, "CHUNKED_UPLOAD"))["message"],
            "exact.bin (8.0 MiB) was sent as 1 chunk(s) of up to 8 MiB through the registry's chunked upload (short "
            "requests a slow line survives), reassembled and sha256-verified server-side");
  EXPECT_NE(exact.err.find("exact.bin: 8.0 MiB -> chunked upload, 1 chunk(s) of up to 8 MiB\n  chunk 1/1 (8.0 MiB) ok\n"),
            std::string::npos)
      << exact.err;

  wiki.clear_requests();
  ASSERT_EQ(upload({file("over.bin", kMiB8 + 1), "--arch", "arm64"}).status, 0);
  // 8388609 bytes are cut into 8388608 and 1. Chunk numbers in paths start at 0, while the
  // progress lines count from 1.
  EXPECT_EQ(sent(), (std::vector<std::string>{"POST /upload-init", "PUT /upload/u2/0", "PUT /upload/u2/1",
                                              "POST /upload/u2/complete"}));
  EXPECT_EQ(wiki.requests()[2].body.size(), 1u);

  // An empty file is one session of no chunks.
  wiki.clear_requests();
  single_reply = Reply::json(413, R"({"error":"too big"})");
  // At 0 bytes the file is under the threshold and is first tried as a single upload; the 413 is
  // what pushes it into a session.
  CliResult empty = upload({file("empty.bin", 0)});
  ASSERT_EQ(empty.status, 0) << empty;
  EXPECT_EQ(sent(), (std::vector<std::string>{"POST ", "POST /upload-init", "POST /upload/u3/complete"}));
  // Covers all three sessions of this test. The streamed front() is evaluated only when the
  // expectation fails, so it is not called on an empty vector.
  EXPECT_TRUE(reg->problems.empty()) << reg->problems.front();
}

TEST_F(ReleaseUpload, FallsBackToChunksOnSizeAndGatewayAnswers) {
  // Two files below the threshold and one above, passed as a, big, b, so that grouping by size can
  // be told from plain argument order.
  const std::string a = file("a.txt", 10), b = file("b.txt", 20), big = file("big.bin", kMiB8 + 5);
  single_reply = Reply::json(413, R"({"error":"too big"})");
  CliResult r = upload({a, big, b, "--platform", "windows", "--arch", "x64"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.err.find("the single upload of 2 file(s) failed (HTTP 413); sending them in chunks instead\n"),
            std::string::npos)
      << r.err;
  // The small files come first although big stood between them: they were tried together in one
  // form, and their sessions precede that of the large file.
  EXPECT_EQ(reg->completed, (std::vector<std::string>{"a.txt", "b.txt", "big.bin"}));
  Json env = parsed(r.out);
  // One fallback hint for the run, then one chunk hint for each of the three assets.
  EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"UPLOAD_FELL_BACK_TO_CHUNKS", "CHUNKED_UPLOAD", "CHUNKED_UPLOAD",
                                                  "CHUNKED_UPLOAD", "RELEASE_ASSET_MODEL"}));
  EXPECT_EQ(env["data"]["assets"].size(), 3u);
  EXPECT_NE((*hint(env, "RELEASE_ASSET_MODEL"))["message"].get<std::string>().find("tagged 'windows'"),
            std::string::npos);
  EXPECT_TRUE(reg->problems.empty());

  // A refusal that is not about size or a gateway ends the run without any session.
  wiki.clear_requests();
  single_reply = Reply::json(500, R"({"error":"boom"})");
  CliResult failed = upload({a, big});
  EXPECT_EQ(failed.status, 1) << failed;
  EXPECT_EQ(parsed(failed.err)["status"], "error");
  // The form with a.txt goes before any session is opened, so its 500 also keeps big.bin from
  // being sent.
  EXPECT_EQ(sent(), std::vector<std::string>{"POST "});

  // A connection dropped without an answer falls back too.
  wiki.clear_requests();
  single_reply = Reply::hang_up();
  CliResult dropped = upload({a});
  ASSERT_EQ(dropped.status, 0) << dropped;
  // The check stops at the opening bracket because there is no HTTP status here, and the wording
  // of a connection error is not fixed.
  EXPECT_NE(dropped.err.find("the single upload of 1 file(s) failed ("), std::string::npos) << dropped.err;
  EXPECT_EQ(hint_codes(parsed(dropped.out)).front(), "UPLOAD_FELL_BACK_TO_CHUNKS");
}

TEST_F(ReleaseUpload, RefusalsSendNothing) {
  const std::string a = file("a.txt", 3);
  std::filesystem::create_directories(work / "dir");
  const struct {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{a, "--platform", "linux-x64", "--arch", "arm64"},
       "conflicting arch: --platform says 'x64' but --arch says 'arm64' -- pass one or make them agree"},
      {{a, "--platform", "beos"}, "invalid platform 'beos': use any | windows | macos | linux"},
      // A path that is not a file, or whose name another path already gives, is refused before
      // anything is sent, naming each: reporting the others as the release's assets would be false.
      {{a, "dir", "missing.bin"}, "refused before sending anything: dir (not a file), missing.bin (not a file)"},
      {{a, "dir/a.txt"}, "refused before sending anything: dir/a.txt (stored as a.txt, as a.txt is)"},
      {{a, "dir/"}, "refused before sending anything: dir/ (not a file)"},
  };
  // Makes dir/a.txt a real file before the loop runs, so that case is refused for its clashing
  // name and not for a missing path.
  file("dir/a.txt", 4);
  for (const auto& c : cases) {
    CliResult r = upload(c.words);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(parsed(r.err)["data"]["error"], c.error) << r;
  }
  // One count over all the cases: not one of them reached the wiki.
  EXPECT_EQ(wiki.request_count(), 0u);
  // The counterpart of the first case: --arch next to a combined platform is accepted when the two
  // agree.
  ASSERT_EQ(upload({a, "--platform", "linux-x64", "--arch", "x64"}).status, 0);
}

TEST_F(ReleaseUpload, StoredTagsAreCheckedAgainstTheAskedOnes) {
  const std::string a = file("a.sh", 3), b = file("b.bin", 4);
  // Stands for a registry that stores 'any' when no arch was sent; the rows still have no
  // platform.
  reg->store_arch = "any";
  CliResult unset = upload({a, b});
  ASSERT_EQ(unset.status, 0) << unset;
  Json env = parsed(unset.out);
  EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"RELEASE_ASSET_MODEL", "ARCH_UNSET"}));
  EXPECT_NE((*hint(env, "RELEASE_ASSET_MODEL"))["message"].get<std::string>().find("tagged 'any'"), std::string::npos);
  EXPECT_EQ((*hint(env, "ARCH_UNSET"))["message"],
            "stored with arch 'any': a.sh, b.bin -- no --arch was given and the filename carried no arch, so the "
            "asset makes no arch claim");

  // The server's own arch hint stands in for the local one.
  single_reply = Reply::json(
      201, R"({"ok":true,"assets":[{"filename":"a.sh","arch":"any"}],"hints":[{"level":"info","code":"ARCH_GUESSED","message":"m"}]})");
  Json served = parsed(upload({a}).out);
  // The stored arch is 'any' again, yet ARCH_UNSET is absent because the reply brought its own
  // ARCH_GUESSED.
  EXPECT_EQ(hint_codes(served), (std::vector<std::string>{"RELEASE_ASSET_MODEL", "ARCH_GUESSED"}));

  // Hands the answer back to the handler, so that the two store_ overrides take effect.
  single_reply.reset();
  reg->store_platform = "linux";
  reg->store_arch = "x64";
  // Built by hand because upload() fixes the version. The space in this one tests both quoting for
  // the shell and escaping in the URL.
  CliResult r = CliRun(home).wiki(wiki).env("ZORV_WIKI_JSON", "1").cwd(work)
                    .run({"release", "upload", "acme/tool", "1.0.0-RC 1", a, "--platform", "Windows"});
  ASSERT_EQ(r.status, 0) << r;
  const Json tagged = parsed(r.out);
  const Json* mismatch = hint(tagged, "ASSET_TAG_NOT_APPLIED");
  ASSERT_NE(mismatch, nullptr) << r.out;
  // "Windows" is reported in lower case, and the arch that was not asked for shows as (unset)
  // beside the stored x64.
  EXPECT_EQ((*mismatch)["message"], "asked for windows/(unset) but the registry stored: a.sh (stored linux/x64)");
  EXPECT_EQ((*mismatch)["cmd"], "zorv-wiki release platform acme/tool '1.0.0-RC 1' <platform> --from any");
  EXPECT_EQ(wiki.requests().back().target, "/api/packages/acme/tool/1.0.0-RC%201/assets");
}

// The session id comes from the wiki's reply: one that names no resource ("", ".", "..") is not
// put into the chunk, completion or abort paths.
TEST_F(ReleaseUpload, ASessionIdThatNamesNoResourceIsNotFollowed) {
  // Exactly at the threshold, so the run goes straight to upload-init with no single upload before
  // it.
  const std::string big = file("big.bin", kMiB8);
  for (const std::string id : {"", ".", ".."}) {
    wiki.clear_requests();
    init_reply = Reply::json(200, Json{{"upload_id", id}}.dump());
    CliResult r = upload({big});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(parsed(r.err)["data"]["error"], "refused: '" + id + "' cannot stand as a path segment. Nothing was sent.") << r;
    // No chunk, no complete and no DELETE either. In a URL path, ".." removes the segment before
    // it, so an abort built from such an id would address something other than a session.
    EXPECT_EQ(sent(), std::vector<std::string>{"POST /upload-init"}) << id;
  }
}

TEST_F(ReleaseUpload, ANameIsItsTextAfterTheLastSlashOrBackslash) {
  // Where a backslash is an ordinary character in file names, this is one file in work, not a file
  // in a directory a. It is opened under its full name but sent as b.bin.
  file("a\\b.bin", 3);
  CliResult r = upload({"a\\b.bin"});
  ASSERT_EQ(r.status, 0) << r;
  ASSERT_EQ(wiki.requests().size(), 1u);
  auto parts = parse_multipart(wiki.requests()[0].header("Content-Type"), wiki.requests()[0].body);
  ASSERT_TRUE(parts);
  std::vector<std::string> names;
  for (const auto& part : *parts)
    if (part.name == "files") names.push_back(part.filename.value_or("?"));
  EXPECT_EQ(names, std::vector<std::string>{"b.bin"});
}

TEST_F(ReleaseUpload, SessionFailures) {
  const std::string big = file("big.bin", kMiB8);
  // A 404 without a code is read as a registry that has no chunked route, which earns the special
  // hint. The next case gives a 404 with a code, which is an answer about the package and must not
  // get it.
  init_reply = Reply::json(404, R"({"error":"no route"})");
  CliResult unavailable = upload({big});
  EXPECT_EQ(unavailable.status, 1) << unavailable;
  Json env = parsed(unavailable.err);
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"CHUNKED_UPLOAD_UNAVAILABLE"});
  EXPECT_EQ(env["data"], (Json{{"http_status", 404}, {"response", {{"error", "no route"}}}, {"filename", "big.bin"},
                               {"size", kMiB8}}));

  init_reply = Reply::json(404, R"({"code":"NO_PACKAGE","error":"no such package"})");
  CliResult coded = upload({big});
  EXPECT_EQ(coded.status, 1) << coded;
  EXPECT_EQ(parsed(coded.err)["status"], "error");
  EXPECT_TRUE(hint_codes(parsed(coded.err)).empty() || hint_codes(parsed(coded.err))[0] != "CHUNKED_UPLOAD_UNAVAILABLE");

  wiki.clear_requests();
  // The id must be a string. A number is refused, and with no usable id there is nothing to abort.
  init_reply = Reply::json(200, R"({"upload_id":7})");
  CliResult numeric = upload({big});
  EXPECT_EQ(numeric.status, 1) << numeric;
  EXPECT_EQ(parsed(numeric.err)["data"]["error"], "upload-init returned no upload_id: {\"upload_id\":7}");
  EXPECT_EQ(sent(), std::vector<std::string>{"POST /upload-init"});

  wiki.clear_requests();
  init_reply.reset();
  chunk_reply = Reply::json(400, R"({"error":"bad chunk"})");
  CliResult rejected = upload({big});
  EXPECT_EQ(rejected.status, 1) << rejected;
  // The session is u1 because the canned inits above used up no ids. The 400 is not retried: one
  // PUT, then the abort.
  EXPECT_EQ(sent(), (std::vector<std::string>{"POST /upload-init", "PUT /upload/u1/0", "DELETE /upload/u1"}));
  env = parsed(rejected.err);
  EXPECT_NE(hint(env, "UPLOAD_ABORTED"), nullptr) << rejected;
  EXPECT_EQ(env["data"]["filename"], "big.bin");
  // Counted from 0 here, whereas the hint message in the next run calls the same chunk 1/1.
  EXPECT_EQ(env["data"]["chunk"], 0);
  EXPECT_EQ(env["data"]["chunk_count"], 1);
  EXPECT_EQ(env["data"]["http_status"], 400);
  // Present even when nothing was stored, as an empty list.
  EXPECT_EQ(env["data"]["stored"], Json::array());

  // Assets stored before the abort are named, so a re-run is not blind.
  wiki.clear_requests();
  const std::string small = file("small.sh", 5);
  // small.sh goes through in the single form first, then big.bin opens session u2 and fails on its
  // chunk. That is why the next run is expected to use u3.
  rejected = upload({small, big});
  EXPECT_EQ(rejected.status, 1) << rejected;
  env = parsed(rejected.err);
  EXPECT_EQ(env["data"]["stored"], Json::array({"small.sh"}));
  EXPECT_EQ((*hint(env, "UPLOAD_ABORTED"))["message"],
            "1 of 2 asset(s) went through before chunk 1/1 of big.bin failed; they stay on the wiki (under stored)");

  wiki.clear_requests();
  chunk_reply.reset();
  complete_reply = Reply::json(409, R"({"error":"digest mismatch"})");
  CliResult conflict = upload({big});
  EXPECT_EQ(conflict.status, 1) << conflict;
  EXPECT_EQ(parsed(conflict.err)["status"], "error");
  // A refused complete ends the session too.
  EXPECT_EQ(sent(), (std::vector<std::string>{"POST /upload-init", "PUT /upload/u3/0", "POST /upload/u3/complete",
                                              "DELETE /upload/u3"}));
}

// Three chunked assets, the n-th init or complete failing by status or by a dropped line: the
// assets stored before it are named under `stored`, the failing one and those not tried are
// named, every session opened for the failing one is aborted, and a first failure stays plain.
TEST_F(ReleaseUpload, TheNthWriteFailing) {
  // Each file takes two chunks, a full one and a rest of 1, 2 or 3 bytes. The sizes all differ, so
  // a mix-up between the files would fail the registry's size check.
  const std::string l1 = file("L1.bin", kMiB8 + 1), l2 = file("L2.bin", kMiB8 + 2), l3 = file("L3.bin", kMiB8 + 3);
  const struct {
    const char* name;
    bool at_complete;
    // Each asset makes one init and one complete, in order, so n is also the position of the
    // failing asset: 2 means L2.bin.
    int nth;
    Reply reply;
    Json stored;
    std::vector<std::string> not_tried;
    bool aborted;  // a session was open for the failing asset
  } cases[] = {
      {"third init refused", false, 3, Reply::json(500, R"({"error":"boom"})"), Json::array({"L1.bin", "L2.bin"}), {}, false},
      {"third init dropped", false, 3, Reply::hang_up(), Json::array({"L1.bin", "L2.bin"}), {}, false},
      {"second init refused", false, 2, Reply::json(500, R"({"error":"boom"})"), Json::array({"L1.bin"}), {"L3.bin"}, false},
      {"second complete refused", true, 2, Reply::json(500, R"({"error":"boom"})"), Json::array({"L1.bin"}), {"L3.bin"}, true},
      {"second complete dropped", true, 2, Reply::hang_up(), Json::array({"L1.bin"}), {"L3.bin"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wiki.clear_requests();
    {
      // The handler reads the counters and both maps under this mutex, so they are changed under
      // it too. The counters must go back to 0, or n would count on from the previous case.
      std::lock_guard lock(reg->mu);
      inits = completes = 0;
      nth_init.clear();
      nth_complete.clear();
      (c.at_complete ? nth_complete : nth_init).emplace(c.nth, c.reply);
    }
    CliResult r = upload({l1, l2, l3, "--arch", "x64"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    Json env = parsed(r.err);
    EXPECT_EQ(env["status"], "error");
    EXPECT_EQ(env["data"]["stored"], c.stored) << r;
    // Holds only for the values 2 and 3 used in the table; a case with another n needs this line
    // changed.
    const std::string failing = c.nth == 3 ? "L3.bin" : "L2.bin";
    EXPECT_EQ(env["data"]["filename"], failing);
    // When L3.bin fails nothing is left over, and the key must still be there as an empty list,
    // since a missing key would read as null.
    EXPECT_EQ(env["data"]["not_tried"], Json(c.not_tried));
    // A dropped line has no HTTP status, so an error text is expected in its place.
    if (c.reply.hang_up_)
      EXPECT_TRUE(env["data"]["error"].is_string()) << r;
    else
      EXPECT_EQ(env["data"]["http_status"], 500);
    const Json* partial = hint(env, "UPLOAD_ABORTED");
    ASSERT_NE(partial, nullptr) << r;
    EXPECT_EQ((*partial)["level"], "warn");
    // rfind with position 0 matches only at the start, so this pins the beginning of the message
    // and leaves the rest open.
    EXPECT_EQ((*partial)["message"].get<std::string>().rfind(
                  fmt::format("{} of {} asset(s) went through before {} failed", c.stored.size(), 3, failing), 0),
              0u)
        << r;
    // The suggested command repeats the flags but leaves out what is already stored. When L2.bin
    // fails it reads "... 1.0.0 L2.bin L3.bin --arch x64", without L1.bin.
    std::string rerun = "zorv-wiki release upload acme/tool 1.0.0 " + failing;
    for (const std::string& n : c.not_tried) rerun += " " + n;
    EXPECT_EQ((*partial)["cmd"], rerun + " --arch x64");
    std::size_t deletes = 0;
    // Adds 1 for each DELETE. A failed init gave no session id to abort, so 0 are expected there,
    // and exactly 1 after a failed complete.
    for (const auto& q : wiki.requests()) deletes += q.method == "DELETE";
    EXPECT_EQ(deletes, c.aborted ? 1u : 0u) << r;
  }

  // The first write failing is the plain error.
  wiki.clear_requests();
  {
    std::lock_guard lock(reg->mu);
    inits = completes = 0;
    nth_complete.clear();
    nth_init = {{1, Reply::json(500, R"({"error":"boom"})")}};
  }
  CliResult first = upload({l1, l2});
  EXPECT_EQ(first.status, 1) << first;
  Json env = parsed(first.err);
  // Nothing was stored and no session was opened, so there is no partial result to report. A chunk
  // failing on the first asset differs: SessionFailures expects the hint and an empty stored list
  // for it.
  EXPECT_EQ(hint(env, "UPLOAD_ABORTED"), nullptr) << first;
  EXPECT_FALSE(env["data"].contains("stored")) << first;
}

}  // namespace
}  // namespace zw::test
