// `pkg publish` from the tarball on: the form the wiki receives, the refused uploads, the report
// and its hints, and the model build wait.
#include <openssl/sha.h>

#include <fmt/core.h>

#include "publish_fixture.h"

namespace zw::test {
namespace {

// Publishes a small package folder to a fake wiki and compares what the server received with what
// the command printed. A test sets its routes, runs publish(), then reads the recorded requests
// through uploads() or targets() and the report through envelope() or the raw streams. Routes and
// the request log live in the fixture, so a test that publishes more than once clears the log
// before it counts requests again. form_of() turns a recorded upload into its form parts, and
// own_digest() recomputes the checksum from the tarball bytes the server got. PublishWait adds a
// scripted list of model builds for the --wait tests.
std::string own_digest(const std::string& bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  std::string hex = "sha256-";
  // The zero padding matters: byte 0x0a must give "0a", or the digest would come out shorter than
  // its 64 hex digits.
  for (unsigned char c : md) hex += fmt::format("{:02x}", c);
  return hex;
}

// A body that does not parse is recorded as a failure with its first 200 bytes, and the caller
// gets an empty list. ASSERT_ macros need a void function, so the test itself goes on; a size
// check before indexing is what stops it there.
std::vector<FormPart> form_of(const Request& r) {
  auto parts = parse_multipart(r.header("Content-Type"), r.body);
  EXPECT_TRUE(parts) << r.body.substr(0, 200);
  return parts.value_or(std::vector<FormPart>{});
}

TEST_F(PublishE2E, UploadsTheFormInOrderAndReports) {
  // The server sends the info hint before the warn hint on purpose: the report is expected to swap
  // them.
  wiki.route("POST", "/api/packages/tool/publish",
             Reply::json(200, R"({"owner":"acme","url":"/acme/tool","visibility":"public",
               "hints":[{"code":"SERVER_NOTE","level":"info","message":"noted"},
                        {"code":"PAGE_TYPE_MISMATCH","level":"warn","message":"page type differs"}]})"));
  // The owner is given as @acme, while the query and the form below both carry plain acme.
  const std::vector<std::string> args = {"--skip-lint", "--tag", "beta", "--allow-fork", "--owner", "@acme", "--json"};
  const CliResult r = publish(args);
  ASSERT_EQ(r.status, 0) << r;

  // Comparing the whole list fixes the order and also fails on an extra request. The five reads
  // come first and the upload last. Note that --allow-fork travels as allow_fork=1 in this query
  // but as "true" in the form.
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "GET /api/packages/tool/publish-target?type=bootstrap&owner=acme&allow_fork=1",
                           "GET /api/pages/acme/tool",
                           "GET /api/pages/acme/tool/files?recursive=1",
                           "GET /api/packages/acme/tool/versions",
                           "GET /api/packages/acme/tool/dist-tags",
                           "POST /api/packages/tool/publish",
                       }));
  const auto ups = uploads();
  // Fatal, because front() on an empty list is undefined behaviour.
  ASSERT_EQ(ups.size(), 1u);
  const auto parts = form_of(ups.front());
  std::vector<std::string> names;
  for (const auto& p : parts) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"manifest", "tarball", "tag", "allow_fork", "owner"}));
  // The comparison of names does not stop the test, so this guards the indexes 0 to 4 used below.
  ASSERT_EQ(parts.size(), 5u);

  // The manifest part is the package's own manifest with the tag written into it. It is compared
  // as compact text, so spacing and key order count as well as values.
  Json expected = parse_json(std::string(kToolManifest));
  expected["tag"] = "beta";
  EXPECT_EQ(parts[0].data, json::compact(expected));
  // The manifest goes as a plain form field, without a file name or content type; the tarball part
  // has both.
  EXPECT_EQ(parts[0].filename, std::nullopt);
  EXPECT_EQ(parts[0].content_type, std::nullopt);
  EXPECT_EQ(parts[1].filename, std::optional<std::string>("tool-1.2.0.tgz"));
  EXPECT_EQ(parts[1].content_type, std::optional<std::string>("application/gzip"));
  EXPECT_EQ(parts[2].data, "beta");
  EXPECT_EQ(parts[3].data, "true");
  EXPECT_EQ(parts[4].data, "acme");

  const auto members = read_tarball(parts[1].data);
  std::vector<std::string> shipped;
  for (const auto& [name, m] : members) shipped.push_back(name);
  EXPECT_EQ(shipped, (std::vector<std::string>{"./LICENSE", "./README.md", "./install.sh", "./package.json"}));
  // The mode is checked in the archive and again on disk, because the packer changes the working
  // copy too and not just the copy it ships.
  EXPECT_EQ(members.at("./install.sh").perm, 0755u);
  EXPECT_EQ(mode_of(pkg() / "install.sh"), 0755u);

  const Json env = envelope(r);
  EXPECT_EQ(env["status"], "ok");
  const Json& data = env["data"];
  // The keys are collected by iterating, so the test pins the order of the report's fields and
  // would also notice an added one.
  std::vector<std::string> keys;
  for (auto it = data.begin(); it != data.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"published", "version", "sha256", "visibility", "url", "install"}));
  EXPECT_EQ(data["published"], "acme/tool");
  EXPECT_EQ(data["version"], "1.2.0");
  // The expected value is hashed from the bytes that arrived, so a report that hashed anything
  // other than the uploaded tarball would fail.
  EXPECT_EQ(data["sha256"], own_digest(parts[1].data));
  EXPECT_EQ(data["visibility"], "public");
  EXPECT_EQ(data["url"], "/acme/tool");
  // The key list above already contains install, so this is an explicit null and not a missing
  // key.
  EXPECT_EQ(data["install"], nullptr);

  // The warning leads although the server sent it second. The hints made locally keep their own
  // order: executable bit, layers, dependencies.
  const auto got = hint_codes(env);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "PAGE_TYPE_MISMATCH");
  EXPECT_EQ(got[1], "SERVER_NOTE");
  const auto exec = index_of(got, "EXEC_BIT_NORMALIZED");
  const auto layers = index_of(got, "PUBLISH_LAYERS");
  const auto deps = index_of(got, "DECLARE_DEPS");
  // index_of gives -1 for a code that is absent. Once exec is known to be 0 or more, the two
  // EXPECT_LT checks also prove the others present: a missing PUBLISH_LAYERS would be -1 and fail
  // exec < layers.
  EXPECT_NE(exec, -1) << env["hints"].dump();
  EXPECT_LT(exec, layers);
  EXPECT_LT(layers, deps);

  // Human mode: the data alone on standard output, the hints as text on standard error.
  wiki.clear_requests();
  const CliResult human = publish({"--skip-lint"});
  ASSERT_EQ(human.status, 0) << human;
  // The whole of standard output is parsed, so a hint or progress line mixed into it would make it
  // invalid JSON.
  const Json shown = parse_json(human.out);
  EXPECT_EQ(shown["published"], "acme/tool") << human;
  EXPECT_FALSE(shown.contains("status")) << human;
  EXPECT_NE(human.err.find("[PUBLISH_LAYERS]"), std::string::npos) << human;
}

// Runs one publish per row, with the upload refused by the server. Every row must exit 1, report
// the HTTP status and response, and send exactly one POST; the rows differ in which hints the
// refusal brings.
TEST_F(PublishE2E, RefusedUploads) {
  struct Case {
    std::string name;
    Reply reply;
    std::vector<std::string> args;
    std::string slug;  // empty: tool
    // When true, the manifest gets a hero entry pointing at docs/hero.png.
    bool hero_key;
    // Order is relative: other codes may stand before, between or after these.
    std::vector<std::string> want;    // codes, in this order
    std::vector<std::string> absent;  // codes that must not appear
  };
  // Two rows share this body and differ in hero_key alone, which shows that HERO_REJECTED depends
  // on the manifest having a hero and not just on the error text. Two further rows keep the hero
  // key but lose the hint: one because the server sent hints of its own, the other because "hero"
  // appears in the error merely as part of the slug hero-kit.
  const std::string hero_required = R"({"error":"Hero required for this page"})";
  const std::vector<Case> cases = {
      {"404 with --owner keeps the @", Reply::json(404, R"({"error":"no such page"})"), {"--owner", "@bob"}, "", false,
       {"WRITE_GRANT_NEEDED"}, {}},
      {"hero rejected", Reply::json(422, hero_required), {}, "", true, {"HERO_REJECTED"}, {}},
      {"no hero key", Reply::json(422, hero_required), {}, "", false, {}, {"HERO_REJECTED"}},
      {"server hints", Reply::json(422, R"({"error":"Hero required","hints":[{"code":"X","message":"y"}]})"), {}, "",
       true, {}, {"HERO_REJECTED"}},
      {"slug hero-kit", Reply::json(422, R"({"error":"hero-kit is refused"})"), {}, "hero-kit", true, {},
       {"HERO_REJECTED"}},
      {"secret", Reply::json(422, R"({"error":"secret found","code":"SECRET_DETECTED","data":{"files":["a"]}})"), {},
       "", false, {"SECRET_DETECTED"}, {}},
      {"413", Reply::text(413, "too large"), {}, "", false, {}, {}},
  };
  // Written once for all rows and holding just a PNG signature. It lies in the folder even where
  // the manifest does not mention it.
  put_file(pkg() / "docs/hero.png", "\x89PNG\r\n\x1a\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string slug = c.slug.empty() ? "tool" : c.slug;
    Json manifest = parse_json(std::string(kToolManifest));
    manifest["slug"] = slug;
    manifest["name"] = slug;
    if (c.hero_key) manifest["hero"] = Json{{"path", "docs/hero.png"}};
    set_manifest(manifest.dump());
    // The paths contain the slug, so the hero-kit row needs its own routes. The POST route is set
    // again on every pass to replace the previous row's reply.
    wiki.route("GET", "/api/packages/" + slug + "/publish-target",
               Reply::json(200, R"({"owner":"acme","exists":false})"));
    wiki.route("POST", "/api/packages/" + slug + "/publish", c.reply);
    // Without this the POST count at the end of the pass would include uploads from earlier rows
    // with the same slug.
    wiki.clear_requests();
    std::vector<std::string> args = {"--skip-lint", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = publish(args);
    ASSERT_EQ(r.status, 1) << r;
    const Json env = envelope(r);
    EXPECT_EQ(env["status"], "error");
    // http_status must be the first key of the data, and there must be no stage key: a refusal by
    // the server is reported as an HTTP answer.
    EXPECT_EQ(env["data"].begin().key(), "http_status") << r;
    EXPECT_TRUE(env["data"].contains("response"));
    EXPECT_FALSE(env["data"].contains("stage"));
    const auto got = hint_codes(env);
    // Starting at -1 makes one comparison do two jobs. An absent code gives -1, which is not
    // greater than -1, and a code that is present must lie after the one before it.
    std::ptrdiff_t last = -1;
    for (const auto& code : c.want) {
      const auto at = index_of(got, code);
      EXPECT_GT(at, last) << code << " in " << env["hints"].dump();
      last = at;
    }
    for (const auto& code : c.absent) {
      EXPECT_EQ(index_of(got, code), -1) << code << " in " << env["hints"].dump();
    }
    if (c.name == "404 with --owner keeps the @") {
      const auto at = index_of(got, "WRITE_GRANT_NEEDED");
      // Has to be fatal: -1 cast to size_t would be a huge index in the next check.
      ASSERT_NE(at, -1);
      EXPECT_NE(env["hints"][static_cast<std::size_t>(at)]["message"].get<std::string>().find("--owner @bob: @bob/tool"),
                std::string::npos);
    }
    // The loop above would accept codes after HERO_REJECTED; this row wants it at the very end.
    if (c.name == "hero rejected") {
      EXPECT_EQ(got.back(), "HERO_REJECTED");
    }
    // The body of this reply is plain text, so the status must be reported without a JSON answer
    // to read it from.
    if (c.name == "413") {
      EXPECT_EQ(env["data"]["http_status"], 413);
    }
    EXPECT_EQ(wiki.requests_to("POST", "/api/packages/" + slug + "/publish").size(), 1u);
  }
}

// The three blocks share one fixture and one package folder. Each later block clears the log
// first, and the last one replaces the upload route with a dropped connection.
TEST_F(PublishE2E, AllowSecretAndAHangUp) {
  {
    const CliResult r = publish({"--skip-lint", "--allow-secret", "example-key", "--json"});
    ASSERT_EQ(r.status, 0) << r;
    const auto ups = uploads();
    ASSERT_EQ(ups.size(), 1u);
    const auto parts = form_of(ups.front());
    // Without --tag, --owner or --allow-fork the form shrinks to manifest and tarball, followed by
    // the allow_secret field.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[2].name, "allow_secret");
    EXPECT_EQ(parts[2].data, "example-key");
  }
  {
    wiki.clear_requests();
    // Takes the executable bit away so that the 0755 found at the end of the block can only come
    // from this run, although the run is refused.
    fs::permissions(pkg() / "install.sh", fs::perms(0644));
    const CliResult r = publish({"--skip-lint", "--allow-secret"});
    EXPECT_EQ(r.status, 1) << r;
    // The flag stands last, with no value after it. The expected text has backslashes before the
    // quotes because the message reaches standard error JSON-escaped.
    EXPECT_NE(r.err.find("--allow-secret takes a substring of the flagged line (--allow-secret \\\"example-key\\\"), "
                         "or put `zorv-wiki-publish: allow-secret` on that line in the file"),
              std::string::npos)
        << r;
    EXPECT_TRUE(uploads().empty());
    // The packer's repair of the working copy stays.
    EXPECT_EQ(mode_of(pkg() / "install.sh"), 0755u);
  }
  {
    wiki.clear_requests();
    wiki.route("POST", "/api/packages/tool/publish", Reply::hang_up());
    const CliResult r = publish({"--skip-lint", "--json"});
    EXPECT_EQ(r.status, 1) << r;
    // With the connection cut there is no HTTP answer, yet standard error must still hold one
    // parseable error envelope with at least one hint.
    const Json env = parse_json(r.err);
    EXPECT_EQ(env["status"], "error") << r;
    EXPECT_FALSE(env["hints"].empty()) << r;
  }
}

// Shows where the owner in "published" can come from: the answer's owner, the owner half of its
// name, the path of its url, then --org when the url has a bare slug. With none of these the bare
// slug is reported, as in the array row.
TEST_F(PublishE2E, PublishedOwnerComesFromTheAnswer) {
  struct Case {
    std::string answer;
    std::vector<std::string> args;
    std::string published;
  };
  const std::vector<Case> cases = {
      {R"({"owner":"zed"})", {}, "zed/tool"},
      {R"({"name":"ned/tool"})", {}, "ned/tool"},
      {R"({"url":"https://wiki.example/uli/tool"})", {}, "uli/tool"},
      {R"({"url":"/tool"})", {"--org", "orgy"}, "orgy/tool"},
      {R"(["not", "an", "object"])", {}, "tool"},
  };
  // Serves the --org row; a 404 for that page's versions must leave the publish successful.
  wiki.route("GET", "/api/packages/orgy/tool/versions", Reply::json(404, "{}"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    wiki.route("POST", "/api/packages/tool/publish", Reply::json(200, c.answer));
    std::vector<std::string> args = {"--skip-lint", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliResult r = publish(args);
    ASSERT_EQ(r.status, 0) << r;
    const Json env = envelope(r);
    EXPECT_EQ(env["data"]["published"], c.published);
    // An answer that is valid JSON but not an object must not break the report: url and visibility
    // become null.
    if (c.answer.front() == '[') {
      EXPECT_EQ(env["data"]["url"], nullptr);
      EXPECT_EQ(env["data"]["visibility"], nullptr);
    }
  }
}

TEST_F(PublishE2E, ReportNotesFromTheFolder) {
  // A component whose board has two machine pins reads as a molecule.
  set_manifest(R"({"name":"tool","slug":"tool","type":"hardware","version":"1.2.0","title":"Acme Board",
    "description":"A small board that drives the acme tool chain","dependencies":{}})");
  put_file(pkg() / "hw/board.kicad_pcb", "(fp_text reference MP1)(fp_text reference MP2)");
  put_file(pkg() / "hw/board.glb", "glTF");
  // A fake prose checker first on PATH.
  const fs::path bin = home.path() / "bin";
  put_file(bin / "prose-lint", "#!/bin/sh\necho '{\"data\":{\"counts\":{\"error\":1,\"warn\":0,\"info\":0}}}'\n");
  // A file without the executable bit could not be run from PATH, and PROSE_STYLE depends on the
  // one error this script prints.
  fs::permissions(bin / "prose-lint", fs::perms::owner_all);
  // A server SKILL_LAYOUT is replaced by the local count.
  put_file(pkg() / "SKILL.md", "---\nname: tool\ndescription: Use when the user asks for the tool\n---\n\nBody\n");
  wiki.route("POST", "/api/packages/tool/publish",
             Reply::json(200, R"({"owner":"acme","hints":[{"code":"SKILL_LAYOUT","message":"server says"}]})"));
  const CliResult r = publish({"--skip-lint", "--json"}, {{"PATH", bin.string() + ":/usr/bin:/bin"},
                                                           {"ZORV_WIKI_HARDWARE_PRECHECK", "0"}});
  ASSERT_EQ(r.status, 0) << r;
  const Json env = envelope(r);
  const auto got = hint_codes(env);
  EXPECT_NE(index_of(got, "MOLECULE_WRONG_KIND"), -1) << env["hints"].dump();
  EXPECT_NE(index_of(got, "PROSE_STYLE"), -1) << env["hints"].dump();
  // Exactly one: the server's hint must neither stand beside the local one nor suppress it. The
  // loop below then checks that the surviving message is not the server's.
  EXPECT_EQ(std::count(got.begin(), got.end(), "SKILL_LAYOUT"), 1) << env["hints"].dump();
  for (const auto& h : env["hints"]) {
    if (h["code"] == "SKILL_LAYOUT") {
      EXPECT_NE(h["message"], "server says");
    }
  }
}

// The models policy in the wiki's answer names the paths the registry builds itself. Such a file
// is left out of the tarball and reported with a hint, but stays in the author's folder.
TEST_F(PublishE2E, AMoleculePageLeavesTheFilesTheRegistryGeneratesOut) {
  set_manifest(R"({"name":"tool","slug":"tool","type":"hardware","kind":"molecule","version":"1.2.0",
    "title":"Acme Board","description":"A small board that drives the acme tool chain","dependencies":{}})");
  put_file(pkg() / "models/board.glb", "glTF generated");
  put_file(pkg() / "hw/board.kicad_pcb", "(kicad_pcb)");
  wiki.route("GET", "/api/pages/acme/tool", Reply::json(200, R"({"page":{"kind":"molecule"}})"));
  // Lists models/board.glb alone, so the board file under hw must still be shipped.
  wiki.route("GET", "/api/pages/acme/tool/models",
             Reply::json(200, R"({"policy":{"refuseMoleculeModels":true,"buildsThisPage":true,
               "generatedPaths":["models/board.glb"]}})"));
  const CliResult r = publish({"--skip-lint", "--json"}, {{"ZORV_WIKI_HARDWARE_PRECHECK", "0"}});
  ASSERT_EQ(r.status, 0) << r;
  const auto ups = uploads();
  ASSERT_EQ(ups.size(), 1u);
  const auto members = read_tarball(form_of(ups.front())[1].data);
  EXPECT_TRUE(members.contains("./hw/board.kicad_pcb"));
  EXPECT_FALSE(members.contains("./models/board.glb"));
  EXPECT_NE(index_of(hint_codes(envelope(r)), "PUBLISH_GENERATED_SKIPPED"), -1) << r.out;
  EXPECT_TRUE(fs::exists(pkg() / "models/board.glb"));
}

// --wait: the newest build is read before the upload and the wait follows only newer ones.
struct PublishWait : PublishE2E {
  // The builds route reads this field at request time, so a test may change it between two
  // publishes without setting the route again.
  std::string build_status = "passed";  // of build 42, the one the publish queues

  PublishWait() {
    wiki.route("GET", "/api/pages/acme/tool/models", Reply::json(200, R"({"policy":{"buildOnPush":true}})"));
    // Plays both moments of a wait through one route. The query limit=1 is the read before the
    // upload and shows build 41 as the newest; any other query gets 42 as well, as if the publish
    // had queued it.
    wiki.route("GET", "/api/pages/acme/tool/models/builds", [this](const Request& r) {
      if (r.query() == "limit=1") return Reply::json(200, R"({"builds":[{"id":41,"status":"passed"}]})");
      return Reply::json(200, Json{{"builds", Json::array({Json{{"id", 42},
                                                                {"status", build_status},
                                                                {"trigger", "publish"}},
                                                           Json{{"id", 41}, {"status", "passed"}}})}}
                                  .dump());
    });
  }
  // Puts the two common flags before the caller's arguments and sets a 20 ms poll interval to keep
  // the tests short.
  CliResult publish_wait(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    args.insert(args.begin(), {"--skip-lint", "--wait"});
    env.emplace_back("ZORV_WIKI_MODEL_POLL_MS", "20");
    return publish(args, env);
  }
};

TEST_F(PublishWait, FollowsTheBuildThePublishQueued) {
  const CliResult human = publish_wait({});
  ASSERT_EQ(human.status, 0) << human;
  EXPECT_NE(human.err.find("waiting for the model build (up to 600 s; Ctrl-C leaves it running)"), std::string::npos)
      << human;
  const auto t = targets();
  // The order is essential: read after the upload, the newest build could already be 42, and a
  // wait for something newer than 42 would find nothing.
  EXPECT_LT(index_of(t, "GET /api/pages/acme/tool/models/builds?limit=1"), index_of(t, "POST /api/packages/tool/publish"));

  // A failed build makes the command exit 1 while the envelope still says "ok", because the
  // package itself was published. The build's own result is under data.model.exit.
  for (const auto& [status, exit] : std::vector<std::pair<std::string, int>>{{"passed", 0}, {"failed", 1}}) {
    SCOPED_TRACE(status);
    build_status = status;
    const CliResult r = publish_wait({"--json"});
    EXPECT_EQ(r.status, exit) << r;
    EXPECT_EQ(r.err.find("waiting for the model build"), std::string::npos) << r;
    const Json env = parse_json(r.out);
    EXPECT_EQ(env["status"], "ok") << r;
    EXPECT_EQ(env["data"]["model"]["exit"], exit) << r;
  }
}

// Most rows give the wait no build to follow, and one shows an answer that looks like another page
// but is not. All must exit 0, since a wait that is skipped does not undo a successful publish.
TEST_F(PublishWait, WhenTheWaitHasNothingToFollow) {
  struct Case {
    std::string name;
    std::string answer;
    // Runs just before the row's publish, for rows that need other routes.
    std::function<void()> setup;
    std::string skipped;     // the model_skipped reason; empty: a waited outcome
    std::string hint;        // a code in the hints
    bool follows = false;    // the wait read the builds after the upload
  };
  // Routes set by a row stay for the rows after it. The pre-read failure must therefore remain
  // last, as it breaks the builds route the others rely on.
  const std::vector<Case> cases = {
      {"unchanged", R"({"owner":"acme","unchanged":true})", [] {}, "", "MODEL_NO_BUILD_QUEUED"},
      {"unchanged by its hint", R"({"owner":"acme","hints":[{"code":"PUBLISH_UNCHANGED","message":"same"}]})", [] {},
       "", "MODEL_NO_BUILD_QUEUED"},
      {"case differs", R"({"owner":"ACME","url":"/ACME/Tool"})",
       [this] {
         // The answer spells the page ACME/Tool. The difference in case still counts as the same
         // page, and the builds are then read under the owner's returned spelling with the local
         // slug: ACME/tool.
         wiki.route("GET", "/api/pages/ACME/tool/models/builds",
                    Reply::json(200, R"({"builds":[{"id":42,"status":"passed","trigger":"publish"}]})"));
       },
       "", "", true},
      {"other page", R"({"owner":"other"})", [] {}, "other_page", "MODEL_WAIT_SKIPPED"},
      {"pre-read fails", R"({"owner":"acme"})",
       [this] { wiki.route("GET", "/api/pages/acme/tool/models/builds", Reply::json(500, R"({"error":"boom"})")); },
       "pre_read_failed", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    wiki.route("POST", "/api/packages/tool/publish", Reply::json(200, c.answer));
    wiki.clear_requests();
    const CliResult r = publish_wait({"--json"});
    ASSERT_EQ(r.status, 0) << r;
    const Json env = parse_json(r.out);
    if (!c.skipped.empty()) {
      EXPECT_EQ(env["data"]["model_skipped"], c.skipped) << r.out;
    }
    if (!c.hint.empty()) {
      EXPECT_NE(index_of(hint_codes(env), c.hint), -1) << r.out;
    }
    // The wait asks with limit=20, which tells it apart from the limit=1 read before the upload.
    if (c.follows) {
      EXPECT_NE(index_of(targets(), "GET /api/pages/ACME/tool/models/builds?limit=20"), -1)
        << ::testing::PrintToString(targets());
    }
  }
}

// Closes off every source of an owner: the target lookup fails, the user lookup gives 401, and the
// answer's url is just /tool. The publish still succeeds under the bare slug, and the wait is
// skipped with its reason.
TEST_F(PublishWait, ABareSlugWithoutASignedInUserHasNoOwner) {
  wiki.route("GET", "/api/packages/tool/publish-target", Reply::json(500, "{}"));
  wiki.route("GET", "/auth/me", Reply::json(401, R"({"error":"no"})"));
  wiki.route("GET", "/api/pages/tool", Reply::json(404, "{}"));
  wiki.route("GET", "/api/packages/tool/versions", Reply::json(404, "{}"));
  wiki.route("POST", "/api/packages/tool/publish", Reply::json(200, R"({"url":"/tool"})"));
  const CliResult r = publish_wait({"--json"});
  ASSERT_EQ(r.status, 0) << r;
  const Json env = parse_json(r.out);
  EXPECT_EQ(env["data"]["model_skipped"], "no_owner") << r.out;
  // The refused user lookup must not be repeated.
  EXPECT_EQ(wiki.requests_to("GET", "/auth/me").size(), 1u);
}

}  // namespace
}  // namespace zw::test
