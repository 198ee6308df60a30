// The ends of a command as a caller of the program sees them: exit status, both streams, one
// envelope. The printed ends run in-process; what only the process itself does (the flush at the
// exit, a standard output that cannot be written) runs in a child.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "hints/hints.h"
#include "support/envelope.h"
#include "support/in_process.h"
#include "support/run_in_child.h"

namespace zw::output {
namespace {

using zw::test::ChildResult;
using zw::test::hint_codes;
using zw::test::InProcessResult;
using zw::test::run_in_child;
using zw::test::run_in_process;

// JSON mode: exactly one envelope on the expected stream, nothing on the other.
Json one_envelope(const InProcessResult& r, bool on_stderr) {
  const std::string& text = on_stderr ? r.err : r.out;
  // The other stream is compared first, so output sent to the wrong one shows up as its text and
  // not just as a missing envelope.
  EXPECT_EQ(on_stderr ? r.out : r.err, "");
  EXPECT_TRUE(text.ends_with("}\n")) << text;
  // A closing brace followed by an opening one on the next line would mean a second envelope had
  // been printed.
  EXPECT_EQ(text.find("}\n{"), std::string::npos) << text;
  return Json::parse(text);
}

TEST(ExitPaths, NotFoundWithAndWithoutCode) {
  // The code in the body becomes the hint's code, but the message is the program's own wording and
  // not the server's "no such page acme/x". The server's text stays available under data.response.
  InProcessResult with_code = run_in_process(true, []() -> Result<int> {
    return http_failure(404, Json{{"code", "PAGE_NOT_FOUND"}, {"error", "no such page acme/x"}});
  });
  EXPECT_EQ(with_code.status, 1);
  Json env = one_envelope(with_code, true);
  EXPECT_EQ(env["status"], "error");
  EXPECT_EQ(env["data"]["http_status"], 404);
  EXPECT_EQ(env["data"]["response"]["code"], "PAGE_NOT_FOUND");
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"PAGE_NOT_FOUND"});
  EXPECT_EQ(env["hints"][0]["message"], "no such page, or you don't have access to it");

  // With no code in the body, the hint is chosen from the status 404 and takes the server's error
  // as its message. In human mode both the reply and the hint go to standard error, so standard
  // output stays empty for a pipe.
  InProcessResult without =
      run_in_process(false, []() -> Result<int> { return http_failure(404, Json{{"error", "missing"}}); });
  EXPECT_EQ(without.status, 1);
  EXPECT_EQ(without.out, "");
  EXPECT_EQ(without.err,
            "{\n  \"http_status\": 404,\n  \"response\": {\n    \"error\": \"missing\"\n  }\n}\n"
            "warning [NOT_FOUND]: missing\n  -> verify the owner/slug, or search for it\n"
            "  $ zorv-wiki discover search -q <term>\n");
}

TEST(ExitPaths, BodyCodeConflictWithActionAndCommand) {
  // The suggested command is built from this body: the existing page can be updated and its update
  // object names the org "acme", which becomes "--org acme".
  Json body = Json::parse(R"({"code":"NAMESPACE_CONFLICT","error":"slug taken",
      "data":{"existing":[{"owner":"acme","can_update":true,"update":{"org":"acme"}}]}})");
  InProcessResult human = run_in_process(false, [&]() -> Result<int> { return http_failure(409, body); });
  EXPECT_EQ(human.status, 1);
  EXPECT_NE(human.err.find("error [NAMESPACE_CONFLICT]: slug taken\n  -> publish to the existing page instead"),
            std::string::npos)
      << human.err;
  // The command has to be the last line in human mode, while JSON mode carries the same text in
  // the hint's "cmd" member.
  EXPECT_TRUE(human.err.ends_with("\n  $ zorv-wiki pkg publish --org acme\n")) << human.err;

  InProcessResult json = run_in_process(true, [&]() -> Result<int> { return http_failure(409, body); });
  Json env = one_envelope(json, true);
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"NAMESPACE_CONFLICT"});
  EXPECT_EQ(env["hints"][0]["cmd"], "zorv-wiki pkg publish --org acme");
}

TEST(ExitPaths, FirewallBlockPage) {
  // The page text and the cf_ray member hold different ids, so the message reveals which was used:
  // the one found in the page text. The hint rests on that text too, as the body has no code.
  Json body = {{"raw", "<h1>Sorry, you have been blocked</h1> Cloudflare Ray ID: 8f2b3c4d5e6f7a8b"},
               {"cf_ray", "0000000000000000-SJC"}};
  InProcessResult r = run_in_process(true, [&]() -> Result<int> { return http_failure(403, body); });
  EXPECT_EQ(r.status, 1);
  Json env = one_envelope(r, true);
  ASSERT_EQ(hint_codes(env), std::vector<std::string>{"BLOCKED_BY_FIREWALL"});
  EXPECT_NE(env["hints"][0]["message"].get<std::string>().find("(Cloudflare Ray ID 8f2b3c4d5e6f7a8b)"),
            std::string::npos);
}

TEST(ExitPaths, RefusedConnectionIsANetworkHint) {
  // A failure nobody printed: the end prints it.
  auto fail = []() -> Result<int> {
    // The status is 0 and the body is null because no reply arrived. The context pushed next is
    // put in front of the message with ": " between them, which gives the single error string
    // expected below.
    Error e(ApiError{"connect failed: Failed to connect to 127.0.0.1 port 9: Connection refused", 0, Json()});
    e.push_context("GET http://127.0.0.1:9/api/status");
    return e;
  };
  InProcessResult json = run_in_process(true, fail);
  EXPECT_EQ(json.status, 1);
  Json env = one_envelope(json, true);
  const Json expected = {{"error",
                          "GET http://127.0.0.1:9/api/status: connect failed: Failed to connect to 127.0.0.1 port 9: "
                          "Connection refused"}};
  // The whole object is compared, so an added http_status member, which would be meaningless
  // without a reply, would fail here.
  EXPECT_EQ(env["data"], expected);
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"NETWORK"});

  InProcessResult human = run_in_process(false, fail);
  EXPECT_EQ(human.status, 1);
  // The leading line feed in the search text requires the hint to start on its own line, after the
  // printed error.
  EXPECT_NE(human.err.find("\nerror [NETWORK]: could not reach the registry\n"
                           "  -> check connectivity and the ZORV_WIKI_REGISTRY value\n  $ zorv-wiki doctor\n"),
            std::string::npos)
      << human.err;
}

TEST(ExitPaths, EmptyBadRequestHasNoHintsKey) {
  InProcessResult r =
      run_in_process(true, []() -> Result<int> { return http_failure(400, Json{{"status", 400}}); });
  EXPECT_EQ(r.status, 1);
  // The exact bytes show that "hints" is left out when there are none, rather than written as an
  // empty array.
  EXPECT_EQ(r.err, "{\n  \"status\": \"error\",\n  \"data\": {\n    \"http_status\": 400,\n    \"response\": {\n"
                   "      \"status\": 400\n    }\n  }\n}\n");
  EXPECT_EQ(r.out, "");
}

TEST(ExitPaths, PendingHintsRideAfterOwnAndReplyHints) {
  // The advice is stashed before anything is printed and still comes last, behind the command's
  // own hint and the one in the reply. It has no code of its own, so it is listed as SERVER_HINT.
  auto run = []() -> Result<int> {
    stash_pending_hints(Json{{"hint", "stashed advice"}});
    print_ok(Json::parse(R"({"id":1,"hints":[{"code":"REPLY","message":"from reply"}]})"),
             {hints::make_info_hint("OWN", "from command")});
    return 0;
  };
  InProcessResult json = run_in_process(true, run);
  EXPECT_EQ(json.status, 0);
  Json env = one_envelope(json, false);
  EXPECT_EQ(env["status"], "ok");
  EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"OWN", "REPLY", "SERVER_HINT"}));
  EXPECT_EQ(env["hints"][2]["message"], "stashed advice");

  // The same steps run again in this process. The stashed advice appears once, so the earlier
  // run's copy was used up and did not leak into this one.
  InProcessResult human = run_in_process(false, run);
  EXPECT_EQ(human.status, 0);
  // In human mode the reply is printed unchanged, its "hints" member included, and the hints are
  // repeated as readable lines on standard error.
  EXPECT_EQ(human.out, "{\n  \"id\": 1,\n  \"hints\": [\n    {\n      \"code\": \"REPLY\",\n"
                       "      \"message\": \"from reply\"\n    }\n  ]\n}\n");
  EXPECT_EQ(human.err, "hint [OWN]: from command\nhint [REPLY]: from reply\nhint [SERVER_HINT]: stashed advice\n");
}

TEST(ExitPaths, ChosenStatusesAndResponseRange) {
  // The last argument is the exit status, which replaces the usual 1; the envelope still says
  // "error".
  InProcessResult code = run_in_process(true, []() -> Result<int> { return failure(Json{{"x", 1}}, {}, 4); });
  EXPECT_EQ(code.status, 4);
  EXPECT_EQ(one_envelope(code, true)["status"], "error");

  // An outcome with a status that is not 0 still prints its lines on standard output, unlike a
  // failure, whose text goes to standard error.
  InProcessResult outcome =
      run_in_process(false, []() -> Result<void> { return finish_outcome({"line"}, Json(nullptr), {}, 2); });
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "line\n");

  struct Case {
    std::uint16_t status;
    int exit;
  } cases[] = {{199, 1}, {200, 0}, {299, 0}, {300, 1}};
  // The cases sit on both sides of each limit: 200 to 299 succeed, while 199 and 300 fail. The
  // result also moves the envelope from standard output to standard error.
  for (const auto& c : cases) {
    InProcessResult r = run_in_process(true, [&]() -> Result<void> { return print_reply(c.status, Json{{"k", "v"}}); });
    EXPECT_EQ(r.status, c.exit) << c.status;
    Json env = one_envelope(r, c.exit != 0);
    EXPECT_EQ(env["status"], c.exit == 0 ? "ok" : "error") << c.status;
  }
}

TEST(ExitPaths, ExitFlushesBothStreams) {
  // Neither text ends in a line feed, so buffered output could still be waiting when exit_process
  // is called; both must reach the parent all the same.
  ChildResult r = run_in_child(false, [] {
    std::fputs("partial out", stdout);
    std::fputs("partial err", stderr);
    exit_process(3);
  });
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "partial out");
  EXPECT_EQ(r.err, "partial err");
}

TEST(ExitPaths, UnwritableStandardOutputEndsWithStatusOne) {
  // What was printed reaches a full device only at the exit's flush; the failure is said once on
  // standard error, and a status already not 0 is kept.
  for (int status : {0, 3}) {
    ChildResult r = run_in_child(false, [status] {
      // /dev/full can be opened for writing, but each write to it fails with "No space left on
      // device". Once it is duplicated onto standard output, print_ok has nowhere to put its text.
      // Status 99 marks a failed set-up and cannot be confused with the expected 1 or 3; _Exit
      // leaves without flushing.
      const int full = ::open("/dev/full", O_WRONLY);
      if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) std::_Exit(99);
      ::close(full);
      print_ok(Json{{"k", "v"}});
      exit_process(status);
    });
    // A success turns into 1 because its output was lost, while 3 already reports a failure and is
    // passed on as it is.
    EXPECT_EQ(r.status, status == 0 ? 1 : status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: writing standard output: No space left on device\n");
  }
}

}  // namespace
}  // namespace zw::output
