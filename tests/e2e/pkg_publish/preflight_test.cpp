// `pkg publish` before anything is packed: the checks in their order and the refusals that end
// the run with nothing uploaded.
#include <sys/stat.h>

#include "publish_fixture.h"
#include "support/json_util.h"

namespace zw::test {
namespace {

// Each case must end with exit status 1, nothing on standard output, the expected request count
// and an unchanged package.json. An empty stage or text switches off that one check, so a case
// says only what it can pin. The ".." slug is refused although it passes --skip-lint, and before
// any request is made.
TEST_F(PublishE2E, RefusalsEndTheRunBeforeTheUpload) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string manifest;  // empty: the default one
    std::string stage;     // empty: a plain error on standard error
    std::string text;      // in standard error
    std::size_t requests;  // how many the wiki saw
  };
  const std::vector<Case> cases = {
      {"private and public", {"--private", "--public"}, "", "", "--private and --public are mutually exclusive", 0},
      {"no slug", {}, R"({"name":"tool","type":"bootstrap","version":"1.2.0","description":"Sets up the acme tool chain","dependencies":{}})",
       "validate", "", 0},
      {"damaged manifest", {}, "{\"slug\": \"tool\",", "", "failed to parse package.json", 0},
      {"slug ..", {"--skip-lint"},
       R"({"name":"tool","slug":"..","type":"bootstrap","version":"1.2.0","description":"Sets up the acme tool chain","dependencies":{}})", "",
       "..", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_manifest(c.manifest.empty() ? std::string(kToolManifest) : c.manifest);
    // Read after set_manifest(), so the comparison at the end covers only what the run itself does
    // to the file.
    const std::string before = read_or_missing(pkg() / "package.json");
    // The cases share one wiki, so the log is emptied to make the count belong to this case alone.
    wiki.clear_requests();
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const CliResult r = publish(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    if (!c.stage.empty()) {
      // Parsed only for cases with a stage: the others end in a plain error, which is matched as
      // text.
      EXPECT_EQ(envelope(r)["data"]["stage"], c.stage) << r;
    }
    if (!c.text.empty()) {
      EXPECT_NE(r.err.find(c.text), std::string::npos) << r;
    }
    EXPECT_EQ(wiki.request_count(), c.requests) << r;
    EXPECT_EQ(read_or_missing(pkg() / "package.json"), before);
  }
}

TEST_F(PublishE2E, NoTokenIsRefusedFirst) {
  // Built from runner() and not publish(), because publish() always sets ZORV_WIKI_TOKEN and this
  // refusal depends on its absence.
  CliRun run = runner();
  run.cwd(pkg());
  const CliResult r = run.run({"pkg", "publish"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("not authenticated: inside an Zorv container the token is read from /var/run/zorv/api-key "
                       "automatically; otherwise run `zorv-wiki auth token --set <TOKEN>`"),
            std::string::npos)
      << r;
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(PublishE2E, RefusedTargetsStopAtTheTargetStage) {
  struct Case {
    std::string name;
    Reply reply;
    std::vector<std::string> args;
    std::string manifest_owner;
    // The status the envelope reports, which can differ from the reply's own: a 200 whose body
    // holds a conflict is reported as 409.
    int http_status;
    std::vector<std::string> expect_codes;  // must appear, in this order
  };
  const std::vector<Case> cases = {
      {"403", Reply::json(403, R"({"error":"forbidden","code":"FORBIDDEN"})"), {}, "", 403, {}},
      {"2xx conflict", Reply::json(200, R"({"conflict":{"owner":"zed","slug":"tool"}})"), {}, "", 409, {}},
      {"404 for --owner", Reply::json(404, R"({"error":"no page","code":"PAGE_NOT_FOUND"})"), {"--owner", " @bob"},
       "", 404, {"WRITE_GRANT_NEEDED"}},
      {"manifest owner", Reply::json(403, R"({"error":"nope","data":{"owner":"acme"}})"), {}, "carol", 403,
       {"MANIFEST_OWNER_IGNORED"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsed anew for each case, so an owner set for one case doesn't carry over into the next.
    Json manifest = parse_json(std::string(kToolManifest));
    if (!c.manifest_owner.empty()) manifest["owner"] = c.manifest_owner;
    set_manifest(manifest.dump());
    wiki.route("GET", "/api/packages/tool/publish-target", c.reply);
    wiki.clear_requests();
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const CliResult r = publish(args);
    ASSERT_EQ(r.status, 1) << r;
    const Json env = envelope(r);
    EXPECT_EQ(env["status"], "error");
    // Pins the key order as well as the key: stage must come first, although http_status and
    // response would both precede it alphabetically.
    EXPECT_EQ(env["data"].begin().key(), "stage");
    EXPECT_EQ(env["data"]["stage"], "target");
    EXPECT_EQ(env["data"]["http_status"], c.http_status);
    EXPECT_TRUE(env["data"].contains("response"));
    const auto got = hint_codes(env);
    // Starting at -1 makes one comparison do two jobs. A missing code gives -1, which is not
    // greater than -1, and a code found too early is not greater than the previous position. Other
    // hints may stand between the expected ones.
    std::ptrdiff_t last = -1;
    for (const auto& code : c.expect_codes) {
      const auto at = index_of(got, code);
      EXPECT_GT(at, last) << code << " in " << env["hints"].dump();
      last = at;
    }
    if (c.name == "404 for --owner") {
      // The option was given as " @bob", with a blank and an @, yet the message must say "bob":
      // the owner is normalised before it is shown.
      const std::string message = env["hints"][static_cast<std::size_t>(index_of(got, "WRITE_GRANT_NEEDED"))]["message"];
      EXPECT_NE(message.find("--owner bob: bob/tool"), std::string::npos) << message;
    }
    // The target query is the only request, so a refusal here comes before the page, version and
    // upload requests.
    EXPECT_EQ(wiki.request_count(), 1u) << r;
  }
}

// The same 404 that refuses a run with --owner is no refusal without it: the run continues to
// exactly one upload.
TEST_F(PublishE2E, A404TargetWithoutOwnerGoesOn) {
  wiki.route("GET", "/api/packages/tool/publish-target", Reply::json(404, R"({"code":"PAGE_NOT_FOUND"})"));
  const CliResult r = publish({"--skip-lint", "--json"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(uploads().size(), 1u);
}

TEST_F(PublishE2E, LintGate) {
  // A files[] entry that matches nothing is never skippable; without --skip-lint it is an
  // ordinary lint error with the re-run advice.
  Json manifest = parse_json(std::string(kToolManifest));
  // The fixture writes install.sh but no missing/ folder, so only the second entry matches
  // nothing.
  manifest["files"] = Json::array({"install.sh", "missing/"});
  set_manifest(manifest.dump());
  for (bool skip : {true, false}) {
    SCOPED_TRACE(skip);
    wiki.clear_requests();
    const CliResult r =
        publish(skip ? std::vector<std::string>{"--skip-lint", "--json"} : std::vector<std::string>{"--json"});
    ASSERT_EQ(r.status, 1) << r;
    const Json env = envelope(r);
    EXPECT_EQ(env["data"]["stage"], "lint");
    const auto got = hint_codes(env);
    EXPECT_NE(index_of(got, "PKG_FILES_ENTRY_MISSING"), -1) << env.dump();
    ASSERT_FALSE(got.empty());
    // The advice hint closes the list in both passes under the same code; only its message and
    // command tell the two situations apart.
    EXPECT_EQ(got.back(), "SKIP_LINT");
    const Json& last = env["hints"].back();
    if (skip) {
      EXPECT_TRUE(last["message"].get<std::string>().starts_with("--skip-lint does not cover these")) << last;
      // Every hint but the closing advice has its entry in data.errors, so two hints go with one
      // error.
      EXPECT_EQ(env["data"]["errors"].size(), got.size() - 1);
    } else {
      EXPECT_TRUE(last["message"].get<std::string>().starts_with("re-run with --skip-lint")) << last;
      // The empty default turns an absent cmd into a failed comparison instead of an exception.
      EXPECT_EQ(last.value("cmd", ""), "zorv-wiki pkg publish --skip-lint");
    }
    EXPECT_TRUE(uploads().empty());
  }
}

TEST_F(PublishE2E, SkillWithoutHeroIsRefusedEvenUnderSkipLintButBrandPasses) {
  // The %s marks are filled in by the loop below, not by a printf call; name and slug both receive
  // the same text.
  const std::string skill = R"({"name":"%s","slug":"%s","type":"skill","version":"1.2.0","title":"Acme Skill",
    "description":"Teaches the agent to drive the acme tool chain","dependencies":{},
    "scripts":{"install":"./install.sh","uninstall":"./uninstall.sh"}})";
  // The manifest's uninstall script has to exist in the folder; install.sh is already there from
  // the fixture.
  put_file(pkg() / "uninstall.sh", "#!/bin/sh\nset -e\necho removing\n");
  put_file(pkg() / "SKILL.md", "---\nname: tool\ndescription: Use when the user asks for the tool\n---\n\nBody\n");
  for (const std::string slug : {"tool", "brand"}) {
    SCOPED_TRACE(slug);
    std::string m = skill;
    // The search restarts from the beginning after each replacement and ends only because neither
    // slug contains "%s" itself. The 2 is the length of that mark.
    for (auto at = m.find("%s"); at != std::string::npos; at = m.find("%s")) m.replace(at, 2, slug);
    set_manifest(m);
    // The fixture has target and upload routes for "tool" only, so "brand" needs its own. Its
    // remaining queries get the 404 fallback, and the run still succeeds.
    wiki.route("GET", "/api/packages/" + slug + "/publish-target",
               Reply::json(200, R"({"owner":"acme","exists":false})"));
    wiki.route("POST", "/api/packages/" + slug + "/publish", Reply::json(200, R"({"owner":"acme"})"));
    wiki.clear_requests();
    const CliResult r = publish({"--skip-lint", "--json"});
    // Nothing but the name and slug differs from the refused manifest, so the slug or name alone
    // lifts the hero requirement. The checks below describe the refusal and don't apply.
    if (slug == "brand") {
      EXPECT_EQ(r.status, 0) << r;
      continue;
    }
    ASSERT_EQ(r.status, 1) << r;
    const Json env = envelope(r);
    EXPECT_EQ(env["data"]["stage"], "lint") << r;
    const auto got = hint_codes(env);
    // Two entries at least, so that the first and last hints checked next are different ones.
    ASSERT_GE(got.size(), 2u) << env.dump();
    EXPECT_EQ(got.front(), "HERO_REQUIRED");
    EXPECT_EQ(got.back(), "LUMA_FORGE");
    EXPECT_EQ(env["hints"].back().value("cmd", ""), "luma-forge pose <owner>/<slug> --surface webview");
  }
}

// The blocks run in order and share state: the public target set here serves the first three, and
// the last one replaces it. Each later block clears the request log, since its checks count only
// its own run.
TEST_F(PublishE2E, HardwarePrecheck) {
  const std::string hardware = R"({"name":"tool","slug":"tool","type":"hardware","version":"1.2.0",
    "title":"Acme Board","description":"A small board that drives the acme tool chain","dependencies":{}})";
  set_manifest(hardware);
  wiki.route("GET", "/api/packages/tool/publish-target",
             Reply::json(200, R"({"owner":"acme","exists":true,"visibility":"public"})"));
  // A public page without a .glb anywhere is refused; the listing was read.
  {
    const CliResult r = publish({"--skip-lint", "--json"});
    ASSERT_EQ(r.status, 1) << r;
    const Json env = envelope(r);
    EXPECT_EQ(env["data"]["stage"], "hardware_precheck");
    // Joined from the owner in the target reply and the slug in the manifest.
    EXPECT_EQ(env["data"]["ref"], "acme/tool");
    EXPECT_EQ(env["data"]["public"], true);
    EXPECT_EQ(hint_codes(env).back(), "HARDWARE_PRECHECK");
    EXPECT_EQ(wiki.requests_to("GET", "/api/pages/acme/tool/files").size(), 1u);
    EXPECT_TRUE(uploads().empty());
  }
  // "00" is not "0": the precheck still runs.
  {
    wiki.clear_requests();
    const CliResult r = publish({"--skip-lint", "--json"}, {{"ZORV_WIKI_HARDWARE_PRECHECK", "00"}});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(envelope(r)["data"]["stage"], "hardware_precheck");
  }
  // "0" skips it, and with it the listing.
  {
    wiki.clear_requests();
    const CliResult r = publish({"--skip-lint", "--json"}, {{"ZORV_WIKI_HARDWARE_PRECHECK", "0"}});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_TRUE(wiki.requests_to("GET", "/api/pages/acme/tool/files").empty());
    EXPECT_EQ(uploads().size(), 1u);
  }
  // A new private page: no page read, no listing, and the gate's notes reach the report.
  {
    // Replaces the earlier route for the same path, so the target no longer exists and --private
    // decides the visibility.
    wiki.route("GET", "/api/packages/tool/publish-target", Reply::json(200, R"({"owner":"acme","exists":false})"));
    wiki.clear_requests();
    const CliResult r = publish({"--skip-lint", "--private", "--json"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_TRUE(wiki.requests_to("GET", "/api/pages/acme/tool").empty());
    EXPECT_TRUE(wiki.requests_to("GET", "/api/pages/acme/tool/files").empty());
    const auto got = hint_codes(envelope(r));
    // The run succeeded, so this code is a note in the success report and not a reason for
    // refusal.
    EXPECT_NE(index_of(got, "HARDWARE_3D_MODEL_REQUIRED"), -1) << r.out;
  }
}

TEST_F(PublishE2E, VersionCheck) {
  struct Case {
    std::string name;
    std::string versions;
    Reply tags;
    std::string manifest_version;
    bool passes;
    bool first_publish;  // the declared hero ships only on a first publish
  };
  // The latest tag is the yardstick when there is one: 1.1.0 passes against tag 1.0.0 although
  // 1.2.0 is published. Without a tag the newest version counts, and 1.1.0 is refused against
  // 1.2.0. Equal versions pass, with the tag also read from a body lacking the dist_tags wrapper.
  // A version whose type is null doesn't count, so 9.0.0 neither blocks 1.2.0 nor ends the
  // first-publish state.
  const std::vector<Case> cases = {
      {"latest tag wins over newest", R"({"versions":[{"version":"1.2.0","type":"bootstrap"}]})",
       Reply::json(200, R"({"dist_tags":{"latest":"1.0.0"}})"), "1.1.0", true, false},
      {"no tag: newest refuses", R"({"versions":[{"version":"1.2.0","type":"bootstrap"}]})",
       Reply::json(404, R"({"error":"none"})"), "1.1.0", false, false},
      {"equal passes", R"({"versions":[{"version":"1.2.0","type":"bootstrap"}]})",
       Reply::json(200, R"({"latest":"1.2.0"})"), "1.2.0", true, false},
      {"null types keep first publish", R"({"versions":[{"version":"9.0.0","type":null}]})",
       Reply::json(404, R"({})"), "1.2.0", true, true},
  };
  put_file(pkg() / "docs/hero.png", "\x89PNG\r\n\x1a\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json manifest = parse_json(std::string(kToolManifest));
    manifest["version"] = c.manifest_version;
    // Declared in every case, so whether the image is packed depends on the publish history and
    // not on the manifest.
    manifest["hero"] = Json{{"path", "docs/hero.png"}};
    set_manifest(manifest.dump());
    wiki.route("GET", "/api/packages/acme/tool/versions", Reply::json(200, c.versions));
    wiki.route("GET", "/api/packages/acme/tool/dist-tags", c.tags);
    wiki.clear_requests();
    const CliResult r = publish({"--skip-lint", "--json"});
    if (!c.passes) {
      EXPECT_EQ(r.status, 1) << r;
      // The text holds the numbers of the one refused case, 1.1.0 against 1.2.0; another refused
      // case with other versions would need its own.
      EXPECT_NE(r.err.find("refusing to publish tool@1.1.0 (any): newer any version 1.2.0 is already published. Use "
                           "`zorv-wiki pkg version <bump>` to pick a newer version."),
                std::string::npos)
          << r;
      EXPECT_TRUE(uploads().empty());
      continue;
    }
    ASSERT_EQ(r.status, 0) << r;
    // Fatal on purpose: front() below needs an element.
    ASSERT_EQ(uploads().size(), 1u);
    const auto ups = uploads();
    const auto& up = ups.front();
    auto parts = parse_multipart(up.header("Content-Type"), up.body);
    ASSERT_TRUE(parts);
    // The tarball is taken as the second part of the form, so this index follows the order in
    // which the command writes its parts.
    const auto members = read_tarball((*parts)[1].data);
    EXPECT_EQ(members.contains("./docs/hero.png"), c.first_publish);
  }
}

TEST_F(PublishE2E, OrgGoesIntoTheVersionQueries) {
  // The owner becomes x, which moves the version queries to /x/tool. Its dist-tags path has no
  // route and gets the fixture's 404, which counts as no tag.
  wiki.route("GET", "/api/packages/tool/publish-target", Reply::json(200, R"({"owner":"x","exists":false})"));
  wiki.route("GET", "/api/packages/x/tool/versions", Reply::json(200, R"({"versions":[]})"));
  const CliResult r = publish({"--skip-lint", "--org", "x", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  const auto t = targets();
  // Whole request lines are compared, so the query must be exactly org=x, with no further
  // parameter.
  EXPECT_NE(index_of(t, "GET /api/packages/x/tool/versions?org=x"), -1) << ::testing::PrintToString(t);
  EXPECT_NE(index_of(t, "GET /api/packages/x/tool/dist-tags?org=x"), -1) << ::testing::PrintToString(t);
}

}  // namespace
}  // namespace zw::test
