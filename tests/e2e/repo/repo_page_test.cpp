// The page-level `repo` commands end to end: delete and undelete (also as `page`), transfer,
// reindex, rename, fork, forks and sync, with what each sends and prints.
#include <gtest/gtest.h>

#include "repo_fixture.h"

namespace zw::test {
namespace {

// Runs the page commands against a fake wiki and checks exit status, both output streams and the
// requests the wiki recorded. A test routes canned replies first, then calls run(), then reads
// back what was sent. Routing the same method and path again replaces the earlier reply, and
// clear_requests() restarts the counts within a test. The home folder and the wiki are fixture
// members, so the runs of one test share them while gtest builds a new pair for the next test.
// Input defaults to an empty string, which still counts as input; nullopt closes stdin instead.
struct RepoPage : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  CliResult run(std::vector<std::string> args, std::optional<std::string> input = std::string()) const {
    CliRun r(home);
    r.wiki(wiki);
    if (input)
      r.stdin_bytes(*input);
    else
      r.stdin_closed();
    return r.run(args);
  }
};

TEST_F(RepoPage, DeleteNeedsConfirmAndSendsOneRequest) {
  wiki.route("DELETE", "/api/pages/acme/widget", Reply::json(200, R"({"deleted": true})"));
  // Neither form has --confirm, and --hard does not stand in for it. The route above would answer
  // 200, so a request that slipped out would show in the count below.
  for (auto args : std::vector<std::vector<std::string>>{{"repo", "delete", "acme/widget"},
                                                         {"repo", "delete", "acme/widget", "--hard"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find("refusing to delete without --confirm. Re-run with --confirm."), std::string::npos) << r;
    EXPECT_EQ(r.err.find("Nothing was sent."), std::string::npos) << r;
  }
  // A lone dot is a path segment that URL normalisation drops, so this name is refused even with
  // --confirm.
  auto dotted = run({"repo", "delete", "acme/.", "--confirm"});
  EXPECT_EQ(dotted.status, 1) << dotted;
  // --confirm-hard without --hard ends with status 2, where the refusals above end with 1.
  auto parser = run({"repo", "delete", "acme/widget", "--confirm", "--confirm-hard", "x"});
  EXPECT_EQ(parser.status, 2) << parser;
  // Covers the four runs so far, since nothing has been cleared.
  EXPECT_TRUE(wiki.requests().empty());

  auto soft = run({"--json", "repo", "delete", "acme/widget", "--confirm"});
  ASSERT_EQ(soft.status, 0) << soft;
  EXPECT_EQ(parse_json(soft.out)["data"]["deleted"], true);
  auto page = run({"page", "delete", "acme/widget", "--confirm"});
  ASSERT_EQ(page.status, 0) << page;
  const auto sent = wiki.requests();
  ASSERT_EQ(sent.size(), 2u);
  for (const Request& r : sent) {
    EXPECT_EQ(r.method, "DELETE");
    // The target has no query, so neither spelling asked for a hard delete.
    EXPECT_EQ(r.target, "/api/pages/acme/widget");
  }
}

TEST_F(RepoPage, HardDeleteConfirmsFirst) {
  wiki.route("DELETE", "/api/pages/acme/widget", Reply::json(200, R"({"deleted": "hard"})"));
  // Answers a look-up of the page. The prompting runs may make one, so their counts filter on
  // DELETE, while the run with --confirm-hard must send one request in total.
  wiki.route("GET", "/api/pages/acme/widget", Reply::json(200, R"({"page": {"owner": "acme", "slug": "widget"}})"));
  auto at_once = run({"repo", "delete", "acme/widget", "--hard", "--confirm", "--confirm-hard", "acme/widget"});
  ASSERT_EQ(at_once.status, 0) << at_once;
  ASSERT_EQ(wiki.requests().size(), 1u);
  // The slash in the confirm value is escaped as %2F; undelete sends it bare.
  EXPECT_EQ(wiki.requests()[0].target, "/api/pages/acme/widget?hard=true&confirm=acme%2Fwidget");
  wiki.clear_requests();

  // Typing the page's full name at the prompt does the work of --confirm-hard.
  auto typed = run({"repo", "delete", "acme/widget", "--hard", "--confirm"}, "acme/widget\n");
  ASSERT_EQ(typed.status, 0) << typed;
  EXPECT_NE(typed.err.find("HARD DELETE of acme/widget"), std::string::npos) << typed;
  EXPECT_EQ(wiki.requests_to("DELETE", "/api/pages/acme/widget").size(), 1u);
  wiki.clear_requests();

  // Input ends before a name is typed, which counts as a no. The requests are not cleared after
  // this run, so the last check covers it and the JSON run together.
  auto ended = run({"repo", "delete", "acme/widget", "--hard", "--confirm"}, "");
  EXPECT_EQ(ended.status, 1) << ended;
  EXPECT_NE(ended.err.find("aborted: nothing was deleted (to skip the prompt pass --confirm-hard acme/widget)"),
            std::string::npos)
      << ended;
  auto json_mode = run({"--json", "repo", "delete", "acme/widget", "--hard", "--confirm"});
  EXPECT_EQ(json_mode.status, 1) << json_mode;
  EXPECT_TRUE(wiki.requests_to("DELETE", "/api/pages/acme/widget").empty());
}

TEST_F(RepoPage, UndeleteTransferAndReindex) {
  wiki.route("POST", "/api/pages/acme/widget/undelete", Reply::json(200, R"({"restored": true})"));
  wiki.route("POST", "/api/pages/acme/widget/transfer", Reply::json(200, R"({"moved": true})"));
  wiki.route("POST", "/api/admin/reindex/widget", Reply::json(200, R"({"queued": true})"));
  // Registered with a plain space although the request line carries %20: the fake wiki matches the
  // decoded path.
  wiki.route("POST", "/api/admin/reindex/my widget", Reply::json(403, R"({"error": "admins only"})"));
  ASSERT_EQ(run({"repo", "undelete", "acme/widget", "--confirm-not-bloat"}).status, 0);
  ASSERT_EQ(run({"page", "undelete", "acme/widget"}).status, 0);
  auto undeletes = wiki.requests_to("POST", "/api/pages/acme/widget/undelete");
  ASSERT_EQ(undeletes.size(), 2u);
  // The flag takes no value on the command line; the page name in confirm is filled in from the
  // argument. Without the flag the query is absent.
  EXPECT_EQ(undeletes[0].target, "/api/pages/acme/widget/undelete?confirm=acme/widget");
  EXPECT_EQ(undeletes[1].target, "/api/pages/acme/widget/undelete");
  for (const Request& r : undeletes) EXPECT_EQ(r.body, "{}");

  // With both destinations given the organisation wins, and ann does not reach the body.
  ASSERT_EQ(run({"repo", "transfer", "acme/widget", "--to-org", "labs", "--to-user", "ann"}).status, 0);
  EXPECT_EQ(parse_json(wiki.requests_to("POST", "/api/pages/acme/widget/transfer")[0].body),
            Json::parse(R"({"org": "labs"})"));
  // Clearing here lets the count of two at the end also prove that the transfer without a
  // destination and the reindex of acme/.. sent nothing.
  wiki.clear_requests();
  auto neither = run({"repo", "transfer", "acme/widget"});
  EXPECT_EQ(neither.status, 1) << neither;
  EXPECT_NE(neither.err.find("specify --to-org <org> or --to-user <handle>"), std::string::npos) << neither;

  ASSERT_EQ(run({"repo", "reindex", "acme/widget"}).status, 0);
  auto refused = run({"repo", "reindex", "acme/my widget"});
  EXPECT_EQ(refused.status, 1) << refused;
  EXPECT_NE(refused.err.find("admins only"), std::string::npos) << refused;
  auto dotted = run({"repo", "reindex", "acme/.."});
  EXPECT_EQ(dotted.status, 1) << dotted;
  const auto sent = wiki.requests();
  ASSERT_EQ(sent.size(), 2u);
  // The reindex path holds the slug alone, without the owner.
  EXPECT_EQ(sent[0].target, "/api/admin/reindex/widget");
  EXPECT_EQ(sent[1].target, "/api/admin/reindex/my%20widget");
  EXPECT_EQ(sent[0].body, "{}");
}

TEST_F(RepoPage, RenameUnavailableAndMaybeRenamed) {
  // A 404 whose body has no code is taken as a wiki without this endpoint: status 0 and
  // "unavailable", with the requested names echoed as data.
  wiki.route("POST", "/api/pages/acme/widget/rename", Reply::json(404, R"({"error": "Not found"})"));
  auto missing = run({"--json", "repo", "rename", "acme/widget", "gadget"});
  ASSERT_EQ(missing.status, 0) << missing;
  const Json env = parse_json(missing.out);
  EXPECT_EQ(env["status"], "unavailable");
  EXPECT_EQ(env["data"], Json::parse(R"({"from": "acme/widget", "to": "gadget"})"));
  EXPECT_EQ(env["hints"][0]["code"], "ENDPOINT_NOT_YET_AVAILABLE");
  EXPECT_EQ(parse_json(wiki.requests()[0].body), Json::parse(R"({"to": "gadget"})"));

  // The same 404 with a code is an answer about the page itself, so it is an error on stderr. The
  // page may be missing because an earlier rename went through, hence the hint to look under the
  // new name.
  wiki.route("POST", "/api/pages/acme/widget/rename",
             Reply::json(404, R"({"error": "no page", "code": "PAGE_NOT_FOUND", "hints": [{"code": "SERVER_SAID"}]})"));
  auto coded = run({"--json", "repo", "rename", "acme/widget", "gadget"});
  EXPECT_EQ(coded.status, 1) << coded;
  const Json err = parse_json(coded.err);
  EXPECT_EQ(err["data"]["http_status"], 404);
  const Json& hints = err["hints"];
  // Stops the test here on an empty list, because back() needs an element.
  ASSERT_FALSE(hints.empty()) << coded.err;
  EXPECT_EQ(hints.back()["code"], "MAYBE_RENAMED");
  EXPECT_EQ(hints.back()["cmd"], "zorv-wiki page stats gadget");
  for (const Json& h : hints) EXPECT_NE(h["code"], "SERVER_SAID") << coded.err;

  // A 405 without a code is a plain failure; it does not get the lenient treatment of the bare
  // 404.
  wiki.route("POST", "/api/pages/acme/widget/rename", Reply::json(405, R"({"error": "method"})"));
  auto other = run({"--json", "repo", "rename", "acme/widget", "gadget"});
  EXPECT_EQ(other.status, 1) << other;
  EXPECT_EQ(other.out.find("unavailable"), std::string::npos);
}

TEST_F(RepoPage, ForkBodiesNoteAndWorkspace) {
  const std::string forked =
      R"({"owner": "acme", "slug": "widget-fork", "forked_from": {"owner": "acme", "slug": "widget"}})";
  wiki.route("POST", "/api/pages/acme/widget/fork", Reply::json(200, forked));
  auto bare = run({"--json", "repo", "fork", "acme/widget"});
  ASSERT_EQ(bare.status, 0) << bare;
  EXPECT_EQ(parse_json(bare.out)["hints"][0]["code"], "FORKED");
  auto full = run({"repo", "fork", "acme/widget", "--org", "o", "--as", "n", "--all-branches"});
  ASSERT_EQ(full.status, 0) << full;
  const auto bodies = wiki.requests_to("POST", "/api/pages/acme/widget/fork");
  ASSERT_EQ(bodies.size(), 2u);
  // These compare raw text, so they also pin the key order and the compact form: --org becomes
  // owner, --as becomes name and --all-branches becomes branches.
  EXPECT_EQ(bodies[0].body, "{}");
  EXPECT_EQ(bodies[1].body, R"({"owner":"o","name":"n","branches":"all"})");

  const fs::path bin = home.path() / ".local" / "bin";
  fs::create_directories(bin);
  {
    std::ofstream tool(bin / "zorv-cli");
    tool << "#!/bin/sh\necho \"$@\" > \"$HOME/args\"\n";
  }
  fs::permissions(bin / "zorv-cli", fs::perms::owner_all);
  auto applied = run({"repo", "fork", "acme/widget", "--apply"});
  ASSERT_EQ(applied.status, 0) << applied;
  // The name comes from the wiki's reply, not from the command line: widget was asked for,
  // widget-fork is applied.
  EXPECT_EQ(file_text(home.path() / "args"), "kestane workspace apply acme/widget-fork\n");
  // Removed so that the existence checks below speak for the later runs.
  fs::remove(home.path() / "args");

  // An owner read as an option, or one holding a control character (NEL, U+0085, too), is never handed on.
  for (const std::string owner : {"-x", "ne\u0085l", "tab\tx"}) {
    wiki.route("POST", "/api/pages/acme/widget/fork",
               Reply::json(200, Json{{"owner", owner}, {"slug", "widget-fork"}}.dump()));
    auto hostile = run({"repo", "fork", "acme/widget", "--apply"});
    // The fork itself succeeded, so a refused apply leaves the status at 0 and prints the command
    // to run by hand.
    ASSERT_EQ(hostile.status, 0) << hostile;
    EXPECT_FALSE(fs::exists(home.path() / "args")) << owner;
    EXPECT_NE(hostile.err.find("workspace apply exited non-zero; re-run manually: zorv-cli kestane workspace apply "),
              std::string::npos)
        << hostile;
    if (owner == "-x") {
      EXPECT_NE(hostile.err.find("apply '-x/widget-fork'"), std::string::npos) << hostile;
    }
  }

  // A reply without owner and slug leaves nothing to apply; its data is still passed through.
  wiki.route("POST", "/api/pages/acme/widget/fork", Reply::json(200, R"({"queued": true})"));
  auto nameless = run({"--json", "repo", "fork", "acme/widget", "--apply"});
  ASSERT_EQ(nameless.status, 0) << nameless;
  EXPECT_FALSE(fs::exists(home.path() / "args"));
  EXPECT_EQ(parse_json(nameless.out)["data"]["queued"], true);
}

TEST_F(RepoPage, ForksListing) {
  wiki.route("GET", "/api/pages/acme/widget/forks", Reply::json(200, R"({"owner": "acme", "slug": "widget",
      "count": 5, "forks": [{"owner": "a", "slug": "w", "visibility": "public", "forked_at": "2026-01-02T03:04:05Z",
      "star_count": 1}, {"owner": "b", "slug": "w", "visibility": "public", "forked_at": "2026-01-03"},
      {"owner": "c", "slug": "w", "visibility": "unlisted", "forked_at": "2026-01-04"}],
      "forked_from": {"owner": "root", "slug": "widget"}})"));
  auto r = run({"repo", "forks", "acme/widget"});
  ASSERT_EQ(r.status, 0) << r;
  // The timestamp 2026-01-02T03:04:05Z is cut to its date, and a fork without star_count prints 0.
  EXPECT_EQ(r.out,
            "5 fork(s) of acme/widget\n  a/w  public  forked 2026-01-02  1 star(s)\n  b/w  public  forked 2026-01-03  "
            "0 star(s)\n  c/w  unlisted  forked 2026-01-04  0 star(s)\nacme/widget is itself a fork of root/widget\n");
  // The count of 5 less the 3 listed forks gives 2. The note goes to stderr, so stdout stays the
  // plain listing.
  EXPECT_NE(r.err.find("2 of the 5 forks are private ones you cannot open"), std::string::npos) << r;
}

TEST_F(RepoPage, SyncResultsConflictsAndRefusals) {
  wiki.route("POST", "/api/pages/ann/widget/sync",
             Reply::json(200, R"({"result": "fast_forward", "source": {"owner": "acme"},
                                  "commit": "0123456789abcdef0123456789abcdef01234567", "resolved": ["a.md"],
                                  "ahead": 1})"));
  auto ff = run({"repo", "sync", "ann/widget", "--resolve", "./a.md=fork"});
  ASSERT_EQ(ff.status, 0) << ff;
  // The source has no slug, so a question mark fills its place, and the 40-digit commit is cut to
  // 12.
  EXPECT_EQ(ff.out, "ann/widget fast-forwarded to acme/?'s tip 0123456789ab\n");
  EXPECT_NE(ff.err.find("settled a.md in the merge commit"), std::string::npos) << ff;
  EXPECT_NE(ff.err.find("has 1 commit(s) its source lacks"), std::string::npos) << ff;
  // The leading ./ is removed from the path before it is sent.
  EXPECT_EQ(parse_json(wiki.requests()[0].body), Json::parse(R"({"resolve": {"a.md": "fork"}})"));
  ASSERT_EQ(run({"repo", "sync", "ann/widget"}).status, 0);
  EXPECT_EQ(wiki.requests()[1].body, "{}");
  wiki.clear_requests();

  // Refused in turn: one file given two sides once ./ is removed, an entry without a side, and an
  // empty path.
  for (auto args : std::vector<std::vector<std::string>>{{"a.md=fork", "./a.md=source"}, {"a.md"}, {"=fork"}}) {
    std::vector<std::string> line{"repo", "sync", "ann/widget"};
    for (const std::string& a : args) line.insert(line.end(), {"--resolve", a});
    auto r = run(line);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find("Nothing was sent."), std::string::npos) << r;
  }
  EXPECT_TRUE(wiki.requests().empty());

  wiki.route("POST", "/api/pages/ann/widget/sync",
             Reply::json(409, R"({"code": "SYNC_CONFLICT", "error": "conflict", "source": "acme/widget",
                                  "data": {"owner": "ann", "slug": "widget", "conflicts": ["a.md", "b.md", "c.md"]},
                                  "conflict_files": [{"path": "a.md"}]})"));
  auto conflict = run({"--json", "repo", "sync", "ann/widget"});
  EXPECT_EQ(conflict.status, 1) << conflict;
  const Json err = parse_json(conflict.err);
  EXPECT_EQ(err["data"]["http_status"], 409);
  EXPECT_EQ(err["hints"][0]["code"], "SYNC_CONFLICT");
  // Built from data.conflicts: b.md and c.md do not occur in conflict_files, which has a.md alone.
  EXPECT_EQ(err["hints"][0]["cmd"],
            "zorv-wiki repo sync ann/widget --resolve a.md=source --resolve b.md=source --resolve c.md=source");
  EXPECT_EQ(err["hints"][1]["code"], "SYNC_CONFLICT_FILE");

  // The code makes a conflict, not the status: another 409 gets no resolve hint.
  wiki.route("POST", "/api/pages/ann/widget/sync", Reply::json(409, R"({"code": "BRANCH_LOCKED", "error": "locked"})"));
  auto other = run({"--json", "repo", "sync", "ann/widget"});
  EXPECT_EQ(other.status, 1) << other;
  const Json other_err = parse_json(other.err);
  for (const Json& h : other_err["hints"]) EXPECT_NE(h["code"], "SYNC_CONFLICT");
}

}  // namespace
}  // namespace zw::test
