// `page bounds`, `layouts`, `body`, `health`, `verify`, `verification`, `render` and `bom` as the
// real binary against the fake wiki.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

using Strings = std::vector<std::string>;

// Each test registers replies on the fake wiki, runs one page subcommand through page() and
// compares the printed text or the JSON envelope. Subcommands that accept a bare slug first ask
// the wiki for the owner-qualified name, which lookup() answers; targets() then shows which
// requests were really made.
class PageInspect : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;

  // Text mode is the default here, since most tests compare the human output in full. Pass true to
  // get the envelope: on standard output after success, on standard error after a failure.
  CliResult page(std::vector<std::string> words, bool json = false) const {
    words.insert(words.begin(), "page");
    CliRun run(home);
    run.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e");
    if (json) run.env("ZORV_WIKI_JSON", "1");
    return run.run(words);
  }
  // Returns a pointer into the envelope, or null if the code is absent. The envelope must outlive
  // it: calling value() on the result within the same statement works with a temporary, but
  // keeping the pointer needs a named envelope.
  static const Json* hint(const Json& envelope, std::string_view code) {
    if (const Json* hs = json::find(envelope, "hints"))
      for (const Json& h : *hs)
        if (h.value("code", "") == code) return &h;
    return nullptr;
  }
  // Answers the lookup of a bare slug or public id with its owner-qualified name.
  void lookup(const std::string& token, const std::string& owner, const std::string& slug) {
    // Doubled braces are literal ones for fmt. The owner and slug are pasted in without JSON
    // escaping, so they must not contain quotes or backslashes.
    wiki.route("GET", "/api/pages/" + token,
               Reply::json(200, fmt::format(R"({{"page":{{"owner":"{}","slug":"{}"}}}})", owner, slug)));
  }
  // All the requests in order, with targets as sent. Comparing the whole list also proves that no
  // other request was made.
  Strings targets() const { return request_lines(wiki); }
};

// ---- page bounds

constexpr const char* kBox =
    R"({"page":"acme/w","size":[10,20.5,3],"unit":"mm","min":[0,0,0],"max":[10,20.5,3],"upAxis":"z"})";

// A single reference has a route of its own; the batch route is used from two references on. Text
// mode rebuilds the box as a line, while JSON mode hands on the reply's data unchanged.
TEST_F(PageInspect, BoundsOneReferenceUsesThePageRoute) {
  wiki.route("GET", "/api/pages/acme/w/bounds", Reply::json(200, kBox));
  CliResult r = page({"bounds", "acme/w"});
  ASSERT_EQ(r.status, 0) << r;
  // Whole numbers print without decimals and 20.5 keeps its own. The ranges pair min with max for
  // each axis.
  EXPECT_EQ(r.out, "acme/w  10 x 20.5 x 3 mm  (x 0..10, y 0..20.5, z 0..3, Z up)\n");
  EXPECT_EQ(r.err, "");

  r = page({"bounds", "acme/w"}, true);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(parse_json(r.out)["data"], Json::parse(kBox));

  wiki.route("GET", "/api/pages/acme/gone/bounds", Reply::json(404, R"({"error":"no page"})"));
  r = page({"bounds", "acme/gone"});
  // A page that is not found is a failure here; in a batch a page without a box is only a row and
  // a hint.
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
}

// Only the two references without an owner are looked up; acme/b goes straight into the batch. In
// the query the slash inside each reference is encoded, while the commas between them stay bare
// because they separate the list.
TEST_F(PageInspect, BoundsBatchCanonicalisesAndEncodesWholeReferences) {
  lookup("widget", "acme", "widget");
  lookup("pg_c", "acme", "c");
  // The second and third results do not name their page, so they can only be matched to the
  // references by position.
  wiki.route("GET", "/api/bounds", Reply::json(200, R"({"unit":"in","pages":[
    {"page":"acme/widget","size":[1,2,3],"unit":"in"},
    {"error":"No bounding box: no model."},
    {"size":[4,5,6],"unitSource":"inferred"}]})"));
  CliResult r = page({"bounds", "widget", "pg_c", "acme/b"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(targets(), (Strings{"GET /api/pages/widget", "GET /api/pages/pg_c",
                                "GET /api/bounds?refs=acme%2Fwidget,acme%2Fc,acme%2Fb"}));
  // The error text loses its "No bounding box:" opening and its final stop, since the line already
  // says "no box". The third row has no unit of its own and is shown in mm, not in the reply's
  // "in".
  EXPECT_EQ(r.out, "acme/widget  1 x 2 x 3 in\nacme/c  no box: no model\nacme/b  4 x 5 x 6 mm (unit inferred)\n");
  EXPECT_EQ(r.err, "hint [MODEL_BOUNDS_UNAVAILABLE]: 1 of 3 pages have no box: no 3D model, or a page you cannot read\n");
}

// 250 references are sent as batches of 100, 100 and 50, and the results are joined into one list.
TEST_F(PageInspect, BoundsBatchesOfAHundredKeepTheLastUnit) {
  int call = 0;
  // Each batch gets a different reply: two rows without a box and a unit, then one row and no
  // unit, then a "pages" that is not a list and adds no rows.
  wiki.route("GET", "/api/bounds", [&call](const Request&) {
    ++call;
    if (call == 1) return Reply::json(200, R"({"unit":"cm","pages":[{"error":null},{"error":"x"}]})");
    if (call == 2) return Reply::json(200, R"({"pages":[{"size":[1,1,1]}]})");
    return Reply::json(200, R"({"pages":"none"})");
  });
  Strings refs{"bounds"};
  for (int i = 0; i < 250; ++i) refs.push_back(fmt::format("acme/p{}", i));
  CliResult r = page(refs, true);
  ASSERT_EQ(r.status, 0) << r;
  const auto sent = wiki.requests_to("GET", "/api/bounds");
  ASSERT_EQ(sent.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string q = sent[i].query();
    // A batch of n references has n - 1 commas: 99, 99 and 49.
    EXPECT_EQ(std::count(q.begin(), q.end(), ','), i < 2 ? 99 : 49) << i;
  }
  EXPECT_TRUE(sent[2].query().starts_with("refs=acme%2Fp200,acme%2Fp201,"));
  const Json env = parse_json(r.out);
  // The count is the number of rows received, 2 + 1 + 0 = 3, not the 250 asked for. The unit stays
  // "cm" because the later replies name none and so do not replace it.
  EXPECT_EQ(env["data"], Json::parse(R"({"unit":"cm","count":3,"pages":[{"error":null},{"error":"x"},{"size":[1,1,1]}]})"));
  EXPECT_EQ(hint(env, "MODEL_BOUNDS_UNAVAILABLE")->value("message", ""),
            "2 of 3 pages have no box: no 3D model, or a page you cannot read");

  // Fewer results than references: one line per result received.
  call = 0;
  // The call counter was set back, so the same three replies are served again for the text form. A
  // null error prints as a bare "no box", while "x" is added after a colon.
  r = page(refs);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "acme/p0  no box\nacme/p1  no box: x\nacme/p2  1 x 1 x 1 mm\n");
}

// If no page has a box the command still succeeds and says so in a hint. An error reply for the
// batch itself makes it fail.
TEST_F(PageInspect, BoundsWithoutAnyBoxAndARefusedBatch) {
  wiki.route("GET", "/api/bounds", Reply::json(200, R"({"pages":[{"error":"gone"},{"error":"gone"}]})"));
  CliResult r = page({"bounds", "a/x", "a/y"}, true);
  ASSERT_EQ(r.status, 0) << r;
  // No reply named a unit, so the default is reported.
  EXPECT_EQ(parse_json(r.out)["data"]["unit"], "mm");
  EXPECT_EQ(hint(parse_json(r.out), "MODEL_BOUNDS_UNAVAILABLE")->value("message", ""),
            "2 of 2 pages have no box: no 3D model, or a page you cannot read");

  wiki.route("GET", "/api/bounds", Reply::json(400, R"({"code":"MODEL_BOUNDS_TOO_MANY","error":"too many"})"));
  r = page({"bounds", "a/x", "a/y"}, true);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(parse_json(r.err).value("status", ""), "error") << r;
}

// ---- page layouts, body and health

TEST_F(PageInspect, LayoutsResolveABareSlugAndPrintTheLines) {
  // The reference is typed without its owner, so the layouts request can only succeed with the
  // name from this lookup.
  lookup("board", "acme", "board");
  // Members are left out on purpose in several places, to pin down what the text shows in their
  // stead.
  wiki.route("GET", "/api/pages/acme/board/layouts", Reply::json(200, R"({"page":"acme/board",
    "layouts":[{"name":"main","status":"warnings","primary":true,"path":"layouts/main.json",
      "counts":{"molecules":1,"types":2,"wires":3},
      "issues":[{"level":"warn","code":"W1","at":"/wires/0","message":"dangling"},{"level":"info","message":"m"}],
      "molecules":[{"ref":"acme/psu","count":2},{"hidden":true,"ref":"x"},{"id":"m-9","count":0}]},
     {"name":"alt","status":"ok","path":"layouts/alt.json"}],
    "used_in":[{"ref":"acme/robot","layouts":[{"name":"top","count":2},{"name":"side"}]}]})"));
  CliResult r = page({"layouts", "board"});
  ASSERT_EQ(r.status, 0) << r;
  // An issue without a code loses its brackets, and one without a place shows "/". The hidden
  // molecule gets a fixed phrase and its ref is not printed. A molecule whose count is missing or
  // 0 shows x1, but a layout under "used in" without a count shows x0. A layout without counts
  // prints zeros.
  EXPECT_EQ(r.out,
            "main  warnings  1 molecule (2 types), 3 wires  layouts/main.json  (primary)\n"
            "    warn [W1] /wires/0  dangling\n"
            "    info /  m\n"
            "    acme/psu x2\n"
            "    a molecule you don't have access to x1\n"
            "    m-9 x1\n"
            "alt  ok  0 molecules (0 types), 0 wires  layouts/alt.json\n"
            "used in:\n"
            "  acme/robot  top x2, side x0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(wiki.requests_to("GET", "/api/pages/acme/board/layouts").size(), 1u);
}

TEST_F(PageInspect, BodyResolvesABareSlugAndPrintsItsLines) {
  lookup("res", "acme", "res");
  // The hash has 20 characters, more than the first output line shows, so the test can tell the
  // short form from the full one.
  wiki.route("GET", "/api/pages/acme/res/body",
             Reply::json(200, R"({"sha256":"0123456789abcdef0123","box":{"size":[1,2,0.5]},"source":"kicad",
                                     "sharedWith":2})"));
  CliResult r = page({"body", "res"});
  ASSERT_EQ(r.status, 0) << r;
  // The first line cuts the hash to 12 characters to be read; the second repeats it in full
  // because it is a command to be copied.
  EXPECT_EQ(r.out,
            "acme/res  body 0123456789ab  1 x 2 x 0.5 mm  shared with 2 other parts  (kicad)\n"
            "  parts on this body: zorv-wiki body 0123456789abcdef0123\n");
  EXPECT_EQ(wiki.requests_to("GET", "/api/pages/acme/res/body").size(), 1u);
  EXPECT_EQ(r.err, "");
}

// The request goes to the resolved acme/board, but the suggested command must say "board", the
// word the user typed. Both subcommands are checked because each resolves the name before it
// fails.
TEST_F(PageInspect, FailuresNameTheReferenceAsTyped) {
  lookup("board", "acme", "board");
  for (const char* sub : {"layouts", "body"}) {
    // A code whose advice names "<owner>/<slug>": the typed reference stands in, not the resolved one.
    wiki.route("GET", std::string("/api/pages/acme/board/") + sub, Reply::json(404, R"({"code":"BOM_NONE"})"));
    CliResult r = page({sub, "board"}, true);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    const Json env = parse_json(r.err);
    const Json* h = hint(env, "BOM_NONE");
    // Checked before the pointer is used, so that a missing hint fails with the run's output
    // shown.
    ASSERT_NE(h, nullptr) << r;
    EXPECT_EQ(h->value("cmd", ""), "zorv-wiki repo push board -m \"bill of materials\" --files bom.csv") << sub;
  }
}

// Unlike layouts and body, health makes no lookup. The full list of requests proves it: one
// request, with the bare slug in the path.
TEST_F(PageInspect, HealthSendsTheSlugAsTyped) {
  wiki.route("GET", "/api/pages/board/health", Reply::json(200, R"({"issues":[]})"));
  CliResult r = page({"health", "board"}, true);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(targets(), Strings{"GET /api/pages/board/health"});
  EXPECT_EQ(parse_json(r.out)["data"], Json::parse(R"({"issues":[]})"));

  wiki.route("GET", "/api/pages/board/health", Reply::json(404, R"({"error":"no"})"));
  r = page({"health", "board"});
  EXPECT_EQ(r.status, 1) << r;
}

// ---- page verify and verification

constexpr const char* kLog = R"({"tone":"stale","verified_count":2,"open":1,"scopes":["footprint","pinout"],
  "entries":[{"index":1,"date":"2026-01-01","status":"verified","title":"fp","by":{"name":"Ann","handle":"ann"}}]})";

// Covers both ends: a signature with just a title and one with all the options used here, each
// against a reply that holds only part of what the text wants to show.
TEST_F(PageInspect, VerifySignsWithOnlyTheGivenMembers) {
  // kLog goes in as an argument, so its own braces are not read as format fields. The reply has a
  // log but no index, commit or entry.
  wiki.route("POST", "/api/pages/acme/r1/verification",
             Reply::json(200, fmt::format(R"({{"verification":{}}})", kLog)));
  CliResult r = page({"verify", "acme/r1", "--title", "fp"});
  ASSERT_EQ(r.status, 0) << r;
  // The missing index and commit print as "?", and the title is blank although --title was given:
  // it is taken from the entry in the reply, not from the command line.
  EXPECT_EQ(r.out,
            "signed verification #? on acme/r1 (commit ?): , 0 file(s) pinned\n"
            "acme/r1: STALE: a pinned file changed or is gone since it was verified; 2 verification(s), 1 open; "
            "scopes footprint, pinout\n"
            "#1 2026-01-01 verified   fp  by Ann (ann)\n");

  wiki.route("POST", "/api/pages/acme/r1/verification",
             Reply::json(200, R"({"index":3,"commit":"abcdef0123456789","entry":{"title":"pads","files":{"a":1,"b":2}}})"));
  // --check is given twice to show that repeated options add up in the order typed. --open changes
  // the wording to "open item".
  r = page({"verify", "acme/r1", "--title", "pads", "--open", "--scope", "footprint", "--check", "fail: x",
            "--check", "y", "--file", "fp.kicad_mod"});
  ASSERT_EQ(r.status, 0) << r;
  // The commit is cut to 7 characters and the pinned files are counted from the entry's two
  // members. This reply brings no log, so the second line says there are no records.
  EXPECT_EQ(r.out, "signed open item #3 on acme/r1 (commit abcdef0): pads, 2 file(s) pinned\n"
                   "acme/r1: no verification records yet\n");
  const auto posts = wiki.requests_to("POST", "/api/pages/acme/r1/verification");
  ASSERT_EQ(posts.size(), 2u);
  // Options that were not given are left out of the body altogether; no empty list or default
  // status is sent for them.
  EXPECT_EQ(json::compact(parse_json(posts[0].body)), R"({"title":"fp"})");
  // A single --scope or --file still becomes a list, and the check text "fail: x" is sent as
  // typed.
  EXPECT_EQ(json::compact(parse_json(posts[1].body)),
            R"({"title":"pads","status":"open","scope":["footprint"],"checks":["fail: x","y"],"files":["fp.kicad_mod"]})");
}

// Retiring changes an existing record: the number goes into the path and the method is PATCH.
TEST_F(PageInspect, VerifyRetireSendsOnlyStatusAndNote) {
  wiki.route("PATCH", "/api/pages/acme/r1/verification/3", Reply::json(200, R"({"commit":"1234567890"})"));
  CliResult r = page({"verify", "acme/r1", "--retire", "3", "--note", "why"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "retired record #3 on acme/r1 (commit 1234567)\nacme/r1: no verification records yet\n");
  r = page({"verify", "acme/r1", "--retire", "3"}, true);
  ASSERT_EQ(r.status, 0) << r;
  // JSON mode keeps the commit at its full length, while the text above shows 7 characters.
  EXPECT_EQ(parse_json(r.out)["data"], Json::parse(R"({"commit":"1234567890"})"));
  const auto patches = wiki.requests_to("PATCH", "/api/pages/acme/r1/verification/3");
  ASSERT_EQ(patches.size(), 2u);
  // The note is sent only when given; the second body has the status alone.
  EXPECT_EQ(json::compact(parse_json(patches[0].body)), R"({"status":"superseded","note":"why"})");
  EXPECT_EQ(json::compact(parse_json(patches[1].body)), R"({"status":"superseded"})");

  wiki.route("PATCH", "/api/pages/acme/r1/verification/9",
             Reply::json(404, R"({"code":"VERIFY_RECORD_NOT_FOUND","error":"no record 9"})"));
  // A record number the wiki does not know is a plain failure with nothing on standard output.
  r = page({"verify", "acme/r1", "--retire", "9"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
}

TEST_F(PageInspect, VerificationLogWithSignLines) {
  Json log = Json::parse(kLog);
  Json checks = Json::array();
  // Eleven checks are three more than the text prints: the loop below expects c0 to c7, and the
  // line after it counts 11 - 8 = 3.
  for (int i = 0; i < 11; ++i) checks.push_back({{"result", "pass"}, {"text", fmt::format("c{}", i)}});
  log["entries"][0]["checks"] = checks;
  // Only files with "pin" set are named as pinned by default, so "b" must not show up in the text.
  Json reply = {{"verification", log},
                {"can_verify", true},
                {"files", Json::parse(R"([{"path":"a.kicad_mod","pin":true},{"path":"b","pin":false},{"path":"c.step","pin":true}])")}};
  wiki.route("GET", "/api/pages/acme/r1/verification", Reply::json(200, reply.dump()));
  CliResult r = page({"verification", "acme/r1"});
  ASSERT_EQ(r.status, 0) << r;
  std::string want =
      "acme/r1: STALE: a pinned file changed or is gone since it was verified; 2 verification(s), 1 open; scopes "
      "footprint, pinout\n#1 2026-01-01 verified   fp  by Ann (ann)\n";
  for (int i = 0; i < 8; ++i) want += fmt::format("   pass c{}\n", i);
  want += "   (3 more checks; --json for all)\n"
          "a new record pins by default: a.kicad_mod, c.step\n"
          "sign one: zorv-wiki page verify acme/r1 --title \"...\" --scope footprint --check \"...\"\n";
  EXPECT_EQ(r.out, want);

  // Without can_verify both closing lines vanish, even though the files are still in the reply:
  // someone who may not sign gets no advice on signing.
  reply.erase("can_verify");
  reply.erase("verification");
  wiki.route("GET", "/api/pages/acme/r1/verification", Reply::json(200, reply.dump()));
  r = page({"verification", "acme/r1"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "acme/r1: no verification records yet\n");
}

// ---- page render

TEST_F(PageInspect, RenderRefusesAReferenceWithoutOwnerOrADotDotPiece) {
  // Neither a bare slug nor a public id is accepted, although other subcommands resolve both
  // through a lookup. The message shows the form to use.
  for (const Strings& line : {Strings{"render", "board", "a.html"}, Strings{"render", "pg_12", "a.html"}}) {
    CliResult r = page(line);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find("page render needs an owner-qualified page: zorv-wiki page render <owner>/<slug> <file>"),
              std::string::npos)
        << r;
  }
  // The path is refused for containing a ".." piece, even though this one would not climb above
  // the top directory.
  CliResult r = page({"render", "acme/b", "docs/../secret"});
  EXPECT_EQ(r.status, 1) << r;
  // Covers all three refusals: they are decided from the command line alone, without a lookup.
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(PageInspect, RenderLiveFileAndMarkdown) {
  // The route is registered with a plain space, while the request and the render_url carry it as
  // %20. The "path" member keeps the name as typed.
  wiki.route("GET", "/acme/site/render/docs/My File.html", Reply::bytes(200, std::string(5000, 'x'), "text/html"));
  CliResult r = page({"render", "acme/site", "docs/My File.html"}, true);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(targets(), Strings{"GET /acme/site/render/docs/My%20File.html"});
  // The content itself is not printed; the 5000 is the length of the body received.
  EXPECT_EQ(parse_json(r.out)["data"],
            (Json{{"render_url", wiki.url("/acme/site/render/docs/My%20File.html")},
                  {"path", "docs/My File.html"},
                  {"bytes", 5000},
                  {"status", "live"}}));

  // The ending is compared without regard to case, and only the last one counts: readme.md.txt is
  // a text file, and .mdx is not taken for markdown.
  const struct {
    const char* path;
    bool markdown;
  } cases[] = {{"README.MD", true}, {"notes.Markdown", true}, {"guide.mdx", false}, {"readme.md.txt", false}};
  for (const auto& c : cases) {
    wiki.route("GET", std::string("/acme/site/render/") + c.path, Reply::text(200, "# hi"));
    r = page({"render", "acme/site", c.path}, true);
    ASSERT_EQ(r.status, 0) << r;
    const Json env = parse_json(r.out);
    const std::string raw = wiki.url(std::string("/acme/site/render/") + c.path);
    EXPECT_EQ(env["data"].contains("raw_url"), c.markdown) << c.path;
    if (c.markdown) {
      const std::string files = wiki.url(std::string("/acme/site/files/") + c.path);
      // For markdown both render_url and url point at the files page, and the render address moves
      // to raw_url. The 4 bytes are the length of "# hi".
      EXPECT_EQ(env["data"], (Json{{"render_url", files}, {"url", files}, {"raw_url", raw}, {"path", c.path},
                                   {"bytes", 4}, {"status", "live"}}));
      EXPECT_EQ(hint_codes(env), Strings{"RENDER_MARKDOWN_FILES_URL"});
    } else {
      EXPECT_EQ(env["data"]["render_url"], raw) << c.path;
      EXPECT_EQ(hint_codes(env), Strings{}) << c.path;
    }
  }
}

// A 404 from the render route can mean a missing file or a wiki without that route. A second
// request for the file through the API tells them apart.
TEST_F(PageInspect, RenderMissingRouteFileCheckAndOtherStatuses) {
  wiki.route("GET", "/acme/site/render/p.html", Reply::json(404, "{}"));
  wiki.route("GET", "/api/pages/acme/site/files/p.html", Reply::text(200, "<html>"));
  CliResult r = page({"render", "acme/site", "p.html"}, true);
  // The file exists, so the route must be what is missing. That is reported as "unavailable" with
  // status 0, not as an error.
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  Json env = parse_json(r.out);
  EXPECT_EQ(env.value("status", ""), "unavailable");
  EXPECT_EQ(env["data"], (Json{{"endpoint", "/acme/site/render/p.html"}}));
  EXPECT_EQ(hint_codes(env), Strings{"ENDPOINT_NOT_YET_AVAILABLE"});

  // A file that may not be read counts like one that is not there, so both answers lead to the
  // same failure.
  for (int check : {404, 403}) {
    wiki.route("GET", "/api/pages/acme/site/files/p.html", Reply::json(check, "{}"));
    r = page({"render", "acme/site", "p.html"}, true);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    env = parse_json(r.err);
    // The status reported is the 404 of the render request, also when the second check answered
    // 403.
    EXPECT_EQ(env["data"], (Json{{"reference", "acme/site"}, {"path", "p.html"}, {"http_status", 404}})) << r;
    EXPECT_EQ(hint_codes(env), Strings{"RENDER_NOT_FOUND"});
  }

  wiki.route("GET", "/acme/site/render/p.html", Reply::json(500, "{}"));
  r = page({"render", "acme/site", "p.html"});
  EXPECT_EQ(r.status, 1) << r;
  // Any other status is reported as it is and is not taken for a missing file.
  EXPECT_NE(r.err.find("render acme/site p.html returned HTTP 500"), std::string::npos) << r;
}

// ---- page bom

constexpr const char* kBom = R"({"path":"bom.csv","lines":[
  {"references":["R1","R2"],"references_text":"R1-R2","quantity":2,"mpn":"RC0603","manufacturer":"Yageo, Inc.",
   "zorv_number":"Z-1","unit_price":0.5},
  {"references_text":"U1","quantity":1,"mpn":"ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ","do_not_populate":true,
   "zorv_number":null},
  {"references":["J1"],"value":"2\" hdr","zorv_number":7}]})";

TEST_F(PageInspect, BomTableAndCsv) {
  lookup("board", "acme", "board");
  wiki.route("GET", "/api/pages/acme/board/bom", Reply::json(200, kBom));
  CliResult r = page({"bom", "board"});
  ASSERT_EQ(r.status, 0) << r;
  // The part name has 40 characters and is cut to 29 plus "...", 32 in all. J1 takes its reference
  // from the list, as it has no text form, and the number 7 is no valid ZPN, so it shows as "-".
  // The reply carries no totals, and the last line prints zeros instead of counting the rows.
  EXPECT_EQ(r.out,
            "acme/board  bom.csv\n"
            "REFS   QTY  PART                                            MAKER        PACKAGE  ZPN  EACH\n"
            "R1-R2  2    RC0603                                          Yageo, Inc.  -        Z-1  $0.50\n"
            "U1     1    ABCDEFGHIJABCDEFGHIJABCDEFGHI...  (not fitted)  -            -        -    -\n"
            "J1     -    2\" hdr                                          -            -        -    -\n"
            "0 lines, 0 parts, 0 of the lines on the wiki\n");
  // U1 has a null ZPN and J1 a number; only a string counts as a match, which makes 2 of 3.
  EXPECT_EQ(r.err,
            "hint [BOM_LINES_UNMATCHED]: 2 of 3 lines have no part on the wiki, or one you cannot open\n"
            "  -> a line is matched best by its ZPN, the Zorv part number: put it in a column named ZPN. A maker's "
            "part number (MPN) works too\n");

  r = page({"bom", "acme/board", "--csv"});
  ASSERT_EQ(r.status, 0) << r;
  // The CSV is meant for other programs: the part name is not cut, the price stays 0.5 and absent
  // values are empty, not "-". References come from the list, joined with a comma and so quoted;
  // U1 has only the text form. Quotes inside a value are doubled.
  EXPECT_EQ(r.out,
            "Reference,Quantity,Value,Package,Manufacturer,MPN,ZPN,Role,Source,Vendor PN,Unit Price,Price From,DNP\n"
            "\"R1, R2\",2,,,\"Yageo, Inc.\",RC0603,Z-1,,,,0.5,,\n"
            "U1,1,,,,ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ,,,,,,,DNP\n"
            "J1,,\"2\"\" hdr\",,,,,,,,,,\n");

  // --csv changes only the human text.
  const CliResult table = page({"bom", "acme/board"}, true);
  const CliResult csv = page({"bom", "acme/board", "--csv"}, true);
  // The two outputs must be identical to the byte, hints included.
  EXPECT_EQ(table.out, csv.out);
  EXPECT_EQ(parse_json(csv.out)["data"], Json::parse(kBom));
}

TEST_F(PageInspect, BomTruncatedAndOtherFilesHints) {
  // other_files holds a number among the names; it must be skipped when the hint is put together.
  Json reply = {{"path", "bom.csv"}, {"truncated", 12}, {"other_files", Json::parse(R"([3, "hw/alt.csv", "b.csv"])")}};
  Json lines = Json::array();
  // Each line has a ZPN string, so no hint about unmatched lines is added to the two expected
  // ones.
  for (int i = 0; i < 500; ++i) lines.push_back({{"zorv_number", "Z"}});
  reply["lines"] = lines;
  wiki.route("GET", "/api/pages/acme/board/bom", Reply::json(200, reply.dump()));
  CliResult r = page({"bom", "acme/board"}, true);
  ASSERT_EQ(r.status, 0) << r;
  const Json env = parse_json(r.out);
  EXPECT_EQ(hint_codes(env), (Strings{"BOM_TRUNCATED", "BOM_OTHER_FILES"}));
  EXPECT_EQ(hint(env, "BOM_TRUNCATED")->value("message", ""), "the wiki reads the first 500 lines; 12 more are in bom.csv");
  EXPECT_EQ(hint(env, "BOM_OTHER_FILES")->value("message", ""), "this is bom.csv; the page also has hw/alt.csv, b.csv");

  // The opposite case: nothing was cut, no other file has a usable name and "lines" is not a list.
  // None of this may lead to a hint or an error.
  wiki.route("GET", "/api/pages/acme/board/bom",
             Reply::json(200, R"({"truncated":0,"other_files":[1,null],"lines":"x"})"));
  r = page({"bom", "acme/board"}, true);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(hint_codes(parse_json(r.out)), Strings{});
}

// Two kinds of 404 get different advice: a wiki without the BOM route, told by its "No such API
// endpoint" text, and a page without a BOM, told by the code BOM_NONE.
TEST_F(PageInspect, BomMissingRouteAndWikiCodes) {
  wiki.route("GET", "/api/pages/acme/board/bom", Reply::json(404, R"({"error":"Not found","hint":"No such API endpoint"})"));
  CliResult r = page({"bom", "acme/board"}, true);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  Json env = parse_json(r.err);
  EXPECT_EQ(hint_codes(env), Strings{"BOM_UNAVAILABLE"}) << r;
  // Without the route the client can still point to the page's files, so listing them is
  // suggested.
  EXPECT_EQ(hint(env, "BOM_UNAVAILABLE")->value("cmd", ""), "zorv-wiki repo ls acme/board");
  EXPECT_EQ(env["data"]["http_status"], 404);

  // A canonical name from the lookup reply is quoted in the suggested command.
  lookup("pg_x", "acme", "my board");
  wiki.route("GET", "/api/pages/acme/my board/bom",
             Reply::json(404, R"({"error":"Not found","hint":"No such API endpoint"})"));
  r = page({"bom", "pg_x"}, true);
  EXPECT_EQ(r.status, 1) << r;
  // The name has a space, so without the quotes a shell would split the copied command into two
  // arguments.
  EXPECT_EQ(hint(parse_json(r.err), "BOM_UNAVAILABLE")->value("cmd", ""), "zorv-wiki repo ls 'acme/my board'") << r;

  wiki.route("GET", "/api/pages/acme/board/bom", Reply::json(404, R"({"code":"BOM_NONE","error":"no BOM"})"));
  r = page({"bom", "acme/board"}, true);
  EXPECT_EQ(r.status, 1) << r;
  env = parse_json(r.err);
  // Must come before the next check, which uses the pointer without a test of its own.
  ASSERT_NE(hint(env, "BOM_NONE"), nullptr) << r;
  EXPECT_EQ(hint(env, "BOM_NONE")->value("cmd", ""),
            "zorv-wiki repo push acme/board -m \"bill of materials\" --files bom.csv");
}

}  // namespace
}  // namespace zw::test
