// `branch` end to end: the one request of each subcommand, what is printed, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw {
namespace {

using test::CliResult;
using test::Reply;
using test::parse_json;

// The base fixture supplies the wiki and a signed-in cli(). Each test sets the replies, runs one
// subcommand and then checks two sides: the recorded request, and what was printed. With --json a
// result envelope comes on stdout and an error envelope on stderr; without it the reply goes to
// stdout and hints to stderr.
struct BranchE2E : test::SignedInE2E {
  CliResult run(const std::vector<std::string>& args) const { return cli().run(args); }
  // ASSERT can't be used in a function that returns a value, and EXPECT carries on after a
  // failure. The null Json for an empty list lets the caller's comparison fail instead of reading
  // an element that isn't there.
  Json only_hint(const Json& envelope) const {
    EXPECT_EQ(envelope["hints"].size(), 1u) << envelope.dump();
    return envelope["hints"].empty() ? Json() : envelope["hints"][0];
  }
};

TEST_F(BranchE2E, ListNamesTheBranchCountAndTheDefault) {
  // The replies are used up in order, one for each run: a full one, one with no branches and an
  // empty default, and one where both members have the wrong type.
  wiki.route("GET", "/api/pages/acme/widget/branches",
             {Reply::json(200, R"({"branches":[{"name":"main"},{"name":"feat"}],"default":"main"})"),
              Reply::json(200, R"({"default":""})"), Reply::json(200, R"({"branches":{},"default":7})")});
  CliResult r = run({"branch", "list", "acme/widget", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  Json env = parse_json(r.out);
  EXPECT_EQ(env["data"]["default"], "main");
  EXPECT_EQ(only_hint(env)["code"], "BRANCH_MODEL");
  EXPECT_EQ(only_hint(env)["message"],
            "2 branch(es); the live page and every renderer track the default branch (main). A commit on any other "
            "branch changes nothing user-facing until a branch PR merges it");
  // A missing list and a list of the wrong type both count as 0, and an empty default reads the
  // same as one that isn't text.
  for (int i = 0; i < 2; ++i) {
    CliResult bare = run({"branch", "list", "acme/widget", "--json"});
    ASSERT_EQ(bare.status, 0) << bare;
    const std::string message = only_hint(parse_json(bare.out))["message"];
    // Only the part before the fixed second sentence depends on the reply.
    EXPECT_EQ(message.substr(0, message.find(". A commit")),
              "0 branch(es); the live page and every renderer track the default branch (see `default`)");
  }
}

TEST_F(BranchE2E, CreateSendsTheNameAndSuggestsAPushAsTyped) {
  wiki.route("POST", "/api/pages/acme/widget/branches", Reply::json(201, R"({"name":"x"})"));
  CliResult r = run({"branch", "create", "acme/widget", "x"});
  ASSERT_EQ(r.status, 0) << r;
  ASSERT_EQ(wiki.requests().size(), 1u);
  EXPECT_EQ(wiki.requests()[0].body, R"({"name":"x"})");
  // Without --json the reply itself is printed, indented by two. The hint goes to stderr, so
  // stdout stays parseable.
  EXPECT_EQ(r.out, "{\n  \"name\": \"x\"\n}\n");
  EXPECT_NE(r.err.find("hint [BRANCH_CREATED]: branch 'x' exists; nothing is live on the page yet. Commit to it with "
                       "`repo push --branch x`, then open a PR from it\n  $ zorv-wiki repo push acme/widget --branch x "
                       "--files <paths> -m \"...\""),
            std::string::npos)
      << r;

  // Clearing makes requests()[0] below the request of the next run.
  wiki.clear_requests();
  wiki.route("POST", "/api/pages/pg_9/branches", Reply::json(409, R"({"error":"exists","conflicts":["a.md"]})"));
  CliResult taken = run({"branch", "create", "pg_9", "x", "--from", "v1", "--json"});
  EXPECT_EQ(taken.status, 1) << taken;
  // `from` is sent only when --from is given; the first run sent the name alone.
  EXPECT_EQ(wiki.requests()[0].body, R"({"name":"x","from":"v1"})");
  Json env = parse_json(taken.err);
  EXPECT_EQ(env["data"]["http_status"], 409);
  // A 409 with a conflicts list means a rebase conflict only for `rebase`. Here the name is taken,
  // and the hint would mislead.
  for (const Json& h : env["hints"]) EXPECT_NE(h["code"], "REBASE_CONFLICT") << env.dump();
}

TEST_F(BranchE2E, DeleteEncodesTheNameAsOneSegmentAndRefusesDotNames) {
  wiki.fallback(Reply::json(200, R"({"deleted":true})"));
  CliResult r = run({"branch", "delete", "acme/widget", "feat/x"});
  ASSERT_EQ(r.status, 0) << r;
  ASSERT_EQ(wiki.requests().size(), 1u);
  EXPECT_EQ(wiki.requests()[0].method, "DELETE");
  // With a bare slash the name would become two segments and address another path, so it has to
  // travel as %2F.
  EXPECT_EQ(wiki.requests()[0].target, "/api/pages/acme/widget/branches/feat%2Fx");
  EXPECT_EQ(r.err, "");

  wiki.clear_requests();
  // Percent-encoding leaves dots as they are, so `.` and `..` would act as steps in the path, and
  // an empty name would leave no segment at all. They can only be refused.
  for (const char* name : {".", "..", ""}) {
    CliResult refused = run({"branch", "delete", "acme/widget", name});
    EXPECT_EQ(refused.status, 1) << refused;
    EXPECT_NE(refused.err.find(std::string("refused: '") + name + "' cannot stand as a path segment. Nothing was sent."),
              std::string::npos)
        << refused;
  }
  CliResult rebase = run({"branch", "rebase", "acme/widget", ".."});
  EXPECT_EQ(rebase.status, 1) << rebase;
  // Covers the three deletes and the rebase, as the record was cleared before them.
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(BranchE2E, RebaseConflictsAreReportedWithTheirPaths) {
  // One handler serves three cases by target: conflicts with paths, conflicts without a usable
  // path, and success for other branches.
  wiki.fallback([](const test::Request& req) {
    if (req.target == "/api/pages/acme/widget/branches/feat%2Fx/rebase")
      return Reply::json(409, R"({"error":"conflict","conflicts":["a.md",3,"b/c.md"],)"
                              R"("hints":[{"level":"info","code":"SERVER_SAYS","message":"m"}]})");
    if (req.target == "/api/pages/acme/widget/branches/bare/rebase")
      return Reply::json(409, R"({"conflicts":[1,null]})");
    return Reply::json(200, R"({"rebased":true})");
  });
  CliResult r = run({"branch", "rebase", "acme/widget", "feat/x", "--json"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  // Without --onto the body is an empty object, not an empty text.
  EXPECT_EQ(wiki.requests()[0].body, "{}");
  Json env = parse_json(r.err);
  EXPECT_EQ(env["status"], "error");
  EXPECT_EQ(env["data"]["http_status"], 409);
  EXPECT_EQ(env["data"]["response"]["error"], "conflict");
  // The command's own hint comes first and the server's hint is kept after it.
  ASSERT_EQ(env["hints"].size(), 2u) << env.dump();
  const Json& hint = env["hints"][0];
  EXPECT_EQ(hint["level"], "error");
  EXPECT_EQ(hint["code"], "REBASE_CONFLICT");
  // The 3 in the list isn't a path and is dropped, both from the message and from the hint's data.
  EXPECT_EQ(hint["message"], "rebase of 'feat/x' hit conflicts in: a.md, b/c.md");
  EXPECT_EQ(hint["data"].dump(), R"({"conflicts":["a.md","b/c.md"]})");
  EXPECT_NE(hint["action"].get<std::string>().find("`zorv-wiki branch delete acme/widget feat/x`"), std::string::npos);
  // The delete command appears only inside the action text. A script that runs `cmd` is therefore
  // not handed a command that removes the branch.
  EXPECT_FALSE(hint.contains("cmd"));
  EXPECT_EQ(env["hints"][1]["code"], "SERVER_SAYS");

  CliResult none = run({"branch", "rebase", "acme/widget", "bare", "--onto", "main"});
  EXPECT_EQ(none.status, 1) << none;
  EXPECT_EQ(wiki.requests().back().body, R"({"onto":"main"})");
  // [1,null] leaves no path after filtering, so the message says so instead of ending in an empty
  // list.
  EXPECT_NE(none.err.find("error [REBASE_CONFLICT]: rebase of 'bare' hit conflicts in: (paths not reported)"),
            std::string::npos)
      << none;

  CliResult ok = run({"branch", "rebase", "acme/widget", "other"});
  EXPECT_EQ(ok.status, 0) << ok;
  EXPECT_EQ(ok.out, "{\n  \"rebased\": true\n}\n");
}

TEST_F(BranchE2E, CompareSendsEncodedRefsAndDropsTheDiffUnderStat) {
  wiki.route("GET", "/api/pages/acme/widget/compare",
             Reply::json(200, R"({"diff":"@@","stat":{"files":1},"truncated":true,"ahead":2})"));
  CliResult r = run({"branch", "compare", "acme/widget", "--head", "feat/x", "--stat", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  // The slash is encoded in the query value too, and no base is sent when --base wasn't given.
  EXPECT_EQ(wiki.requests()[0].target, "/api/pages/acme/widget/compare?head=feat%2Fx");
  Json env = parse_json(r.out);
  // The text fixes the order of the members as well: `ahead`, the last in the reply, now stands
  // where `diff` stood.
  EXPECT_EQ(env["data"].dump(), R"({"ahead":2,"stat":{"files":1},"truncated":true})");
  ASSERT_EQ(env["hints"].size(), 1u);
  // The warning follows the reply's truncated flag, so it comes even when --stat has dropped the
  // diff.
  EXPECT_EQ(env["hints"][0]["code"], "DIFF_TRUNCATED");
  EXPECT_EQ(env["hints"][0]["level"], "warn");

  CliResult full = run({"branch", "compare", "acme/widget", "--head", "h", "--base", "a b"});
  ASSERT_EQ(full.status, 0) << full;
  // head goes before base whatever the values, and a blank becomes %20, not a plus sign.
  EXPECT_EQ(wiki.requests()[1].target, "/api/pages/acme/widget/compare?head=h&base=a%20b");
  EXPECT_NE(full.out.find("\"diff\": \"@@\""), std::string::npos) << full;
  EXPECT_NE(full.err.find("warning [DIFF_TRUNCATED]: the server truncated this diff; the stat is complete, the patch "
                          "is not"),
            std::string::npos)
      << full;

  // In an array "diff" is an element, not a member, so --stat has nothing to take out and the
  // reply is printed whole.
  wiki.route("GET", "/api/pages/pg_7/compare", Reply::json(200, R"(["diff"])"));
  CliResult array = run({"branch", "compare", "pg_7", "--head", "h", "--stat"});
  ASSERT_EQ(array.status, 0) << array;
  EXPECT_EQ(array.out, "[\n  \"diff\"\n]\n");
  EXPECT_EQ(array.err, "");
}

}  // namespace
}  // namespace zw
