// The advice a user gets for a wiki reply, end to end: `api` (the real binary) against the fake wiki answering
// one code or status per case, with the hints checked in both output modes and on the right streams.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

// Reaches the program through the environment only, and the main test expects it back unchanged in
// the Authorization header.
constexpr const char* kToken = "tok-advice-0123456789abcdefgh";

// One hint as the user should see it; both printed forms are derived from it.
struct Want {
  std::string level;  // "info", "warn" or "error"
  std::string code;
  std::string message;
  // These last three have defaults, so a case may stop after the message or the action. The
  // members are filled by position: a case that wants a command but no data has to write
  // std::nullopt in between.
  std::optional<std::string> action = std::nullopt;
  std::optional<Json> data = std::nullopt;
  std::optional<std::string> cmd = std::nullopt;
};

// The result is compared as text, so the order of these assignments is part of the expectation:
// level, code, message, action, data, cmd.
Json hint_json(const Want& w) {
  Json h = Json::object();
  h["level"] = w.level;
  h["code"] = w.code;
  h["message"] = w.message;
  // An unset member leaves its key out altogether and is not written as null.
  if (w.action) h["action"] = *w.action;
  if (w.data) h["data"] = *w.data;
  if (w.cmd) h["cmd"] = *w.cmd;
  return h;
}

// Builds the human form, for example "warning [NOT_FOUND]: page not found", then the action after
// "->" and the command after "$". The data is left out on purpose: the program shows it only in
// JSON mode.
std::string hint_lines(const std::vector<Want>& hints) {
  std::string out;
  for (const Want& w : hints) {
    // The JSON levels "info" and "warn" are printed as "hint" and "warning". Whatever else stands
    // in level comes out as "error", so a mistyped level in a case shows up as a mismatch.
    const char* label = w.level == "info" ? "hint" : w.level == "warn" ? "warning" : "error";
    out += std::string(label) + " [" + w.code + "]: " + w.message + "\n";
    if (w.action) out += "  -> " + *w.action + "\n";
    if (w.cmd) out += "  $ " + *w.cmd + "\n";
  }
  return out;
}

// Two-space indents and one final newline: the layout the program uses for replies, errors and
// envelopes alike.
std::string pretty(const Json& value) { return value.dump(2) + "\n"; }

// Builds the whole JSON-mode output as text, so key order and spacing are checked along with the
// values.
std::string envelope(const char* status, const Json& data, const std::vector<Want>& hints) {
  Json env = Json::object();
  env["status"] = status;
  env["data"] = data;
  // An envelope without hints has no "hints" key, and an empty array here would fail the empty 400
  // case.
  if (!hints.empty()) {
    env["hints"] = Json::array();
    for (const Want& w : hints) env["hints"].push_back(hint_json(w));
  }
  return pretty(env);
}

struct Case {
  const char* name;
  // Without --json: the test runs these words as they stand and then once more with --json in
  // front.
  std::vector<std::string> args;  // the `api` command line
  const char* route_method;
  // Without the query, which shows only in want_target: "/api/discover" is the route for
  // "/api/discover?q=led".
  const char* route_path;
  Reply reply;
  bool token;               // ZORV_WIKI_TOKEN given (and so sent)
  std::string want_target;  // the request as the wiki received it
  // The body as the program sends it, which may differ from the command line: { "into": ... } is
  // given with inner spaces and arrives in compact form.
  std::string want_body;
  // Also decides where output is expected: with 0 the reply goes to standard output, otherwise it
  // goes to standard error as part of an error result.
  int want_status;
  // In the order of printing, which both output modes share.
  std::vector<Want> hints;
  // The reply as the program holds it (for an error, the "response" member); unset: the JSON body as sent.
  std::optional<Json> response = std::nullopt;
};

// Expected word for word by both firewall cases. It is built before any test body runs, so
// cases(), called from a test, can copy it.
const std::string kFirewallAction =
    "repo push resends blocked files on its own, so a push that still lands here holds one file too big for that "
    "(about 3 MB of text in one request): ship that file in a release or a pkg publish. Anything else: send the same "
    "content as a file, or tell an Zorv admin the Ray ID so they can see which rule fired";

// Takes the bare ray. The CF-Ray header has a suffix such as "-SJC" after it, and that must not
// appear in the message.
std::string firewall_message(const std::string& ray) {
  return "Cloudflare's firewall in front of the wiki blocked this request (Cloudflare Ray ID " + ray +
         ") before it reached the wiki. This is not a permission problem: the page, your token and your access were "
         "never checked. Its rules match attack-like text in a request body, such as a <script> tag";
}

// Serves both as the reply's body and as the expected "raw" text, so the two cannot drift apart.
// The ray in it differs from the one in that case's header, which is how the test tells which
// source was used.
const std::string kBlockPage =
    "<!DOCTYPE html>\n<html><head><title>Attention Required! | Cloudflare</title></head>\n"
    "<body><h1>Sorry, you have been blocked</h1>\n"
    "<p>Cloudflare Ray ID: 8f2b3c4d5e6f7a8b &bull; Your IP: 203.0.113.9</p></body></html>\n";

// Each entry fills Case by position, so a new member placed in the middle of the struct would
// shift every row below. The last member, response, is given where the program adds to the body or
// the body is not JSON.
std::vector<Case> cases() {
  std::vector<Case> c;

  // ---- Data codes, one per table.
  c.push_back({"pages: PAGE_NOT_FOUND suggests the near slug",
               {"api", "/api/pages/acme/widgt"},
               "GET",
               "/api/pages/acme/widgt",
               Reply::json(404, R"({"error":"page not found","code":"PAGE_NOT_FOUND",)"
                                R"("data":{"owner":"acme","slug":"widgt","suggested_slug":"widget"}})"),
               false,
               "/api/pages/acme/widgt",
               "",
               1,
               {{"error", "PAGE_NOT_FOUND", "no such page acme/widgt, or you don't have access to it",
                 "did you mean acme/widget?", std::nullopt, "zorv-wiki page stats acme/widget"}}});

  // The method is typed in lower case and must arrive as POST. No --body is given, so the request
  // body stays empty. The 42 in the suggested command comes from pr_id in the reply, and the hint
  // carries a different code from the server's.
  c.push_back({"repos: PR_IS_DRAFT answers as DRAFT_BLOCKS_MERGE",
               {"api", "-X", "post", "/api/pages/acme/widget/pulls/42/merge"},
               "POST",
               "/api/pages/acme/widget/pulls/42/merge",
               Reply::json(409, R"({"error":"draft","code":"PR_IS_DRAFT","data":{"pr_id":42}})"),
               true,
               "/api/pages/acme/widget/pulls/42/merge",
               "",
               1,
               {{"warn", "DRAFT_BLOCKS_MERGE", "this PR is a draft; drafts cannot be merged",
                 "mark it ready, then merge", std::nullopt, "zorv-wiki pr ready 42"}}});

  // The server's value reaches a suggested command single-quoted: pasted, it stays one argument.
  c.push_back({"merges: MERGE_TARGET_NOT_FOUND quotes the server's reference in the command",
               {"api", "-X", "POST", "/api/pages/acme/old/merge", "--body", R"({ "into": "acme/kept; rm -rf ~" })"},
               "POST",
               "/api/pages/acme/old/merge",
               Reply::json(404, R"({"error":"not found","code":"MERGE_TARGET_NOT_FOUND",)"
                                R"("data":{"into":"acme/kept; rm -rf ~"}})"),
               true,
               "/api/pages/acme/old/merge",
               R"({"into":"acme/kept; rm -rf ~"})",
               1,
               {{"error", "MERGE_TARGET_NOT_FOUND", "acme/kept; rm -rf ~ is not a live page you manage",
                 "both pages must be yours to manage (owner, org member or admin) and the kept page live; check the "
                 "reference",
                 std::nullopt, "zorv-wiki page stats 'acme/kept; rm -rf ~'"}}});

  // Everything in the hint is taken from the reply's data: the handle gives "@jdoe" and the note,
  // while owner and slug give the page to share. None of it is read back from the command line.
  c.push_back({"shares: GRANTEE_UNKNOWN offers a share link",
               {"api", "-X", "POST", "/api/pages/acme/widget/grants", "--body", R"({"user":"jdoe","role":"read"})"},
               "POST",
               "/api/pages/acme/widget/grants",
               Reply::json(404, R"({"error":"no such user","code":"GRANTEE_UNKNOWN",)"
                                R"("data":{"handle":"jdoe","owner":"acme","slug":"widget"}})"),
               true,
               "/api/pages/acme/widget/grants",
               R"({"user":"jdoe","role":"read"})",
               1,
               {{"error", "GRANTEE_UNKNOWN", "no wiki account for @jdoe",
                 "a grant needs an account the person has signed in to the wiki with. With no Zorv account (a "
                 "customer, an applicant), send a share link instead: it opens the page read-only in their browser, "
                 "no account needed, and every view is logged",
                 std::nullopt, R"(zorv-wiki share create acme/widget --note "jdoe" --browsers 1)"}}});

  // The hint's data shows only in JSON mode; the platform that is not text stays out of action and data.
  c.push_back({"packages: VERSION_NOT_FOUND lists the builds that exist",
               {"api", "/api/packages/acme/tool/versions/9.9.9?platform=linux-x64"},
               "GET",
               "/api/packages/acme/tool/versions/9.9.9",
               Reply::json(404, R"({"error":"no such version","code":"VERSION_NOT_FOUND",)"
                                R"("data":{"version":"9.9.9","platforms":["linux-x64",3]}})"),
               false,
               "/api/packages/acme/tool/versions/9.9.9?platform=linux-x64",
               "",
               1,
               {{"error", "VERSION_NOT_FOUND", "version 9.9.9 (or its build for this platform) does not exist",
                 "builds that do exist: linux-x64", parse_json(R"({"platforms":["linux-x64"]})"), std::nullopt}}});

  // The two paths are joined with "and" wherever they are named. In the command the sources stay
  // separate arguments: "docs/my notes.md" is quoted because of its space, and src/a.txt needs no
  // quotes. The version 1.2.0 in the action comes from the reply's "minimum" entry.
  c.push_back({"models: REGISTRY_MODEL_FILE_REFUSED names the sources to push",
               {"api", "-X", "PUT", "/api/pages/acme/board/files?message=update", "--body", R"({"files":[]})"},
               "PUT",
               "/api/pages/acme/board/files",
               Reply::json(422, R"({"error":"generated files","code":"REGISTRY_MODEL_FILE_REFUSED","data":{)"
                                R"("ref":"acme/board","paths":["model.glb","model.step"],)"
                                R"("sources":["src/a.txt","docs/my notes.md"],)"
                                R"("minimum":{"zorv/molecule-publish":"1.2.0"}}})"),
               true,
               "/api/pages/acme/board/files?message=update",
               R"({"files":[]})",
               1,
               {{"error", "REGISTRY_MODEL_FILE_REFUSED",
                 "acme/board is a molecule page the registry builds from its sources; model.glb and model.step are "
                 "files it generates, so this push was refused and nothing was written",
                 "push only the sources, then wait for the build (it writes model.glb and model.step). Export tools "
                 "older than molecule-publish 1.2.0 still write these files; update them (zorv-wiki pkg install "
                 "zorv/molecule-publish).",
                 std::nullopt,
                 R"(zorv-wiki repo push acme/board --files src/a.txt "docs/my notes.md" -m "sources" --wait)"}}});

  // ---- A body code: reads the top-level errors and hint; action, data and command all set.
  c.push_back({"body code: NAMESPACE_CONFLICT points at the existing page",
               {"api", "-X", "POST", "/api/packages", "--body", R"({"slug":"widget"})"},
               "POST",
               "/api/packages",
               Reply::json(409, R"({"error":"namespace conflict","code":"NAMESPACE_CONFLICT",)"
                                R"("errors":["widget is already a page of acme"],"hint":"  publish to acme's page  ",)"
                                R"("data":{"existing":[{"owner":"acme","can_update":true,"update":{"org":"acme"}}]}})"),
               true,
               "/api/packages",
               R"({"slug":"widget"})",
               1,
               {{"error", "NAMESPACE_CONFLICT", "widget is already a page of acme", "publish to acme's page",
                 parse_json(R"({"existing":[{"owner":"acme","can_update":true,"update":{"org":"acme"}}]})"),
                 "zorv-wiki pkg publish --org acme"}}});

  // The Retry-After header lands in the body, and so decides the advice.
  c.push_back({"body code: RATE_LIMITED waits as long as Retry-After says",
               {"api", "/api/discover?q=led"},
               "GET",
               "/api/discover",
               Reply::json(429, R"({"error":"slow down","code":"RATE_LIMITED"})").with_header("Retry-After", "7"),
               false,
               "/api/discover?q=led",
               "",
               1,
               {{"warn", "RATE_LIMITED", "rate limit exceeded", "wait 7s and retry"}},
               parse_json(R"({"error":"slow down","code":"RATE_LIMITED","retry_after":7})")});

  // ---- A success with a code and server hints: the reply on standard output, the hints after it.
  c.push_back({"success code and server hints",
               {"api", "-X", "POST", "/api/pages/acme/board/layouts", "--body", "[]"},
               "POST",
               "/api/pages/acme/board/layouts",
               Reply::json(200, R"({"saved":true,"code":"REGISTRY_BUILD_EVALUATED","hint":"a build may follow",)"
                                R"("data":{"page":"acme/board"},"hints":[)"
                                R"({"code":"STORAGE_NEARLY_FULL","level":"warning",)"
                                R"("message":"the page uses 92% of its storage",)"
                                R"("action":"remove old releases","cmd":"zorv-wiki release list acme/board"},)"
                                R"({"code":"LAYOUT_INVALID","level":"error","message":"layout 2 is not v1",)"
                                R"("action":"fix layout 2","cmd":"ignored"}]})"),
               true,
               "/api/pages/acme/board/layouts",
               "[]",
               0,
               {{"info", "REGISTRY_BUILD_EVALUATED", "a build may follow",
                 "the build is queued after this response; follow it to see the model pass or fail", std::nullopt,
                 "zorv-wiki model wait acme/board"},
                {"warn", "STORAGE_NEARLY_FULL", "the page uses 92% of its storage", "remove old releases",
                 std::nullopt, "zorv-wiki release list acme/board"},
                {"warn", "LAYOUT_INVALID", "layout 2 is not v1", "fix layout 2", std::nullopt,
                 "zorv-wiki page layouts <owner>/<slug>"}}});

  // ---- The map's fallbacks.
  c.push_back({"404 without a code",
               {"api", "/api/pages/acme/nothing"},
               "GET",
               "/api/pages/acme/nothing",
               Reply::json(404, R"({"error":"page not found"})"),
               false,
               "/api/pages/acme/nothing",
               "",
               1,
               {{"warn", "NOT_FOUND", "page not found", "verify the owner/slug, or search for it", std::nullopt,
                 "zorv-wiki discover search -q <term>"}}});

  // The ray in the page wins over the CF-Ray header; the header still reaches the response.
  c.push_back({"firewall block page with a Ray ID",
               {"api", "-X", "POST", "/api/pages/acme/widget/comments", "--body",
                R"({"text":"<script>alert(1)</script>"})"},
               "POST",
               "/api/pages/acme/widget/comments",
               Reply::bytes(403, kBlockPage, "text/html; charset=UTF-8").with_header("CF-Ray", "0123456789abcdef-AMS"),
               true,
               "/api/pages/acme/widget/comments",
               R"({"text":"<script>alert(1)</script>"})",
               1,
               {{"error", "BLOCKED_BY_FIREWALL", firewall_message("8f2b3c4d5e6f7a8b"), kFirewallAction}},
               Json{{"raw", kBlockPage}, {"cf_ray", "0123456789abcdef-AMS"}}});

  // The text holds no ray, so the header supplies it: the message shows the part before the dash,
  // and cf_ray in the response keeps the full value. "raw" also keeps the leading spaces and the
  // newline, so the text is not trimmed for output.
  c.push_back({"firewall 1020 page: the ray comes from the CF-Ray header",
               {"api", "/api/pages/acme/widget"},
               "GET",
               "/api/pages/acme/widget",
               Reply::text(406, "  Error Code: 1020\n").with_header("CF-Ray", "8f2b3c4d5e6f7a8b-SJC"),
               false,
               "/api/pages/acme/widget",
               "",
               1,
               {{"error", "BLOCKED_BY_FIREWALL", firewall_message("8f2b3c4d5e6f7a8b"), kFirewallAction}},
               Json{{"raw", "  Error Code: 1020\n"}, {"cf_ray", "8f2b3c4d5e6f7a8b-SJC"}}});

  // One reply gives two hints, first the error and then the advice on reporting it. The wait of 30
  // seconds appears in the response as a number but does not change the action, which stays "retry
  // in a moment", unlike the rate-limit case above. The request id stays text.
  c.push_back({"500 with Retry-After and a request id",
               {"api", "/api/search?q=foo"},
               "GET",
               "/api/search",
               Reply::bytes(500, "<html><body>Internal Server Error</body></html>", "text/html")
                   .with_header("Retry-After", "30")
                   .with_header("X-Request-Id", "req-7f3a"),
               false,
               "/api/search?q=foo",
               "",
               1,
               {{"error", "REGISTRY_UNAVAILABLE", "registry returned 500; it may be down or restarting",
                 "retry in a moment"},
                {"info", "REPORT_WIKI_BUG",
                 "if this 500 keeps happening, it is a problem with the wiki itself: report it on zorv/wiki "
                 "(https://zorv.wiki/zorv/wiki/issues), not on the page you were working on",
                 "check `zorv-wiki issue list zorv/wiki` for an open one first; include the command you ran, the "
                 "time, and the exact error text",
                 std::nullopt, R"(zorv-wiki issue create zorv/wiki --title "<what failed>" --body-file <file>)"}},
               Json{{"raw", "<html><body>Internal Server Error</body></html>"},
                    {"retry_after", 30},
                    {"request_id", "req-7f3a"}}});

  // Nothing to advise: the error result carries only its data, and the envelope no "hints" key.
  c.push_back({"empty 400",
               {"api", "-X", "DELETE", "/api/pages/acme/widget/stars"},
               "DELETE",
               "/api/pages/acme/widget/stars",
               Reply::empty(400),
               true,
               "/api/pages/acme/widget/stars",
               "",
               1,
               {},
               Json{{"status", 400}}});
  return c;
}

// Runs the program twice per case, in human and then in JSON mode, and compares whole streams.
// Anything extra on either stream is a failure, as is a hint in the wrong order.
TEST(AdviceE2E, EachReplyGivesItsHintsInBothModes) {
  for (const Case& k : cases()) {
    SCOPED_TRACE(k.name);
    // A fresh home and wiki for each case, so no saved state carries over and the request count
    // below belongs to this case alone.
    TempHome home;
    FakeWiki wiki;
    wiki.route(k.route_method, k.route_path, k.reply);
    CliRun run(home);
    // The deadline limits a run that hangs, so that one bad case cannot stall the rest of the
    // table.
    run.wiki(wiki).deadline(std::chrono::seconds(5));
    // The only way a case is given a token. Without it the program must send no Authorization
    // header, which is checked at the end of the loop.
    if (k.token) run.env("ZORV_WIKI_TOKEN", kToken);

    // The fallback parses the reply's own body, so a case whose body is empty, is not JSON or
    // gains members from headers has to set response itself.
    const Json response = k.response ? *k.response : parse_json(k.reply.body);
    // A success shows the reply alone, while a failure wraps it: the 429 case becomes
    // {"http_status":429,"response":{...,"retry_after":7}}. Both modes below are checked against
    // this one value.
    const Json data = k.want_status == 0 ? response : Json{{"http_status", k.reply.status}, {"response", response}};

    CliResult human = run.run(k.args);
    EXPECT_EQ(human.status, k.want_status) << human;
    // On success the hints stay off standard output, so the reply there can be piped on as plain
    // JSON.
    if (k.want_status == 0) {
      EXPECT_EQ(human.out, pretty(data));
      EXPECT_EQ(human.err, hint_lines(k.hints));
    } else {
      EXPECT_EQ(human.out, "");
      // On failure both parts share standard error, and the order is fixed: the data first, then
      // the hints.
      EXPECT_EQ(human.err, pretty(data) + hint_lines(k.hints));
    }

    std::vector<std::string> json_args = k.args;
    // Here --json stands before the subcommand, as an option of the program itself. The args of
    // the case are copied first because the human run uses them as they are.
    json_args.insert(json_args.begin(), "--json");
    CliResult machine = run.run(json_args);
    EXPECT_EQ(machine.status, k.want_status) << machine;
    const std::string env = envelope(k.want_status == 0 ? "ok" : "error", data, k.hints);
    // The envelope moves as a whole between the streams, hints included, so the other stream has
    // to be empty in either case.
    EXPECT_EQ(k.want_status == 0 ? machine.out : machine.err, env);
    EXPECT_EQ(k.want_status == 0 ? machine.err : machine.out, "");

    // Read after both runs, so the loop below also proves that the output mode has no effect on
    // what is sent.
    const auto reqs = wiki.requests();
    // This also holds for the 429 and 500 cases, where the advice says to retry but the program
    // must not do so itself.
    EXPECT_EQ(reqs.size(), 2u);  // one request per run, nothing retried
    for (const Request& r : reqs) {
      EXPECT_EQ(r.method, k.route_method);
      EXPECT_EQ(r.target, k.want_target);
      EXPECT_EQ(r.body, k.want_body);
      // A request without the header is expected to read as an empty string, so the cases without
      // a token are checked by the same line.
      EXPECT_EQ(r.header("Authorization"), k.token ? std::string("Bearer ") + kToken : std::string());
    }
  }
}

// The printed forms byte for byte once, so the derived expectations above rest on a fixed text.
TEST(AdviceE2E, A404WithoutCodeReadsExactly) {
  // Neither run sets a token or a deadline; the reply is the same as in the "404 without a code"
  // case of the table.
  TempHome home;
  FakeWiki wiki;
  wiki.route("GET", "/api/pages/acme/nothing", Reply::json(404, R"({"error":"page not found"})"));
  CliResult human = CliRun(home).wiki(wiki).run({"api", "/api/pages/acme/nothing"});
  EXPECT_EQ(human.status, 1) << human;
  EXPECT_EQ(human.out, "");
  // Written out instead of built with pretty() and hint_lines(), since a mistake in those helpers
  // would otherwise go unnoticed here too. The level prints as "warning" in this form and stays
  // "warn" in the JSON form below.
  EXPECT_EQ(human.err,
            "{\n"
            "  \"http_status\": 404,\n"
            "  \"response\": {\n"
            "    \"error\": \"page not found\"\n"
            "  }\n"
            "}\n"
            "warning [NOT_FOUND]: page not found\n"
            "  -> verify the owner/slug, or search for it\n"
            "  $ zorv-wiki discover search -q <term>\n");

  CliResult machine = CliRun(home).wiki(wiki).run({"--json", "api", "/api/pages/acme/nothing"});
  EXPECT_EQ(machine.status, 1) << machine;
  EXPECT_EQ(machine.out, "");
  // The angle brackets of the suggested command appear as they are, without escapes, and the
  // members of the hint keep the order that hint_json() builds.
  EXPECT_EQ(machine.err,
            "{\n"
            "  \"status\": \"error\",\n"
            "  \"data\": {\n"
            "    \"http_status\": 404,\n"
            "    \"response\": {\n"
            "      \"error\": \"page not found\"\n"
            "    }\n"
            "  },\n"
            "  \"hints\": [\n"
            "    {\n"
            "      \"level\": \"warn\",\n"
            "      \"code\": \"NOT_FOUND\",\n"
            "      \"message\": \"page not found\",\n"
            "      \"action\": \"verify the owner/slug, or search for it\",\n"
            "      \"cmd\": \"zorv-wiki discover search -q <term>\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

// A port that refuses connections for the life of the object: bound, never listening.
class RefusingPort {
 public:
  // A constructor cannot return a status, so a failure in any of the three system calls leaves
  // port_ at 0 and the caller has to check it.
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Zero lets the kernel pick a free port, so tests running side by side do not compete for a
    // fixed number.
    addr.sin_port = 0;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      socklen_t len = sizeof addr;
      // The chosen number is known only after bind, so it is read back from the socket. It arrives
      // in network byte order, hence ntohs.
      if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port_ = ntohs(addr.sin_port);
    }
  }
  // Closing the socket gives the port back to the system, so the object has to outlive each run
  // that relies on the refusal.
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would hold the same descriptor and close it a second time.
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  // 0 means that the setup failed, since a bound socket never reports that number.
  int port() const { return port_; }

 private:
  // -1 marks "no socket", the value socket() itself returns on failure, and the destructor then
  // closes nothing.
  int fd_ = -1;
  int port_ = 0;
};

TEST(AdviceE2E, ARefusedConnectionGivesTheNetworkHint) {
  // Declared first and kept until the test ends, so no other program can start listening on the
  // port between the two runs.
  RefusingPort closed;
  // Without a real port the address below would end in ":0", and the test would no longer be about
  // a refused connection.
  ASSERT_NE(closed.port(), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(closed.port());
  TempHome home;
  CliRun run(home);
  // The address is set through the environment because there is no fake wiki here for wiki() to
  // point at.
  run.env("ZORV_WIKI_REGISTRY", base).env("ZORV_WIKI_TOKEN", kToken).deadline(std::chrono::seconds(5));
  const std::vector<Want> hints = {{"error", "NETWORK", "could not reach the registry",
                                    "check connectivity and the ZORV_WIKI_REGISTRY value", std::nullopt,
                                    "zorv-wiki doctor"}};
  // The error text holds libcurl's own words, so only its lead is fixed.
  auto check_error = [&](const Json& data) {
    // An ASSERT in a lambda leaves only the lambda, so the test goes on after a failure here. It
    // also requires the lambda to return void.
    ASSERT_TRUE(data.is_object() && data.size() == 1 && data.contains("error") && data["error"].is_string())
        << data.dump();
    const std::string text = data["error"];
    // rfind with position 0 can match only at the start, so this is a prefix test. The prefix
    // names the method and the full address and ends just before the library's own words.
    EXPECT_EQ(text.rfind("GET " + base + "/api/pages/acme/widget: connect failed: ", 0), 0u) << text;
  };

  CliResult human = run.run({"api", "/api/pages/acme/widget"});
  EXPECT_EQ(human.status, 1) << human;
  EXPECT_EQ(human.out, "");
  // Standard error holds the JSON object and then the hint lines. A closing brace alone at the
  // start of a line ends the outer object, since nested ones are indented.
  const size_t end = human.err.find("\n}\n");
  ASSERT_NE(end, std::string::npos) << human;
  // The match starts at the newline before the brace, so end + 3 keeps that newline, the brace and
  // the newline after it. The hint lines are not JSON and have to be cut off before parsing.
  const Json data = parse_json(human.err.substr(0, end + 3));
  check_error(data);
  // Rebuilt from the data just read, so the library's wording may vary while the layout, the hints
  // and the absence of further output stay fixed.
  EXPECT_EQ(human.err, pretty(data) + hint_lines(hints));

  CliResult machine = run.run({"--json", "api", "/api/pages/acme/widget"});
  EXPECT_EQ(machine.status, 1) << machine;
  EXPECT_EQ(machine.out, "");
  const Json env = parse_json(machine.err);
  // An ASSERT, because env is const and the lookups of "data" below need the key to be there.
  ASSERT_TRUE(env.is_object() && env.contains("data")) << machine;
  check_error(env["data"]);
  // Only the data is taken from the output itself; the status, the key order and the hint are
  // still fixed by envelope().
  EXPECT_EQ(machine.err, envelope("error", env["data"], hints));
}

}  // namespace
}  // namespace zw::test
