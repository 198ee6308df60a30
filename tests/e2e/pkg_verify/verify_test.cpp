// `pkg verify` end to end: a release signed with a key made here, served by the fake wiki,
// checked through the real binary with a temporary package store.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/integrity.h"
#include "core/signature.h"
#include "support/base64.h"
#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/registry_key.h"
#include "support/temp_home.h"

namespace zw {
namespace {

using test::CliResult;
using test::CliRun;
using test::FakeWiki;
using test::RegistryKey;
using test::Reply;
using test::Request;
using test::TempHome;
using test::parse_json;
using test::hint_codes;
using test::request_lines;

// Bytes standing in for a tarball: large enough to arrive in many pieces.
std::string make_tarball(char seed) {
  // That is 3,145,745 bytes; the odd 17 keeps the size off any round block boundary.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  // With seed 'a' (97) the bytes begin 97, 228, 103. As 131 is odd, each run of 256 bytes holds
  // every byte value once, NUL included, so text handling anywhere on the way would corrupt the
  // digest.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return bytes;
}

// Uses EXPECT because ASSERT only compiles in functions returning void; after a failed digest the
// empty result lets the test carry on to its own checks.
std::string integrity_of(const std::string& bytes) {
  auto digest = sha256_hex(bytes);
  EXPECT_TRUE(digest.has_value());
  return digest ? *digest : std::string();
}

// Answers one request with a 200 whose Content-Length promises more than it sends, then
// closes: a transfer cut short after the body began.
class ShortReplyServer {
 public:
  // The socket is bound and listening before the constructor returns, so url() works at once and
  // an early connection waits in the backlog until the thread accepts it.
  ShortReplyServer(std::size_t promised, std::string sent) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    // No port was set, so the kernel picked a free one at bind; getsockname reads it back for
    // url().
    socklen_t len = sizeof addr;
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
    // The thread uses fd_ and served_ through `this`. Starting it in the constructor body, after
    // all members are initialised, is what makes that valid even though served_ is declared after
    // thread_.
    thread_ = std::thread([this, promised, sent = std::move(sent)] {
      pollfd p{fd_, POLLIN, 0};
      // Gives up after 20 seconds without a client, so the thread ends by itself if nobody
      // connects.
      if (::poll(&p, 1, 20000) != 1) return;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string request;
      char buf[4096];
      // Reads to the blank line that ends the headers. Closing a socket with unread input can
      // reset the connection, and the client might then lose the part of the body it should
      // receive.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/gzip\r\nContent-Length: " +
                               std::to_string(promised) + "\r\n\r\n";
      const std::string reply = head + sent;
      // send may take only part of the buffer, so the loop continues from `off`. MSG_NOSIGNAL
      // turns a client that has gone away into an error return instead of a SIGPIPE that kills the
      // test process.
      for (std::size_t off = 0; off < reply.size();) {
        const ssize_t n = ::send(c, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      // Set before the close, so a client that has seen the connection end can count on served()
      // being true.
      served_ = true;
      ::close(c);
    });
  }
  // shutdown wakes a thread still waiting in poll. The descriptor is closed only after the join;
  // closing it earlier would let its number be reused while the thread still holds it.
  ~ShortReplyServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  // A copy would close the same descriptor twice, and the running thread points at this very
  // object.
  ShortReplyServer(const ShortReplyServer&) = delete;
  ShortReplyServer& operator=(const ShortReplyServer&) = delete;

  // The server never looks at the path, so the one here is arbitrary.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/tarball"; }
  bool served() const { return served_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Atomic because the server thread writes it while the test thread may read it.
  std::atomic<bool> served_{false};
};

// The routes carry no query; the command adds ?platform=linux to the tarball request itself.
constexpr const char* kManifestPath = "/api/packages/acme/tool/1.2.0/manifest";
constexpr const char* kTarballPath = "/api/packages/acme/tool/1.2.0/tarball";

struct VerifyE2E : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  RegistryKey key;
  // Must be declared before `integrity`: members are initialised in declaration order and the
  // digest is computed from these bytes.
  const std::string tarball = make_tarball('a');
  const std::string integrity = integrity_of(tarball);

  std::string store() const { return (home.path() / "store").string(); }
  std::string pin_file() const { return store() + "/.cache/registry-keys.json"; }

  // Only the id varies between calls and the public key stays the same, so serving k2 after k1
  // changes nothing but the id.
  void serve_key(const std::string& key_id) {
    Json body = Json::object();
    body["key_id"] = key_id;
    body["public_key"] = key.public_b64();
    wiki.route("GET", "/api/signing-key", Reply::json(200, body.dump()));
  }
  // The registry's manifest of acme/tool@1.2.0, signed for acme.
  Json signed_manifest() const {
    // The signature covers owner, slug, version and integrity. There is no "owner" field, so the
    // owner can be read only from the name or from the reference. Tests edit the result after
    // signing, which leaves the signature bound to the original values.
    Json m = Json::object();
    m["name"] = "acme/tool";
    m["version"] = "1.2.0";
    m["integrity"] = integrity;
    m["signature"] = key.sign("acme", "tool", "1.2.0", integrity);
    m["signing_key_id"] = "k1";
    return m;
  }
  // Manifest and bytes are passed separately so that a test can serve a tarball that does not
  // match its manifest.
  void serve_release(const std::string& manifest_path, const Json& manifest, const std::string& tarball_path,
                     const std::string& bytes) {
    wiki.route("GET", manifest_path, Reply::json(200, manifest.dump()));
    wiki.route("GET", tarball_path, Reply::bytes(200, bytes, "application/gzip"));
  }

  // Every run shares the same store, so a key pinned by one run is in force for the next. The
  // deadline keeps a stuck download from hanging the suite.
  CliResult run(const std::vector<std::string>& args) const {
    return CliRun(home).wiki(wiki).env("ZORVPKG_PREFIX", store()).deadline(std::chrono::seconds(30)).run(args);
  }
  std::vector<std::string> paths() const { return request_lines(wiki); }
};

TEST_F(VerifyE2E, SignedReleasePinsTheKeyAndVerifies) {
  serve_key("k1");
  serve_release(kManifestPath, signed_manifest(), kTarballPath, tarball);
  CliResult r = run({"pkg", "verify", "acme/tool@1.2.0", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  const Json env = parse_json(r.out);
  EXPECT_EQ(env["status"], "ok");
  const std::string sig = signed_manifest()["signature"].get<std::string>();
  // Comparing the dumped text also fixes the order of the report's fields, not only their values.
  EXPECT_EQ(env["data"].dump(), R"({"package":"acme/tool","version":"1.2.0","integrity":{"expected":")" + integrity +
                                    R"(","computed":")" + integrity +
                                    R"(","ok":true},"signature":{"present":true,"ok":true,"signing_key_id":"k1"},)"
                                    R"("verified":true})");
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{}) << r;
  // Key first, then manifest, then tarball: the trust decision is made before anything about the
  // package is fetched.
  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /api/signing-key", std::string("GET ") + kManifestPath,
                                               std::string("GET ") + kTarballPath + "?platform=linux"}));

  // The key is pinned on first use, under this registry's address.
  Json pins = parse_json(test::read_file(pin_file()).value_or(""));
  ASSERT_TRUE(pins.is_object()) << pins;
  EXPECT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[wiki.base_url()].dump(), R"({"key_id":"k1","public_key":")" + key.public_b64() + R"("})");

  // The human form carries the same report.
  CliResult human = run({"pkg", "verify", "acme/tool@1.2.0"});
  ASSERT_EQ(human.status, 0) << human;
  EXPECT_NE(human.out.find("\"verified\": true"), std::string::npos) << human;
}

TEST_F(VerifyE2E, ChangedKeyOrDamagedPinStopsBeforeTheManifest) {
  serve_key("k1");
  serve_release(kManifestPath, signed_manifest(), kTarballPath, tarball);
  // This run creates the pin that the rest of the test works against.
  ASSERT_EQ(run({"pkg", "verify", "acme/tool@1.2.0"}).status, 0);
  const std::string pinned = test::read_file(pin_file()).value_or("");

  // The public key is the same as before; a different id alone is enough to refuse.
  serve_key("k2");
  wiki.clear_requests();
  CliResult rotated = run({"pkg", "verify", "acme/tool@1.2.0"});
  EXPECT_EQ(rotated.status, 1) << rotated;
  EXPECT_EQ(rotated.out, "");
  EXPECT_NE(rotated.err.find("registry signing key for " + wiki.base_url() + " changed (pinned k1, now k2). " +
                             "If this is intentional, delete " + pin_file() + "; otherwise you may be under attack."),
            std::string::npos)
      << rotated;
  EXPECT_EQ(paths(), std::vector<std::string>{"GET /api/signing-key"});
  // The old pin stays until the user deletes it. Overwriting it here would make the next run
  // accept the new key silently.
  EXPECT_EQ(test::read_file(pin_file()), pinned);

  // Cut-off JSON, which must be reported and not taken for a first use.
  test::write_file(pin_file(), "{\"a\":");
  wiki.clear_requests();
  CliResult damaged = run({"pkg", "verify", "acme/tool@1.2.0", "--json"});
  EXPECT_EQ(damaged.status, 1) << damaged;
  EXPECT_EQ(damaged.out, "");
  EXPECT_NE(damaged.err.find(pin_file() + " is not valid JSON; fix or delete it"), std::string::npos) << damaged;
  EXPECT_EQ(test::read_file(pin_file()), "{\"a\":");
  EXPECT_EQ(paths(), std::vector<std::string>{"GET /api/signing-key"});
}

TEST_F(VerifyE2E, TamperedTarballIsAnIntegrityMismatch) {
  serve_key("k1");
  std::string tampered = tarball;
  // Flips a single bit in the middle; the length is unchanged, so only the digest can tell the
  // difference.
  tampered[tampered.size() / 2] ^= 0x01;
  serve_release(kManifestPath, signed_manifest(), kTarballPath, tampered);
  CliResult r = run({"pkg", "verify", "acme/tool@1.2.0", "--json"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  // With --json a failed verification still gives the full report, but on stderr.
  const Json env = parse_json(r.err);
  EXPECT_EQ(env["status"], "error");
  EXPECT_EQ(env["data"]["integrity"]["expected"], integrity);
  EXPECT_EQ(env["data"]["integrity"]["computed"], integrity_of(tampered));
  EXPECT_EQ(env["data"]["integrity"]["ok"], false);
  // The signature binds the published integrity, which is still genuine.
  EXPECT_EQ(env["data"]["signature"]["ok"], true);
  EXPECT_EQ(env["data"]["verified"], false);
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"INTEGRITY_MISMATCH"});
  EXPECT_EQ(env["hints"][0]["level"], "error");
  EXPECT_EQ(env["hints"][0]["message"], "the downloaded tarball sha256 does not match the published integrity");
}

// Each case edits a correctly signed manifest and states the exit status, the two separate
// verdicts and the exact hints in order. A verdict can be good while the command fails, so they
// are checked apart.
TEST_F(VerifyE2E, EdgeCasesOfTheReport) {
  struct Case {
    std::string name;
    std::string reference;
    std::string manifest_path;
    std::string tarball_path;
    std::function<void(Json&)> edit;  // applied to the signed manifest
    bool key_route = true;            // false: /api/signing-key answers 500
    int status;
    std::string package;
    bool integrity_ok;
    bool signature_ok;
    std::vector<std::string> hints;
  };
  // Without a version, or with "latest", the manifest path has no version segment; the tarball
  // path still has 1.2.0, which the command takes from the manifest.
  const std::string latest = "/api/packages/acme/tool/manifest";
  const std::string bare = "/api/packages/tool/1.2.0/manifest";
  const std::string bare_tarball = "/api/packages/tool/1.2.0/tarball";
  // The returned lambda copies only the pointer, which is fine for the string literals passed here
  // since they live for the whole program.
  auto drop = [](const char* key) { return [key](Json& m) { m.erase(key); }; };
  // An unknown owner gives the package "/tool" and a signature that cannot match. A missing
  // integrity fails both checks, because the signature covers it too. With key id k9 the signature
  // verifies, yet the result is unverified and no hint says so; naming no id at all is accepted. A
  // failing key endpoint does not end the command, it only leaves the signature unproven.
  const std::vector<Case> cases = {
      {"bare slug, owner unknown", "tool@1.2.0", bare, bare_tarball, drop("name"), true, 1, "/tool", true, false,
       {"OWNER_UNKNOWN", "SIGNATURE_INVALID"}},
      {"bare slug, manifest owner", "tool@1.2.0", bare, bare_tarball,
       [](Json& m) {
         // With the name gone, the "owner" field alone has to supply acme, for the signature as
         // well as for the reported package.
         m.erase("name");
         m["owner"] = "acme";
       },
       true, 0, "acme/tool", true, true, {}},
      {"bare slug, owner from the name", "tool@1.2.0", bare, bare_tarball, nullptr, true, 0, "acme/tool", true, true,
       {}},
      {"no signature", "acme/tool@1.2.0", kManifestPath, kTarballPath, drop("signature"), true, 1, "acme/tool", true,
       false, {"UNSIGNED"}},
      {"no integrity", "acme/tool@1.2.0", kManifestPath, kTarballPath, drop("integrity"), true, 1, "acme/tool", false,
       false, {"INTEGRITY_MISMATCH", "SIGNATURE_INVALID"}},
      {"another key id", "acme/tool@1.2.0", kManifestPath, kTarballPath, [](Json& m) { m["signing_key_id"] = "k9"; },
       true, 1, "acme/tool", true, true, {}},
      {"no key id named", "acme/tool@1.2.0", kManifestPath, kTarballPath, drop("signing_key_id"), true, 0,
       "acme/tool", true, true, {}},
      {"no key to trust", "acme/tool@1.2.0", kManifestPath, kTarballPath, nullptr, false, 1, "acme/tool", true, false,
       {"SIGNATURE_INVALID"}},
      {"latest", "acme/tool@latest", latest, kTarballPath, nullptr, true, 0, "acme/tool", true, true, {}},
      {"no version", "acme/tool", latest, kTarballPath, nullptr, true, 0, "acme/tool", true, true, {}},
      {"reference owner wins", "acme/tool@1.2.0", kManifestPath, kTarballPath,
       [](Json& m) {
         // Edited after signing for acme, so the check can succeed only if the owner comes from
         // the reference and the manifest's claim is ignored.
         m["owner"] = "mallory";
         m["name"] = "mallory/tool";
       },
       true, 0, "acme/tool", true, true, {}},
      {"manifest hints first", "acme/tool@1.2.0", kManifestPath, kTarballPath,
       [](Json& m) {
         // The registry's own hint must come ahead of the UNSIGNED hint the command adds.
         m.erase("signature");
         m["hints"] = Json::parse(R"([{"level":"warn","code":"PKG_DEPRECATED","message":"use acme/tool2"}])");
       },
       true, 1, "acme/tool", true, false, {"PKG_DEPRECATED", "UNSIGNED"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store and wiki per case: a key pinned by an earlier case would otherwise be on hand
    // in the case where the key endpoint fails.
    TempHome case_home;
    FakeWiki case_wiki;
    Json body = Json::object();
    body["key_id"] = "k1";
    body["public_key"] = key.public_b64();
    case_wiki.route("GET", "/api/signing-key",
                    c.key_route ? Reply::json(200, body.dump()) : Reply::json(500, R"({"error":"down"})"));
    Json manifest = signed_manifest();
    if (c.edit) c.edit(manifest);
    case_wiki.route("GET", c.manifest_path, Reply::json(200, manifest.dump()));
    case_wiki.route("GET", c.tarball_path, Reply::bytes(200, tarball));
    CliResult r = CliRun(case_home)
                      .wiki(case_wiki)
                      .env("ZORVPKG_PREFIX", (case_home.path() / "store").string())
                      .deadline(std::chrono::seconds(30))
                      .run({"pkg", "verify", c.reference, "--json"});
    EXPECT_EQ(r.status, c.status) << r;
    // The report goes to stdout on success and to stderr on failure, and the other stream has to
    // stay empty.
    const Json env = parse_json(c.status == 0 ? r.out : r.err);
    EXPECT_EQ(c.status == 0 ? r.err : r.out, "") << r;
    const Json& data = env["data"];
    EXPECT_EQ(data["package"], c.package) << r;
    EXPECT_EQ(data["version"], "1.2.0");
    EXPECT_EQ(data["integrity"]["ok"], c.integrity_ok) << r;
    EXPECT_EQ(data["signature"]["ok"], c.signature_ok) << r;
    EXPECT_EQ(data["signature"]["present"], manifest.contains("signature"));
    // An id missing from the manifest is reported as null, not left out.
    EXPECT_EQ(data["signature"]["signing_key_id"],
              manifest.contains("signing_key_id") ? manifest["signing_key_id"] : Json(nullptr));
    EXPECT_EQ(data["verified"], c.status == 0);
    EXPECT_EQ(hint_codes(env), c.hints) << r;
    // The default covers a report without a "hints" field.
    for (const Json& h : env.value("hints", Json::array())) {
      if (h["code"] == "OWNER_UNKNOWN") {
        EXPECT_EQ(h["level"], "warn");
        EXPECT_EQ(h["message"], "could not determine the owner; pass an owner-qualified ref");
        // The suggested command keeps the slug and version the user typed and leaves only the
        // owner to fill in.
        EXPECT_EQ(h["cmd"], "zorv-wiki pkg verify <owner>/tool@1.2.0");
      }
      if (h["code"] == "UNSIGNED") {
        EXPECT_EQ(h["level"], "warn");
      }
      if (h["code"] == "SIGNATURE_INVALID") {
        EXPECT_EQ(h["message"], "the Ed25519 signature did not verify against the pinned registry key");
      }
    }
    // The tarball is fetched exactly once in each case, even where the signature could not succeed
    // anyway, so the integrity verdict is still given.
    const auto tarball_requests = case_wiki.requests_to("GET", c.tarball_path);
    ASSERT_EQ(tarball_requests.size(), 1u);
    EXPECT_EQ(tarball_requests[0].query(), "platform=linux");
  }
}

TEST_F(VerifyE2E, FailedDownloadsEndTheCommand) {
  serve_key("k1");
  wiki.route("GET", kManifestPath, Reply::json(200, signed_manifest().dump()));
  // This explanation belongs to a 404 only; a server error says nothing about which platforms were
  // published.
  const std::string suffix = " (a platform-specific package may not publish a tarball for this platform)";
  for (int status : {404, 500}) {
    SCOPED_TRACE(status);
    wiki.route("GET", kTarballPath, Reply::json(status, R"({"error":"no"})"));
    CliResult r = run({"pkg", "verify", "acme/tool@1.2.0"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    const std::string text = "tarball download for acme/tool@1.2.0 (platform linux) returned HTTP " +
                             std::to_string(status) + (status == 404 ? suffix : "");
    const auto at = r.err.find(text);
    ASSERT_NE(at, std::string::npos) << r;
    // The search above would also match if the suffix followed "HTTP 500", so its absence is
    // checked separately.
    if (status != 404) {
      EXPECT_EQ(r.err.find(suffix), std::string::npos) << r;
    }
  }

  // A manifest the wiki does not have is its HTTP error; nothing is downloaded.
  wiki.clear_requests();
  wiki.route("GET", kManifestPath, Reply::json(404, R"({"error":"package not found","code":"NOT_FOUND"})"));
  CliResult missing = run({"pkg", "verify", "acme/tool@1.2.0", "--json"});
  EXPECT_EQ(missing.status, 1) << missing;
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(parse_json(missing.err)["status"], "error") << missing;
  EXPECT_EQ(wiki.requests_to("GET", kTarballPath).size(), 0u);

  // A cut-short transfer is a transport failure, never a digest of what arrived.
  wiki.clear_requests();
  wiki.route("GET", kManifestPath, Reply::json(200, signed_manifest().dump()));
  // Promises all 3,145,745 bytes and sends the first 100,000. It answers one connection, which is
  // enough because only the redirect case reaches it.
  ShortReplyServer short_reply(tarball.size(), tarball.substr(0, 100000));
  // Two kinds of cut: the wiki closes without answering, and a redirect leads to a body that ends
  // early.
  for (Reply reply : {Reply::hang_up(), Reply::redirect(302, short_reply.url())}) {
    wiki.route("GET", kTarballPath, reply);
    CliResult cut = run({"pkg", "verify", "acme/tool@1.2.0", "--json"});
    EXPECT_EQ(cut.status, 1) << cut;
    EXPECT_EQ(cut.out, "");
    // The error names the wiki's address even when the transfer broke at the redirect's target.
    EXPECT_NE(cut.err.find("GET " + wiki.base_url() + kTarballPath), std::string::npos) << cut;
    EXPECT_EQ(cut.err.find("\"verified\""), std::string::npos) << cut;
  }
  // Confirms that the redirect was followed, so the second case really failed within the body and
  // not before it.
  EXPECT_TRUE(short_reply.served());
}

TEST_F(VerifyE2E, DotDotVersionFromTheManifestIsNeverSent) {
  serve_key("k1");
  Json manifest = signed_manifest();
  // The reference names no version, so this value would become a segment of the tarball path:
  // /api/packages/acme/tool/../tarball, which resolves to a different resource.
  manifest["version"] = "..";
  wiki.route("GET", "/api/packages/acme/tool/manifest", Reply::json(200, manifest.dump()));
  CliResult r = run({"pkg", "verify", "acme/tool"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("refused: '..' cannot stand as a path segment. Nothing was sent."), std::string::npos) << r;
  // The list ends at the manifest: the refusal comes before a tarball request is made.
  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /api/signing-key", "GET /api/packages/acme/tool/manifest"}));
}

}  // namespace
}  // namespace zw
