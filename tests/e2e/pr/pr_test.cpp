// `pr` as the real binary against the fake wiki: the requests each subcommand sends, in order and
// with their bodies, the envelopes and hints it prints, and the refusals that send nothing.
#include <filesystem>
#include <fstream>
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

// GoogleTest builds a new fixture for each test, so every test starts with its own home, its own
// fake wiki with no recorded requests, and its own work folder. A test sets up routes, runs the
// binary through pr(), then reads what arrived with sent() and body_of() and what was printed from
// the result. Within one test the recorded requests pile up over several runs until
// clear_requests() is called, and the indexes given to body_of() depend on that.
class Pr : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;
  // This is built from home, and members are initialised in declaration order, so it has to stay
  // below home.
  std::filesystem::path work = home.path() / "work";

  void SetUp() override { std::filesystem::create_directories(work); }

  // The name may hold folders, as in "docs/a.md"; they are created first, because opening a stream
  // does not create them. Binary mode keeps bytes such as "\r\n" as given. The stream is a
  // temporary that closes at the end of its statement, so the contents are on disk before a test
  // starts the binary.
  std::filesystem::path file(const std::string& name, std::string bytes = "bytes") const {
    std::filesystem::create_directories((work / name).parent_path());
    std::ofstream(work / name, std::ios::binary) << bytes;
    return work / name;
  }
  // The words are taken by value because "pr" is put in front of them, so callers pass only the
  // subcommand and its arguments. The run starts in the work folder, which is why tests can name a
  // file as plain "shot.png". JSON mode is switched on through the environment rather than by a
  // flag, so the tested command line stays exactly what the caller wrote.
  CliResult pr(Strings words, bool json = true) const {
    words.insert(words.begin(), "pr");
    CliRun run(home);
    run.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e").cwd(work);
    if (json) run.env("ZORV_WIKI_JSON", "1");
    return run.run(words);
  }
  // The hint with that code; null when there is none.
  static Json hint(const Json& envelope, std::string_view code) {
    // An envelope with no "hints" member gives the same null as one whose hints carry other codes.
    // When a code occurs twice, the first one is returned.
    if (const Json* hs = json::find(envelope, "hints"))
      for (const Json& h : *hs)
        if (h.value("code", "") == code) return h;
    return Json();
  }
  // "METHOD target" of every request, in arrival order.
  Strings sent() const { return request_lines(wiki); }
  // The index counts every request since the last clear_requests(), lookups included: after one
  // GET and one POST, the POST's body is body_of(1).
  std::string body_of(std::size_t i) const { return wiki.requests().at(i).body; }
  // The page is the one expected to receive the upload. The URL in the reply is what later shows
  // up in the posted text, as in "![shot](/att/shot.png)".
  void route_image_upload(const std::string& page = "acme/widget") {
    wiki.route("POST", "/api/pages/" + page + "/attachments",
               Reply::json(200, R"({"url":"/att/shot.png"})"));
  }
  // Calling this again replaces the earlier listing, which the looping tests rely on to try
  // several replies in turn.
  void route_list(const std::string& reply) { wiki.route("GET", "/api/pages/acme/widget/prs", Reply::json(200, reply)); }
};

// ---- addresses

TEST_F(Pr, GlobalIdsAndApiUrlsSendNoLookup) {
  wiki.route("GET", "/api/prs/57", Reply::json(200, R"({"id":57})"));
  // Four spellings of global id 57: bare, padded with spaces, an API URL, and an API URL with a
  // further path segment that is dropped. The hosts in the URLs are not the fake wiki's, yet the
  // request still arrives there, so only the id is taken from the address.
  for (const char* address : {"57", " 57 ", "https://h/api/prs/57", "https://h.example/api/prs/57/comments"}) {
    SCOPED_TRACE(address);
    // Requests are not cleared between addresses, so each pass checks that the count grew by
    // exactly one, which is what rules out a lookup.
    const std::size_t before = wiki.requests().size();
    auto r = pr({"view", address});
    ASSERT_EQ(r.status, 0) << r;
    ASSERT_EQ(wiki.requests().size(), before + 1);
    EXPECT_EQ(sent().back(), "GET /api/prs/57");
    EXPECT_EQ(parse_json(r.out)["data"]["id"], 57);
  }
}

TEST_F(Pr, PerPageNumbersAreLookedUpOnTheirPage) {
  wiki.route("POST", "/api/prs/57/close", Reply::json(200, R"({"state":"closed"})"));
  // The listing may sit under "prs" or "pull_requests". The first reply also holds number 2 with
  // id 5, so picking the first entry instead of the matching one would send the close to
  // /api/prs/5.
  for (const char* list : {R"({"prs":[{"number":2,"id":5},{"number":3,"id":57}]})",
                           R"({"pull_requests":[{"number":3,"id":57}]})"}) {
    SCOPED_TRACE(list);
    wiki.clear_requests();
    route_list(list);
    // The same pull request as a short reference, as one with outer spaces and a slash before the
    // "#", and as a web URL with a trailing slash.
    for (const char* address : {"acme/widget#3", " acme/widget/#3 ", "https://h/acme/widget/prs/3/"}) {
      SCOPED_TRACE(address);
      wiki.clear_requests();
      auto r = pr({"close", address});
      ASSERT_EQ(r.status, 0) << r;
      EXPECT_EQ(sent(), (Strings{"GET /api/pages/acme/widget/prs", "POST /api/prs/57/close"}));
      // Index 0 is the listing GET, so the close is index 1. A close has nothing to say but still
      // sends an empty JSON object, not an empty body.
      EXPECT_EQ(body_of(1), "{}");
      EXPECT_EQ(parse_json(r.out)["data"]["state"], "closed");
    }
  }
}

TEST_F(Pr, TheGlobalRouteIsAskedWhenTheListDoesNotSettleIt) {
  // The page is spelled "ACME" and "Widget" while the addresses say "acme/widget" and "widget".
  // The ready request still goes out, so page names are compared without regard to case, and an
  // address without an owner is matched on the slug alone.
  wiki.route("GET", "/api/prs/3", Reply::json(200, R"({"page":{"owner":"ACME","slug":"Widget"}})"));
  // This twenty-digit number is larger than the biggest unsigned 64-bit value,
  // 18446744073709551615, so it has to travel as text to reach the URL unchanged.
  wiki.route("GET", "/api/prs/99999999999999999999", Reply::json(200, R"({"pr":{},"page":{"owner":"acme","slug":"widget"}})"));
  wiki.route("POST", "/api/prs/3/ready", Reply::json(200, R"({"ok":true})"));
  wiki.route("GET", "/api/pages/widget/prs", Reply::json(200, R"({"prs":[]})"));
  wiki.route("POST", "/api/prs/99999999999999999999/ready", Reply::json(200, R"({"ok":true})"));
  // Each row is a listing that gives no usable answer. The first has number 3 twice, once with a
  // string id, and neither 57 nor 58 is used. The second is empty. The third holds only number 0,
  // which must not match the oversized number: had that been read as 0, the request would have
  // gone to id 1.
  const struct {
    const char* list;
    const char* address;
    Strings want;
  } cases[] = {
      {R"({"prs":[{"number":3,"id":"57"},{"number":3,"id":58}]})", "acme/widget#3",
       {"GET /api/pages/acme/widget/prs", "GET /api/prs/3", "POST /api/prs/3/ready"}},
      {R"({"prs":[]})", "widget#3", {"GET /api/pages/widget/prs", "GET /api/prs/3", "POST /api/prs/3/ready"}},
      {R"({"prs":[{"number":0,"id":1}]})", "acme/widget#99999999999999999999",
       {"GET /api/pages/acme/widget/prs", "GET /api/prs/99999999999999999999",
        "POST /api/prs/99999999999999999999/ready"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    wiki.clear_requests();
    // This sets the listing of acme/widget only. The "widget#3" row reads the listing of the page
    // "widget", routed once above the table.
    route_list(c.list);
    auto r = pr({"ready", c.address});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(sent(), c.want);
  }
}

TEST_F(Pr, APageQualifiedNumberResolvesOnlyThroughThatPage) {
  // The merge would succeed if it were sent, so the checks on sent() are what prove that the
  // refusal came before it.
  wiki.route("POST", "/api/prs/3/merge", Reply::json(200, R"({"ok":true})"));
  // The page's listing fails: the global route could be another page's PR 3, so it is not asked.
  wiki.route("GET", "/api/prs/3", Reply::json(200, R"({"id":3,"page":{"owner":"acme","slug":"widget"}})"));
  wiki.route("GET", "/api/pages/acme/widget/prs", Reply::json(500, R"({"error":"down"})"));
  auto r = pr({"merge", "acme/widget#3"});
  EXPECT_EQ(r.status, 1) << r;
  // A failed run leaves standard output empty and puts its JSON envelope on standard error, so the
  // failure checks in these tests parse r.err, not r.out.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(sent(), (Strings{"GET /api/pages/acme/widget/prs"}));
  // The envelope carries the listing's own status, 500, rather than a message about a pull request
  // that was not found.
  EXPECT_EQ(parse_json(r.err)["data"]["http_status"], 500) << r.err;

  // The listing does not hold it and the global reply names no page: not a match.
  wiki.clear_requests();
  route_list(R"({"prs":[]})");
  wiki.route("GET", "/api/prs/3", Reply::json(200, R"({"id":3,"title":"elsewhere"})"));
  r = pr({"merge", "acme/widget#3"});
  EXPECT_EQ(r.status, 1) << r;
  // An empty but successful listing does allow the global lookup, unlike the failed listing above.
  // The lookup's reply has to name the page before the merge may go out.
  EXPECT_EQ(sent(), (Strings{"GET /api/pages/acme/widget/prs", "GET /api/prs/3"}));
  const Json out = parse_json(r.err);
  // pr_page is null because the reply names no page; a reply that names a different page puts that
  // page here instead. The id is reported as a string, not as a number.
  EXPECT_EQ(out["data"], (Json{{"given", "acme/widget#3"}, {"pr_page", nullptr}, {"pr_id", "3"}}));
  EXPECT_EQ(hint(out, "PR_PAGE_MISMATCH")["message"],
            "no PR number 3 on acme/widget, and the wiki's reply for global id 3 names no page; refusing to act on "
            "it under a page it may not belong to");
}

TEST_F(Pr, AListingThatCannotBeSentIsTheError) {
  wiki.route("GET", "/api/pages/acme/widget/prs", Reply::hang_up());
  // This reply would confirm the page if it were asked for. A dropped connection, like an error
  // status, ends the run at the listing.
  wiki.route("GET", "/api/prs/3", Reply::json(200, R"({"id":3,"page":{"owner":"acme","slug":"widget"}})"));
  auto r = pr({"close", "acme/widget#3"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(sent(), (Strings{"GET /api/pages/acme/widget/prs"}));
  // No HTTP status exists when the connection drops, so the message says which step was under way:
  // the listing, with the page and the number being looked for.
  EXPECT_NE(r.err.find("listing the pull requests of acme/widget to find #3"), std::string::npos) << r.err;
}

TEST_F(Pr, ANumberOfAnotherPageIsRefusedWithNothingChanged) {
  route_list(R"({"prs":[]})");
  // The global id 3 exists but sits on bob/gadget, so number 3 of acme/widget and global id 3 are
  // two different pull requests. Merging here would change the wrong one.
  wiki.route("GET", "/api/prs/3", Reply::json(200, R"({"page":{"owner":"bob","slug":"gadget"}})"));
  auto r = pr({"merge", "acme/widget#3"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(sent(), (Strings{"GET /api/pages/acme/widget/prs", "GET /api/prs/3"}));
  const Json out = parse_json(r.err);
  EXPECT_EQ(out["status"], "error");
  EXPECT_EQ(out["data"], (Json{{"given", "acme/widget#3"}, {"pr_page", "bob/gadget"}, {"pr_id", "3"}}));
  Json h = hint(out, "PR_PAGE_MISMATCH");
  EXPECT_EQ(h["message"], "no PR number 3 on acme/widget, and global id 3 belongs to bob/gadget; refusing to act on "
                          "it under the wrong page");
  // The advice offers both readings of the address: the number to use on the named page, and the
  // bare id for the pull request that was actually found.
  EXPECT_EQ(h["action"], "use the per-page number from `pr list acme/widget`, or the bare global id 3 (which is on "
                         "bob/gadget)");
  // The global route's refusal ends with its own envelope.
  wiki.clear_requests();
  // This replaces the reply given above, while the empty listing stays in place. The run therefore
  // gets as far as the global lookup again and stops there, without a merge.
  wiki.route("GET", "/api/prs/3", Reply::json(404, R"({"error":"no such PR","code":"NOT_FOUND"})"));
  auto missing = pr({"merge", "acme/widget#3"});
  EXPECT_EQ(missing.status, 1) << missing;
  EXPECT_EQ(sent(), (Strings{"GET /api/pages/acme/widget/prs", "GET /api/prs/3"}));
}

TEST_F(Pr, UnrecognisedAddressesSendNothing) {
  // Each address just misses an accepted form: empty, a page without a number, a "#" without a
  // number, a number without a page, a letter after the digits, a URL of an issue, and a scheme in
  // capitals, which is not matched.
  for (const char* address : {"", "acme/widget", "acme/widget#", "#3", "acme/widget#3a",
                              "https://h/acme/widget/issues/3", "HTTPS://h/acme/widget/prs/3"}) {
    SCOPED_TRACE(address);
    auto r = pr({"view", address});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    const Json out = parse_json(r.err);
    EXPECT_EQ(out["data"]["given"], address);
    EXPECT_EQ(hint(out, "UNRECOGNIZED_PR_REF")["message"],
              fmt::format("'{}' is not a recognizable pull request reference", address));
  }
  // Checked once after the loop, so it covers all the addresses: none of them caused even a
  // lookup.
  EXPECT_EQ(wiki.request_count(), 0u);
}

// ---- list and view

TEST_F(Pr, ListSendsTheStatusFilter) {
  route_list(R"({"prs":[]})");
  auto all = pr({"list", "acme/widget"});
  auto closed = pr({"list", "acme/widget", "--status", "closed"});
  ASSERT_EQ(all.status, 0) << all;
  ASSERT_EQ(closed.status, 0) << closed;
  // Without --status the query string is left off altogether rather than sent empty. The one route
  // answers both calls, so the fake wiki matches on the path without the query.
  EXPECT_EQ(sent(), (Strings{"GET /api/pages/acme/widget/prs", "GET /api/pages/acme/widget/prs?status=closed"}));
  EXPECT_EQ(hint_codes(parse_json(closed.out)), Strings{});
}

TEST_F(Pr, ViewSummarisesIssuesHeadAndComments) {
  wiki.route("GET", "/api/prs/57", Reply::json(200, R"({
    "pr":{"number":3,"head":{"label":"alice/widget:usb-fix"},"linked_issues":[{"number":4,"closes":true}]},
    "page":{"owner":"acme","slug":"widget"},
    "comments":[{"id":9,"author_name":"ann","created_at":"2025-03-01T10:20:31Z"}]})"));
  auto r = pr({"view", "57"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(sent(), Strings{"GET /api/prs/57"});
  const Json out = parse_json(r.out);
  // The order of the codes is part of the check: issues, then the fork head, then the comments.
  EXPECT_EQ(hint_codes(out), (Strings{"PR_ISSUES", "FORK_PR_HEAD", "PR_COMMENTS"}));
  EXPECT_EQ(hint(out, "PR_ISSUES")["message"], "Closes #4 on merge");
  EXPECT_EQ(hint(out, "FORK_PR_HEAD")["message"],
            "from the fork alice/widget:usb-fix; while open the PR follows that branch");
  // The timestamp is cut to minutes and loses its "T" and "Z": 2025-03-01T10:20:31Z becomes
  // 2025-03-01 10:20.
  EXPECT_EQ(hint(out, "PR_COMMENTS")["message"], "1 comment(s):\n  comment 9 by ann, 2025-03-01 10:20");
  // The user typed 57, but the command uses the page and number found in the reply, acme/widget
  // and 3, and quotes the result for the shell.
  EXPECT_EQ(hint(out, "PR_COMMENTS")["cmd"],
            "zorv-wiki pr edit-comment 'acme/widget#3' 9 --body-file <file>   |   zorv-wiki pr delete-comment "
            "'acme/widget#3' 9");

  // Without "pr" the issue and head hints stay away, and the address falls back to the id.
  wiki.route("GET", "/api/prs/58", Reply::json(200, R"({
    "head":{"label":"x:y"},"linked_issues":[{"number":4}],"comments":[{"id":1}]})"));
  auto bare = pr({"view", "58"});
  ASSERT_EQ(bare.status, 0) << bare;
  const Json plain = parse_json(bare.out);
  EXPECT_EQ(hint_codes(plain), Strings{"PR_COMMENTS"});
  EXPECT_NE(hint(plain, "PR_COMMENTS")["cmd"].get<std::string>().find("edit-comment 58 1 "), std::string::npos);
}

// ---- comment, edit, edit-comment, delete-comment

TEST_F(Pr, EditNeedsSomethingToChangeBeforeAnythingIsSent) {
  // The address is a per-page number that would need a listing. No request arrives, so the check
  // for something to change runs before the address is resolved.
  auto r = pr({"edit", "acme/widget#3"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("nothing to edit: pass --title, --body, --body-file, --image or --file. Nothing was sent."),
            std::string::npos)
      << r;
  EXPECT_EQ(wiki.request_count(), 0u);

  wiki.route("PATCH", "/api/prs/57", Reply::json(200, R"({"pr":{"title":"X"}})"));
  auto title = pr({"edit", "57", "--title", "X"});
  ASSERT_EQ(title.status, 0) << title;
  EXPECT_EQ(sent(), Strings{"PATCH /api/prs/57"});
  // Only the field that was given is sent. A body member here, even an empty one, would concern
  // text the user did not mention.
  EXPECT_EQ(body_of(0), R"({"title":"X"})");
  const Json out = parse_json(title.out);
  EXPECT_EQ(hint_codes(out), Strings{"PR_EDITED"});
  EXPECT_EQ(hint(out, "PR_EDITED")["message"],
            "the PR now shows the new text, marked (edited); notification emails not yet sent carry the new text");
}

TEST_F(Pr, EditWithAnImageAppendsToTheCurrentOrTheNewBody) {
  file("shot.png", "\x89PNG");
  route_image_upload();
  wiki.route("GET", "/api/prs/57",
             Reply::json(200, R"({"pr":{"body":"old text"},"page":{"owner":"acme","slug":"widget"}})"));
  wiki.route("PATCH", "/api/prs/57", Reply::json(200, R"({"ok":true})"));
  auto r = pr({"edit", "57", "--image", "shot.png"});
  ASSERT_EQ(r.status, 0) << r;
  // With only an image, the view is read twice: first for the current text, then for the page that
  // receives the upload. The PATCH comes last because it needs the URL that the upload returns.
  EXPECT_EQ(sent(), (Strings{"GET /api/prs/57", "GET /api/prs/57", "POST /api/pages/acme/widget/attachments",
                             "PATCH /api/prs/57"}));
  // The image follows the old text after a blank line, and its label is the file name without the
  // extension, so shot.png gives "shot". The raw string needs the delimiter j because the text
  // itself contains a closing parenthesis followed by a quote, which would end a plain raw string
  // early.
  EXPECT_EQ(body_of(3), R"j({"body":"old text\n\n![shot](/att/shot.png)"})j");
  EXPECT_EQ(hint_codes(parse_json(r.out)), (Strings{"PR_EDITED", "BODY_POSTED"}));

  wiki.clear_requests();
  auto fresh = pr({"edit", "57", "--body", "new", "--image", "shot.png"});
  ASSERT_EQ(fresh.status, 0) << fresh;
  // With --body the current text is not needed, so one of the two views disappears and only the
  // one for the page remains.
  EXPECT_EQ(sent(), (Strings{"GET /api/prs/57", "POST /api/pages/acme/widget/attachments", "PATCH /api/prs/57"}));
  EXPECT_EQ(body_of(2), R"j({"body":"new\n\n![shot](/att/shot.png)"})j");
}

// The comment or edit that was to link an uploaded image fails (by status or a dropped line): the
// image's URL is printed with the failure and the command that lists unlinked attachments.
TEST_F(Pr, AFailedPostAfterTheUploadKeepsItsUrl) {
  file("shot.png", "\x89PNG");
  route_image_upload();
  wiki.route("GET", "/api/prs/57",
             Reply::json(200, R"({"pr":{"body":"old text"},"page":{"owner":"acme","slug":"widget"}})"));
  // The two kinds of failure differ in what the command gets back: a status with a reply, or no
  // reply at all. Both must keep the URL, since the upload has already happened by then.
  for (const Reply& failing : {Reply::json(500, R"({"error":"boom"})"), Reply::hang_up()}) {
    wiki.route("POST", "/api/prs/57/comments", failing);
    wiki.route("PATCH", "/api/prs/57", failing);
    // The comment goes out as a POST and the edit as a PATCH, so both routes are set to fail above
    // and each command meets its own failure.
    for (const Strings& words : {Strings{"comment", "57", "--body", "hi", "--image", "shot.png"},
                                 Strings{"edit", "57", "--image", "shot.png"}}) {
      SCOPED_TRACE(words[0]);
      auto r = pr(words);
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.out, "");
      const Json env = parse_json(r.err);
      EXPECT_EQ(env["data"]["attachments"], parse_json(R"([{"file":"shot.png","url":"/att/shot.png"}])")) << r;
      EXPECT_EQ(hint(env, "ATTACHMENTS_PARTIAL")["cmd"], "zorv-wiki issue attachments acme/widget --unlinked") << r;
    }
  }
}

TEST_F(Pr, EditWithOnlyAnImageRefusesWhenTheViewShowsNoBody) {
  file("shot.png", "\x89PNG");
  route_image_upload();
  // The view has a "description" but no "body". The PATCH carries the whole text, old part
  // included, so treating the missing member as empty would replace the existing text with the
  // image alone.
  wiki.route("GET", "/api/prs/57",
             Reply::json(200, R"({"pr":{"description":"orig PR text"},"page":{"owner":"acme","slug":"widget"}})"));
  wiki.route("PATCH", "/api/prs/57", Reply::json(200, R"({"ok":true})"));
  auto r = pr({"edit", "57", "--image", "shot.png"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  // The run stops after the first view: no upload, so no unlinked attachment is left behind, and
  // no PATCH, although both routes would have answered.
  EXPECT_EQ(sent(), (Strings{"GET /api/prs/57"}));
  EXPECT_EQ(r.err.find("PR_EDITED"), std::string::npos) << r.err;
  EXPECT_NE(parse_json(r.err)["data"]["error"].get<std::string>().find(
                "the pull request view (GET /api/prs/57) shows no current body text"),
            std::string::npos)
      << r.err;
}

TEST_F(Pr, ARefusedEditEndsWithTheErrorAndNoEditedHint) {
  wiki.route("PATCH", "/api/prs/57", Reply::json(404, R"({"error":"no such PR","code":"NOT_FOUND"})"));
  auto r = pr({"edit", "57", "-b", "text"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(parse_json(r.err)["status"], "error");
  // PR_EDITED states that the page shows the new text, so it may be printed only after the PATCH
  // has succeeded.
  EXPECT_EQ(r.err.find("PR_EDITED"), std::string::npos) << r;
}

TEST_F(Pr, CommentResolvesFirstAndFailsOnAnUnreadableBodyFile) {
  route_list(R"({"prs":[{"number":3,"id":57}]})");
  auto r = pr({"comment", "acme/widget#3", "--body-file", "missing.txt"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("cannot read --body-file missing.txt: "), std::string::npos) << r;
  // The listing was already read when the file turned out to be missing, so here the address is
  // resolved before the body is loaded. No comment is posted.
  EXPECT_EQ(sent(), Strings{"GET /api/pages/acme/widget/prs"});

  wiki.route("POST", "/api/prs/57/comments", Reply::json(200, R"({"comment":{"id":9}})"));
  auto ok = pr({"comment", "acme/widget#3", "-b", "looks good", "--allow-secret", "KEY"});
  ASSERT_EQ(ok.status, 0) << ok;
  // Index 2, because the failed run left one listing and this run added another before its POST.
  // The bodies are compared as text, so the order of the members counts too.
  EXPECT_EQ(body_of(2), R"({"body":"looks good","allow_secret":"KEY"})");
  EXPECT_EQ(hint_codes(parse_json(ok.out)), Strings{"BODY_POSTED"});
}

TEST_F(Pr, CommentIdsTravelAsOneEncodedSegment) {
  // Routes are registered with the decoded path, while the recorded request keeps the encoded
  // form. That is why "c 9" is set here and "c%209" is expected below.
  wiki.route("PATCH", "/api/prs/57/comments/c 9", Reply::json(200, R"({"comment":{"id":"c 9"}})"));
  wiki.route("DELETE", "/api/prs/57/comments/a/b", Reply::json(200, R"({"already_deleted":true})"));
  auto edit = pr({"edit-comment", "57", "c 9", "-b", "fixed"});
  ASSERT_EQ(edit.status, 0) << edit;
  EXPECT_EQ(hint_codes(parse_json(edit.out)), Strings{});
  auto del = pr({"delete-comment", "57", "a/b"});
  ASSERT_EQ(del.status, 0) << del;
  // The slash in "a/b" becomes %2F. Left as it is, it would split the id into two path segments
  // and address a different resource.
  EXPECT_EQ(sent(), (Strings{"PATCH /api/prs/57/comments/c%209", "DELETE /api/prs/57/comments/a%2Fb"}));
  EXPECT_EQ(body_of(0), R"({"body":"fixed"})");
  EXPECT_EQ(hint(parse_json(del.out), "PR_COMMENT_ALREADY_DELETED")["message"],
            "comment a/b was already deleted; nothing changed");
  // Percent-encoding leaves dots alone, and ".." as a path segment means the parent, so the
  // encoding used for the other ids does not help here. The id is refused and the count stays at
  // the two earlier requests.
  auto dots = pr({"delete-comment", "57", ".."});
  EXPECT_EQ(dots.status, 1) << dots;
  EXPECT_EQ(wiki.request_count(), 2u);
}

TEST_F(Pr, DeleteCommentTellsATombstoneUnlessAlreadyDeletedIsTrue) {
  // Only the JSON boolean true means already deleted. False, a missing member and the string
  // "true" all lead to the tombstone message.
  for (const char* reply : {R"({"already_deleted":false})", R"({})", R"({"already_deleted":"true"})"}) {
    SCOPED_TRACE(reply);
    wiki.route("DELETE", "/api/prs/57/comments/c9", Reply::json(200, reply));
    auto r = pr({"delete-comment", "57", "c9"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(hint(parse_json(r.out), "PR_COMMENT_DELETED")["message"],
              "comment c9 is now a tombstone (\"This comment was deleted by ...\"); its text is gone from the page "
              "and from notification emails already sent");
  }
}

// ---- create

TEST_F(Pr, BranchPrBodiesKeepTheirMemberOrder) {
  wiki.route("POST", "/api/pages/acme/widget/prs", Reply::json(200, R"({"pr":{"number":4}})"));
  auto bare = pr({"create", "acme/widget", "--title", "T", "--from", "usb-fix"});
  ASSERT_EQ(bare.status, 0) << bare;
  // Options that were not given are left out instead of being sent as null or false.
  EXPECT_EQ(body_of(0), R"({"title":"T","source_branch":"usb-fix"})");
  const Json out = parse_json(bare.out);
  EXPECT_EQ(hint_codes(out), Strings{"BRANCH_PR"});
  EXPECT_EQ(hint(out, "BRANCH_PR")["message"],
            "branch PR from 'usb-fix'; merging lands a 2-parent merge commit on the base and (by default) deletes the "
            "branch. The live page changes only at merge");
  auto full = pr({"create", "acme/widget", "--title", "T", "--from", "usb-fix", "--allow-secret", "abc", "--base",
                  "main", "-b", "text", "--draft"});
  ASSERT_EQ(full.status, 0) << full;
  EXPECT_EQ(body_of(1),
            R"({"title":"T","source_branch":"usb-fix","allow_secret":"abc","base_branch":"main","body":"text","draft":true})");
  // BODY_POSTED joins the branch hint only because this run passed some text; the bare run above
  // prints BRANCH_PR alone.
  EXPECT_EQ(hint_codes(parse_json(full.out)), (Strings{"BRANCH_PR", "BODY_POSTED"}));
  EXPECT_EQ(sent(), (Strings{"POST /api/pages/acme/widget/prs", "POST /api/pages/acme/widget/prs"}));
}

TEST_F(Pr, ForkPrWithAHeadSendsItAsTyped) {
  wiki.route("POST", "/api/pages/acme/widget/prs",
             Reply::json(200, R"({"pr":{"number":7,"head":{"label":"alice/widget:usb-fix"}}})"));
  auto r = pr({"create", "acme/widget", "--title", "T", "--head", "alice/widget:usb-fix"});
  ASSERT_EQ(r.status, 0) << r;
  // The head is passed on as typed, so no view of the fork is needed and the POST is the only
  // request.
  EXPECT_EQ(sent(), Strings{"POST /api/pages/acme/widget/prs"});
  EXPECT_EQ(body_of(0), R"({"title":"T","head":"alice/widget:usb-fix"})");
  const Json out = parse_json(r.out);
  EXPECT_EQ(hint_codes(out), Strings{"FORK_PR"});
  EXPECT_EQ(hint(out, "FORK_PR")["cmd"], "zorv-wiki pr view acme/widget#7");
}

TEST_F(Pr, ToSourceOpensThePrOnTheForksSource) {
  wiki.route("GET", "/api/pages/alice/widget", Reply::json(200, R"({"forked_from":{"owner":"acme","slug":"widget"}})"));
  // A page id does not say who owns the page. The head must be written as owner and slug, so this
  // reply also carries the fork's own page, which the replies for owner/slug references can do
  // without.
  wiki.route("GET", "/api/pages/pg_fork1",
             Reply::json(200, R"({"page":{"owner":"alice","slug":"widget"},"forked_from":{"owner":"acme","slug":"widget"}})"));
  wiki.route("POST", "/api/pages/acme/widget/prs",
             Reply::json(200, R"({"pr":{"number":7,"head":{"label":"alice/widget"}}})"));
  // The rows cover a fork by name, a fork with a branch, which --from adds to the head after a
  // colon, and a fork by page id. The last needs a second GET of the same page to turn the id into
  // "alice/widget".
  const struct {
    Strings extra;
    const char* reference;
    Strings want;
    const char* body;
  } cases[] = {
      {{}, "alice/widget", {"GET /api/pages/alice/widget", "POST /api/pages/acme/widget/prs"},
       R"({"title":"T","head":"alice/widget"})"},
      {{"--from", "usb-fix"}, "alice/widget", {"GET /api/pages/alice/widget", "POST /api/pages/acme/widget/prs"},
       R"({"title":"T","head":"alice/widget:usb-fix"})"},
      {{}, "pg_fork1", {"GET /api/pages/pg_fork1", "GET /api/pages/pg_fork1", "POST /api/pages/acme/widget/prs"},
       R"({"title":"T","head":"alice/widget"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    wiki.clear_requests();
    Strings line{"create", c.reference, "--to-source", "--title", "T"};
    line.insert(line.end(), c.extra.begin(), c.extra.end());
    auto r = pr(line);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(sent(), c.want);
    // The POST is the last request in each row: index 1 after one GET, index 2 after two.
    EXPECT_EQ(body_of(c.want.size() - 1), c.body);
    EXPECT_EQ(hint(parse_json(r.out), "FORK_PR")["cmd"], "zorv-wiki pr view 'acme/widget#7'");
  }
}

TEST_F(Pr, ToSourceOnAPageThatIsNoForkIsRefused) {
  file("shot.png", "\x89PNG");
  wiki.route("GET", "/api/pages/alice/plain", Reply::json(200, R"({"page":{},"forked_from":null})"));
  auto r = pr({"create", "alice/plain", "--to-source", "--title", "T", "--image", "shot.png"});
  EXPECT_EQ(r.status, 1) << r;
  // The image exists and could be uploaded, but the fork check comes first, so nothing is attached
  // for a pull request that cannot be opened.
  EXPECT_EQ(sent(), Strings{"GET /api/pages/alice/plain"});
  const Json out = parse_json(r.err);
  EXPECT_EQ(out["data"], (Json{{"reference", "alice/plain"}, {"forked_from", nullptr}}));
  Json h = hint(out, "NOT_A_FORK");
  EXPECT_EQ(h["message"], "alice/plain is not a fork (or you cannot open its source), so --to-source has nowhere to go");
  EXPECT_EQ(h["cmd"], "zorv-wiki pr create <owner>/<slug> --head alice/plain --title \"<what changed>\"");
}

TEST_F(Pr, AForkPrImageGoesToTheReceivingPageAndIsTheWholeBody) {
  file("shot.png", "\x89PNG");
  route_image_upload();
  wiki.route("GET", "/api/pages/alice/widget", Reply::json(200, R"({"forked_from":{"owner":"acme","slug":"widget"}})"));
  wiki.route("POST", "/api/pages/acme/widget/prs", Reply::json(200, R"({"pr":{"number":7}})"));
  auto r = pr({"create", "alice/widget", "--to-source", "--title", "T", "--image", "shot.png"});
  ASSERT_EQ(r.status, 0) << r;
  // The fork is viewed twice: once to learn which page receives the image, and again after the
  // upload to open the pull request on its source.
  EXPECT_EQ(sent(), (Strings{"GET /api/pages/alice/widget", "POST /api/pages/acme/widget/attachments",
                             "GET /api/pages/alice/widget", "POST /api/pages/acme/widget/prs"}));
  // No text was given, so the image stands alone, without the blank line that separates it from
  // text elsewhere.
  EXPECT_EQ(body_of(3), R"j({"title":"T","head":"alice/widget","body":"![shot](/att/shot.png)"})j");
  // The reply names no head, so there is no FORK_PR hint here, unlike in the tests whose replies
  // carry a head label.
  EXPECT_EQ(hint_codes(parse_json(r.out)), Strings{"BODY_POSTED"});
}

TEST_F(Pr, ARefusedForkPrNamesTheReceivingPageInItsHints) {
  wiki.route("POST", "/api/pages/acme/widget/prs",
             Reply::json(409, R"({"error":"no such branch","code":"REF_NOT_FOUND"})"));
  auto r = pr({"create", "acme/widget", "--title", "T", "--head", "alice/widget:nope"});
  EXPECT_EQ(r.status, 1) << r;
  // With --head the hint's command is filled in with the page that was asked to receive the pull
  // request.
  EXPECT_EQ(hint(parse_json(r.err), "REF_NOT_FOUND")["cmd"], "zorv-wiki branch list acme/widget");
  // A branch PR's refusal keeps the placeholder.
  auto branch = pr({"create", "acme/widget", "--title", "T", "--from", "nope"});
  EXPECT_EQ(branch.status, 1) << branch;
  EXPECT_EQ(hint(parse_json(branch.err), "REF_NOT_FOUND")["cmd"], "zorv-wiki branch list <owner>/<slug>");
}

TEST_F(Pr, FileSetPrsSendRepositoryPathsAndContents) {
  file("docs/a.md", "# A\r\n");
  file("docs/b.md", "b\n");
  wiki.route("POST", "/api/pages/acme/widget/prs", Reply::json(200, R"({"pr":{"number":5}})"));
  // On a POSIX system a backslash is an ordinary character in a file name, so the existing
  // docs/b.md is not found under this spelling. One missing file stops the whole set, even though
  // docs/a.md could be read.
  auto r = pr({"create", "acme/widget", "--title", "T", "--files", "./docs/a.md", "docs\\b.md"});
  // On this system "docs\b.md" is one file name.
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(parse_json(r.err)["data"]["error"], "file not found: docs\\b.md") << r;
  EXPECT_EQ(wiki.request_count(), 0u);
  file("docs\\b.md", "b\n");
  auto ok = pr({"create", "acme/widget", "--title", "T", "--files", "./docs/a.md", "docs\\b.md"});
  ASSERT_EQ(ok.status, 0) << ok;
  EXPECT_EQ(sent(), Strings{"POST /api/pages/acme/widget/prs"});
  // The paths are tidied for the repository: "./docs/a.md" loses its "./" and the backslash
  // becomes a slash. The contents are not touched, so "\r\n" arrives as it was written.
  EXPECT_EQ(body_of(0),
            R"({"title":"T","files":[{"path":"docs/a.md","content":"# A\r\n"},{"path":"docs/b.md","content":"b\n"}]})");
  EXPECT_EQ(hint_codes(parse_json(ok.out)), Strings{});
}

TEST_F(Pr, FileSetRefusalsSendNothing) {
  // The bytes 0xFF and 0xFE never occur in UTF-8, so this file fails as text even though it starts
  // with plain letters.
  file("notes.bin", std::string("ok\xff\xfe", 4));
  file("a.md", "a");
  std::filesystem::create_directories(work / "dir");
  // In the first row a.md is good and notes.bin is not, which shows that all the files are checked
  // before anything is sent.
  const struct {
    Strings files;
    const char* error;
  } cases[] = {
      {{"a.md", "notes.bin"}, "notes.bin is not UTF-8 text; PRs carry text file contents"},
      {{"missing.md"}, "file not found: missing.md"},
      {{"dir"}, "dir is a folder, not a file; PRs carry text file contents"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Strings line{"create", "acme/widget", "--title", "T", "--files"};
    line.insert(line.end(), c.files.begin(), c.files.end());
    auto r = pr(line);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r;
  }
  // --base is refused before any file is read, even a missing one.
  for (const char* name : {"a.md", "missing.md"}) {
    auto r = pr({"create", "acme/widget", "--title", "T", "--files", name, "--base", "dev"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(r.err.find("--base goes with --from, --head or --to-source; a file-set PR always targets the default "
                         "branch. Nothing was sent."),
              std::string::npos)
        << r;
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

// ---- merge and lifecycle

TEST_F(Pr, MergeSendsItsBodyAndReports) {
  // The two replies are used in turn, one for each merge. The second leaves out the branch, its
  // deletion and the issues, to show what the report does without them.
  wiki.route("POST", "/api/prs/57/merge",
             {Reply::json(200, R"({"merge_commit":"0123456789abcdef01","source_branch":"usb-fix","branch_deleted":true,"closed_issues":[12,14]})"),
              Reply::json(200, R"({"merge_commit":"0123456789abcdef01"})")});
  auto merged = pr({"merge", "57"});
  ASSERT_EQ(merged.status, 0) << merged;
  const Json out = parse_json(merged.out);
  EXPECT_EQ(hint_codes(out), (Strings{"MERGED_BRANCH", "ISSUES_CLOSED"}));
  // The commit is shortened to its first twelve characters: 0123456789abcdef01 becomes
  // 0123456789ab.
  EXPECT_EQ(hint(out, "MERGED_BRANCH")["message"],
            "merged 'usb-fix' as merge commit 0123456789ab (2 parents, history preserved); source branch auto-deleted");
  EXPECT_EQ(hint(out, "ISSUES_CLOSED")["message"],
            "the merge closed issue(s) #12, #14 (the PR said closes/fixes/resolves)");
  auto kept = pr({"merge", "57", "--keep-branch"});
  ASSERT_EQ(kept.status, 0) << kept;
  // A reply without a source branch shows "?" in its place, and without branch_deleted the branch
  // is reported as kept.
  EXPECT_EQ(hint(parse_json(kept.out), "MERGED_BRANCH")["message"],
            "merged '?' as merge commit 0123456789ab (2 parents, history preserved); source branch kept");
  EXPECT_EQ(body_of(0), "{}");
  EXPECT_EQ(body_of(1), R"({"keep_branch":true})");
}

TEST_F(Pr, AForkConflictPointsAtSyncingTheFork) {
  wiki.route("POST", "/api/prs/57/merge", Reply::json(409, R"({"code":"MERGE_CONFLICT","head":"alice/widget:usb-fix","conflicts":["a.md","b.md"]})"));
  auto r = pr({"merge", "57"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(sent(), Strings{"POST /api/prs/57/merge"});
  const Json out = parse_json(r.err);
  EXPECT_EQ(out["data"]["http_status"], 409);
  EXPECT_EQ(hint_codes(out), Strings{"MERGE_CONFLICT"});
  Json h = hint(out, "MERGE_CONFLICT");
  // The colon in alice/widget:usb-fix separates the fork from its branch. Only the part before it
  // is named here and passed to repo sync, which is given a page.
  EXPECT_EQ(h["message"], "the fork alice/widget and this page both changed a.md, b.md; the PR stays open");
  EXPECT_EQ(h["cmd"], "zorv-wiki repo sync alice/widget");
}

TEST_F(Pr, ABranchConflictLooksThePrUpOnlyWhenTheReplyLacksBranchOrPage) {
  // The first reply names both the branch and the page, so the advice is built from it alone. The
  // second has only the conflicting files.
  wiki.route("POST", "/api/prs/57/merge",
             {Reply::json(409, R"({"code":"MERGE_CONFLICT","source_branch":"usb-fix","page":"acme/widget","conflicts":["a.md"]})"),
              Reply::json(409, R"({"code":"MERGE_CONFLICT","conflicts":["a.md"]})")});
  // The branch and page differ from those in the first conflict reply, so the advice shows which
  // source was used: "topic" on bob/gadget can come only from this lookup.
  wiki.route("GET", "/api/prs/57",
             Reply::json(200, R"({"pr":{"source_branch":"topic"},"page":{"owner":"bob","slug":"gadget"}})"));
  auto full = pr({"merge", "57"});
  EXPECT_EQ(full.status, 1) << full;
  EXPECT_EQ(sent(), Strings{"POST /api/prs/57/merge"});
  const Json first = parse_json(full.err);
  EXPECT_EQ(hint_codes(first), Strings{"MERGE_CONFLICT"});
  EXPECT_EQ(hint(first, "MERGE_CONFLICT")["message"], "merge of 'usb-fix' hit conflicts in: a.md; the PR stays open");
  EXPECT_NE(hint(first, "MERGE_CONFLICT")["action"].get<std::string>().find("repo show acme/widget <path> --ref usb-fix"),
            std::string::npos);
  auto looked = pr({"merge", "57"});
  EXPECT_EQ(looked.status, 1) << looked;
  EXPECT_EQ(sent(), (Strings{"POST /api/prs/57/merge", "POST /api/prs/57/merge", "GET /api/prs/57"}));
  EXPECT_NE(hint(parse_json(looked.err), "MERGE_CONFLICT")["action"].get<std::string>().find(
                "repo show bob/gadget <path> --ref topic"),
            std::string::npos);
}

TEST_F(Pr, ADraftRefusalAddsTheReadyAdvice) {
  // The advice appears only for status 400 with no code. The second row has a code and the third
  // another status, and each of these alone is enough to keep it away, although the error text is
  // the same in all three.
  const struct {
    int status;
    const char* reply;
    bool draft;
  } cases[] = {
      {400, R"({"error":"PR is a draft"})", true},
      {400, R"({"error":"PR is a draft","code":"PR_DRAFT"})", false},
      {409, R"({"error":"PR is a draft"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    wiki.route("POST", "/api/prs/57/merge", Reply::json(c.status, c.reply));
    auto r = pr({"merge", "57"});
    EXPECT_EQ(r.status, 1) << r;
    const Json out = parse_json(r.err);
    EXPECT_EQ(out["data"]["http_status"], c.status);
    Json h = hint(out, "DRAFT_BLOCKS_MERGE");
    // hint() returns null when the code is absent, so is_object() tells whether the advice was
    // printed.
    EXPECT_EQ(h.is_object(), c.draft) << r;
    if (c.draft) {
      EXPECT_EQ(h["cmd"], "zorv-wiki pr ready 57");
    }
  }
}

TEST_F(Pr, MissingLifecycleRoutesAreUnavailableNotErrors) {
  wiki.route("GET", "/api/prs/57/diff", Reply::json(405, R"({"error":"method not allowed"})"));
  auto r = pr({"diff", "57"});
  // An unavailable route counts as an answer, not a failure: the exit status is 0 and the envelope
  // goes to standard output.
  ASSERT_EQ(r.status, 0) << r;
  const Json out = parse_json(r.out);
  EXPECT_EQ(out["status"], "unavailable");
  EXPECT_EQ(out["data"], (Json{{"verb", "pr diff"}, {"endpoint", "/api/prs/57/diff"}}));
  Json h = hint(out, "ENDPOINT_NOT_YET_AVAILABLE");
  EXPECT_EQ(h["message"], "`pr diff` (GET /api/prs/57/diff) is not live on this registry yet");
  EXPECT_EQ(h["action"], "the whole PR lifecycle -- review, diff, revert, ready included -- is live on zorv.wiki; "
                         "this registry is behind. Check which one you are pointed at");
  EXPECT_EQ(h["cmd"], "zorv-wiki config show");
  // A bare 404 is a missing route too; one with a code is a missing pull request.
  auto reopen = pr({"reopen", "57"});
  EXPECT_EQ(reopen.status, 0) << reopen;
  EXPECT_EQ(parse_json(reopen.out)["status"], "unavailable");
  // With the code in the reply, the same 404 now speaks about the pull request, so it becomes an
  // ordinary error with exit status 1.
  wiki.route("POST", "/api/prs/57/revert", Reply::json(404, R"({"error":"no such PR","code":"NOT_FOUND"})"));
  auto revert = pr({"revert", "57"});
  EXPECT_EQ(revert.status, 1) << revert;
  EXPECT_EQ(parse_json(revert.err)["status"], "error");
  EXPECT_EQ(sent(), (Strings{"GET /api/prs/57/diff", "POST /api/prs/57/reopen", "POST /api/prs/57/revert"}));
  EXPECT_EQ(body_of(1), "{}");
}

TEST_F(Pr, ReviewPicksItsActionAfterTheAddress) {
  route_list(R"({"prs":[{"number":3,"id":57}]})");
  wiki.route("POST", "/api/prs/57/review", Reply::json(200, R"({"review":{"id":1}})"));
  auto none = pr({"review", "acme/widget#3"});
  EXPECT_EQ(none.status, 1) << none;
  EXPECT_NE(none.err.find("specify --approve or --request-changes"), std::string::npos) << none;
  // The listing was read before the missing choice was reported, and no review was posted.
  EXPECT_EQ(sent(), Strings{"GET /api/pages/acme/widget/prs"});
  auto both = pr({"review", "57", "--approve", "--request-changes", "-b", "see a.md"});
  ASSERT_EQ(both.status, 0) << both;
  auto approve = pr({"review", "57", "--approve"});
  ASSERT_EQ(approve.status, 0) << approve;
  // When both flags are given, request-changes wins. Index 0 is the listing from the first run, so
  // the two reviews are at 1 and 2.
  EXPECT_EQ(body_of(1), R"({"action":"request-changes","body":"see a.md"})");
  // An approval without text sends no body member at all.
  EXPECT_EQ(body_of(2), R"({"action":"approve"})");
}

TEST_F(Pr, HumanModePrintsTheReplyAndHintLines) {
  wiki.route("POST", "/api/prs/57/close", Reply::json(200, R"({"state":"closed"})"));
  // Passing false leaves the JSON switch out of the environment. Standard output then holds the
  // wiki's reply itself, with no status or data members wrapped around it.
  auto r = pr({"close", "57"}, false);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(parse_json(r.out), (Json{{"state", "closed"}}));
  EXPECT_EQ(body_of(0), "{}");
}

}  // namespace
}  // namespace zw::test
