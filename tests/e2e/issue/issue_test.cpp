// `issue` as the real binary against the fake wiki: the requests each subcommand sends, in order
// and with their bodies, the envelopes and hints it prints, and the refusals that send nothing.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

// Runs the `issue` commands against a fake wiki and checks the exact sequence of requests, their
// bodies, and the envelopes and hints that come back. Nearly all of it rests on one rule: an
// address like acme/widget#12 is first looked up to get the discussion id, here 981, and the later
// requests use that id. Commands with attachments then upload before they write, because the text
// needs the uploaded URLs. The failure tests cut this chain at different points and check that
// nothing after the cut was sent and that the user learns what had already gone through.
constexpr const char* kLookup = "/api/pages/acme/widget/issues/12";

// Supplies the wiki, the working directory and the standard lookup reply. A test may register
// another reply for the same path; the later one counts.
class Issue : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;
  // Built from `home`, and members are initialised in the order they are declared, so it has to
  // stay below it.
  std::filesystem::path work = home.path() / "work";

  void SetUp() override {
    std::filesystem::create_directories(work);
    // Resolves number 12 to id 981 for all tests by default. The two numbers differ so that a
    // command using the issue number where the id belongs is caught.
    wiki.route("GET", kLookup, Reply::json(200, R"({"discussion":{"id":"981"}})"));
  }

  // Writes into the directory the program is started in, so tests can pass the bare name. The
  // stream is a temporary that closes at the end of its statement, so the bytes are on disk before
  // the program runs.
  std::filesystem::path file(const std::string& name, std::string bytes = "bytes") const {
    std::ofstream(work / name, std::ios::binary) << bytes;
    return work / name;
  }
  // JSON mode is set through the environment and is on unless a test passes false, which lets
  // tests parse stdout or, after a failure, stderr as an envelope.
  CliResult issue(std::vector<std::string> words, bool json = true) const {
    words.insert(words.begin(), "issue");
    CliRun run(home);
    run.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e").cwd(work);
    if (json) run.env("ZORV_WIKI_JSON", "1");
    return run.run(words);
  }
  // "METHOD target" of every request, in arrival order.
  std::vector<std::string> sent() const { return request_lines(wiki); }
  // at() throws when the request was never made, so the test fails there and does not read past
  // the end.
  Json body_of(std::size_t i) const { return parse_json(wiki.requests().at(i).body); }
  void route_uploads() {
    // Picks the reply by the file name in the multipart body, with shot.png as the default. Each
    // reply carries a `hint`, which the program passes on as SERVER_HINT.
    wiki.route("POST", "/api/pages/acme/widget/attachments", [](const Request& r) {
      const bool is_log = r.body.find("filename=\"log.txt\"") != std::string::npos;
      const std::string name = is_log ? "log.txt" : r.body.find("filename=\"a.png\"") != std::string::npos ? "a.png"
                                                                                                            : "shot.png";
      return Reply::json(200, Json{{"url", "/att/" + name}, {"hint", "stored " + name}}.dump());
    });
  }
};

// ---- comment, create: the attachment roads

TEST_F(Issue, CommentWithAnImageResolvesUploadsAndPostsInOrder) {
  file("shot.png", "\x89PNG");
  route_uploads();
  // Uploads go to a page, and this command line has no --page, so the program reads the issue to
  // learn owner and slug. This is the second request in the list below.
  wiki.route("GET", "/api/discussions/981",
             Reply::json(200, R"({"discussion":{"id":"981"},"page":{"owner":"acme","slug":"widget"}})"));
  wiki.route("POST", "/api/discussions/981/replies",
             Reply::json(200, R"({"reply":{"id":"5"},"attachments":{"purged":2,"kept":[{"reason":"linked"}]}})"));
  auto r = issue({"comment", "acme/widget#12", "-b", "looks good", "--image", "shot.png"});
  ASSERT_EQ(r.status, 0) << r;
  // The order matters: the reply text contains the URL that the upload returns, so the upload must
  // come first. The outer parentheses keep the preprocessor from splitting the macro's arguments
  // at the commas inside the braces.
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/pages/acme/widget/issues/12", "GET /api/discussions/981",
                                              "POST /api/pages/acme/widget/attachments",
                                              "POST /api/discussions/981/replies"}));
  // The image follows the text after a blank line, with the file name minus its extension as alt
  // text. The delimiter j is needed because the text itself contains `)"`, which would end a plain
  // raw string.
  EXPECT_EQ(wiki.requests()[3].body, R"j({"body":"looks good\n\n![shot](/att/shot.png)"})j");
  const Json out = parse_json(r.out);
  EXPECT_EQ(out["status"], "ok");
  EXPECT_EQ(out["data"]["reply"]["id"], "5");
  // The codes follow from the replies: `purged` gives the first, `kept` the second, and the
  // upload's own hint the last.
  EXPECT_EQ(hint_codes(out), (std::vector<std::string>{"ATTACHMENTS_DELETED", "ATTACHMENT_KEPT", "SERVER_HINT"}));
  EXPECT_EQ(r.err, "");
}

TEST_F(Issue, AFailedUploadStopsBeforeTheWrite) {
  file("shot.png", "\x89PNG");
  wiki.route("POST", "/api/pages/acme/widget/attachments", Reply::json(500, R"({"error":"disk full"})"));
  // With --page given, the page need not be read from the issue, so the upload is the second
  // request. Its 500 ends the command before the reply is posted.
  auto r = issue({"comment", "acme/widget#12", "-b", "x", "--image", "shot.png", "--page", "acme/widget"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/pages/acme/widget/issues/12",
                                              "POST /api/pages/acme/widget/attachments"}));
  EXPECT_EQ(r.out, "");
}

TEST_F(Issue, CreateStopsBeforeFilesGoToAPublicPage) {
  file("a.png", "\x89PNG");
  file("log.txt", "log");
  route_uploads();
  wiki.route("GET", "/api/pages/acme/widget",
             Reply::json(200, R"({"page":{"owner":"acme","slug":"widget","visibility":"public"}})"));
  wiki.route("POST", "/api/pages/acme/widget/discussions", Reply::json(200, R"({"discussion":{"id":"1"}})"));
  // The page is public and --file is used without consent, so the command stops with status 2
  // after reading the page. The message names log.txt but not the image.
  auto r = issue({"create", "acme/widget", "--title", "T", "--image", "a.png", "--file", "log.txt"});
  EXPECT_EQ(r.status, 2) << r;
  const Json err = parse_json(r.err);
  EXPECT_EQ(hint_codes(err), (std::vector<std::string>{"ATTACHMENT_PUBLIC_CONFIRM"})) << r.err;
  EXPECT_NE(r.err.find("log.txt"), std::string::npos);
  EXPECT_EQ(r.err.find("a.png"), std::string::npos);
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/pages/acme/widget"}));

  wiki.clear_requests();
  // With --public-ok the answer is already given, so the visibility is not even read: the first
  // request is an upload.
  r = issue({"create", "acme/widget", "--title", "T", "--image", "a.png", "--file", "log.txt", "--public-ok"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(sent(), (std::vector<std::string>{"POST /api/pages/acme/widget/attachments",
                                              "POST /api/pages/acme/widget/attachments",
                                              "POST /api/pages/acme/widget/discussions"}));
  // An image is embedded with its name minus the extension, while any other file becomes a plain
  // link with its full name. They keep the order of the uploads.
  EXPECT_EQ(body_of(2), (Json{{"title", "T"}, {"body", "![a](/att/a.png)\n\n[log.txt](/att/log.txt)"}}));
  EXPECT_EQ(hint_codes(parse_json(r.out)), (std::vector<std::string>{"SERVER_HINT", "SERVER_HINT"}));
}

TEST_F(Issue, CreateBodiesAndHints) {
  // Each part of this reply leads to one hint: the address, the affordance and the body text.
  // BODY_POSTED appears although the first request below sends no body; the reply has one.
  wiki.route("POST", "/api/pages/acme/widget/discussions",
             Reply::json(200, R"({"discussion":{"id":"1","body":"hello there"},"url":"https://w/acme/widget/issues/1",)"
                              R"("affordances":{"reveal":true}})"));
  auto r = issue({"create", "acme/widget", "--title", "T"});
  ASSERT_EQ(r.status, 0) << r;
  // Options that were not given are left out of the body, not sent as null.
  EXPECT_EQ(wiki.requests()[0].body, R"({"title":"T"})");
  EXPECT_EQ(hint_codes(parse_json(r.out)), (std::vector<std::string>{"WEB_URL", "AFFORDANCE_REVEAL", "BODY_POSTED"}));

  wiki.clear_requests();
  r = issue({"create", "acme/widget", "--title", "T", "-b", "hello there", "--allow-secret", "KEY", "--category",
             "q-and-a"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(wiki.requests()[0].body, R"({"title":"T","body":"hello there","allow_secret":"KEY","category":"q-and-a"})");

  // With an image there is never an affordance hint.
  file("a.png", "\x89PNG");
  route_uploads();
  wiki.clear_requests();
  r = issue({"create", "acme/widget", "--title", "T", "--image", "a.png"});
  ASSERT_EQ(r.status, 0) << r;
  // The route from the top of this test still answers with "reveal":true, so it is the image that
  // keeps the hint away.
  for (const std::string& c : hint_codes(parse_json(r.out))) EXPECT_NE(c, "AFFORDANCE_REVEAL");
}

// ---- list, view, attachments

TEST_F(Issue, ListQueriesAndItems) {
  // Here the list is a bare array; further down it sits in an object under `issues`, beside a
  // `discussions` that is null. Both shapes have to be accepted.
  wiki.route("GET", "/api/pages/acme/widget/discussions",
             Reply::json(200, R"([{"number":3,"title":"Crash","in_progress":true,"in_progress_by":"ann"}])"));
  auto r = issue({"list", "acme/widget", "--status", "in-progress", "--category", "bug-report"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET /api/pages/acme/widget/discussions?status=in-progress&category=bug-report"}));
  EXPECT_EQ(hint_codes(parse_json(r.out)), (std::vector<std::string>{"ISSUES_IN_PROGRESS"}));

  wiki.route("GET", "/api/pages/acme/widget/discussions",
             Reply::json(200, R"({"discussions":null,"issues":[{"number":3,"in_progress":true}]})"));
  wiki.clear_requests();
  r = issue({"list", "acme/widget"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/pages/acme/widget/discussions"}));
  // This item is in progress but names nobody, and no ISSUES_IN_PROGRESS hint comes.
  EXPECT_EQ(hint_codes(parse_json(r.out)), (std::vector<std::string>{}));
}

TEST_F(Issue, ViewInTwoPartsWithItsHintsInOrder) {
  wiki.route("GET", "/api/discussions/981",
             Reply::json(200, R"({"discussion":{"id":"981","in_progress":true,"in_progress_by":"ann",)"
                              R"("linked_prs":[{"number":4,"status":"open"}],"url":"https://w/acme/widget/issues/12"},)"
                              R"("replies":[{"id":"r1","created_at":"2026-01-01T00:00:00Z","author_name":"bo"}],)"
                              R"("events":[{"id":"e1","kind":"closed","created_at":"2026-01-02T00:00:00Z","actor_handle":"ann"}]})"));
  // The address may also be given as two words, page and number, and leads to the same lookup as
  // acme/widget#12.
  auto r = issue({"view", "acme/widget", "12"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/pages/acme/widget/issues/12", "GET /api/discussions/981"}));
  // The hints keep a fixed order whatever the order in the reply: the state, the linked pull
  // requests, the timeline drawn from replies and events, and the address.
  EXPECT_EQ(hint_codes(parse_json(r.out)),
            (std::vector<std::string>{"ISSUE_STATE", "LINKED_PRS", "ISSUE_TIMELINE", "WEB_URL"}));
}

TEST_F(Issue, AttachmentRowsAndTheEmptyLine) {
  wiki.route("GET", "/api/pages/acme/widget/attachments",
             Reply::json(200, R"({"attachments":[{"filename":"\u00e9t\u00e9.png","size":1023,"linked":false,)"
                              R"("created_at":"2026-01-01T00:00:00Z"}]})"));
  auto r = issue({"attachments", "acme/widget"}, false);
  ASSERT_EQ(r.status, 0) << r;
  // The name has 7 characters but 9 bytes, as each accented letter takes two in UTF-8. Padding
  // that counted bytes would give two spaces fewer and put the next column out of line.
  const std::string name = "\xc3\xa9t\xc3\xa9.png" + std::string(32, ' ');
  EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
  // 1023 bytes fall one short of a kilobyte of 1024, and the size is rounded down, so it prints as
  // 0 KB.
  EXPECT_NE(r.out.find("0 KB"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("UNLINKED"), std::string::npos) << r.out;

  wiki.route("GET", "/api/pages/acme/widget/attachments", Reply::json(200, R"({"attachments":[]})"));
  wiki.clear_requests();
  r = issue({"attachments", "acme/widget", "--unlinked"}, false);
  ASSERT_EQ(r.status, 0) << r;
  // For people an empty list becomes a sentence. In JSON mode, further down, it stays an empty
  // array, so a script needs no special case.
  EXPECT_EQ(r.out, "acme/widget: no unlinked attachments\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/pages/acme/widget/attachments?unlinked=1"}));
  r = issue({"attachments", "acme/widget", "--unlinked"});
  EXPECT_EQ(parse_json(r.out)["data"], (Json{{"attachments", Json::array()}}));
}

// ---- addresses

TEST_F(Issue, RefusedAddressesSendNothing) {
  // The blanks around the number are ignored when it is recognised and left out of the suggested
  // command, but `given` repeats the input unchanged.
  auto r = issue({"view", " 12 "});
  EXPECT_EQ(r.status, 1) << r;
  Json err = parse_json(r.err);
  EXPECT_EQ(hint_codes(err), (std::vector<std::string>{"BARE_ISSUE_NUMBER"}));
  EXPECT_EQ(err["data"]["given"], " 12 ");
  EXPECT_EQ(err["hints"][0]["cmd"], "zorv-wiki issue view <owner>/<slug>#12");
  // Each entry breaks the address in one way: nothing at all, no number, an empty number, no page,
  // a letter after the digits, a pull request address, and a scheme in capitals, which is compared
  // case-sensitively.
  for (const char* given : {"", "acme/widget", "acme/widget#", "#12", "acme/widget#12a",
                            "https://zorv.wiki/acme/widget/pulls/12", "HTTPS://zorv.wiki/acme/widget/issues/12"}) {
    SCOPED_TRACE(given);
    r = issue({"mute", given});
    EXPECT_EQ(r.status, 1) << r;
    err = parse_json(r.err);
    EXPECT_EQ(hint_codes(err), (std::vector<std::string>{"UNRECOGNIZED_ISSUE_REF"}));
    EXPECT_EQ(err["data"]["given"], given);
  }
  EXPECT_EQ(parse_json(issue({"view", "acme/widget#12a"}).err)["hints"][0]["cmd"], "zorv-wiki issue list 'acme/widget#12a'");
  // Nothing clears the requests in this test, so this speaks for all the runs above.
  EXPECT_TRUE(wiki.requests().empty());
}

TEST_F(Issue, LookupsAndTheirFailures) {
  // "a#b#3" is split at the last '#', giving the slug a#b and the number 3. In the request the
  // remaining '#' must be sent as %23, since a bare one would start a fragment and cut the path
  // short.
  wiki.route("GET", "/api/pages/a#b/issues/3", Reply::json(200, R"({"discussion":{"id":"7"}})"));
  wiki.route("GET", "/api/discussions/7", Reply::json(200, R"({"discussion":{"id":"7"}})"));
  wiki.route("GET", "/api/discussions/981", Reply::json(200, R"({"discussion":{"id":"981"}})"));
  ASSERT_EQ(issue({"view", "a#b#3"}).status, 0);
  // The fragment of a pasted address, here #reply-4, is dropped; only page and number count.
  ASSERT_EQ(issue({"view", "https://zorv.wiki/acme/widget/issues/12#reply-4"}).status, 0);
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/pages/a%23b/issues/3", "GET /api/discussions/7",
                                              "GET /api/pages/acme/widget/issues/12", "GET /api/discussions/981"}));

  // The lookup succeeds but names no id, so there is nothing to build the next request from, and
  // the message says what could not be resolved.
  wiki.route("GET", kLookup, Reply::json(200, "{}"));
  auto r = issue({"view", "acme/widget#12"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(parse_json(r.err)["data"]["error"], "could not resolve acme/widget#12: the page issue lookup returned no id");

  wiki.route("GET", kLookup, Reply::json(404, R"({"code":"NOT_FOUND","error":"no such issue"})"));
  r = issue({"view", "acme/widget#12"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(parse_json(r.err)["status"], "error");

  // The id comes from the server and goes into a path, so it is checked like user input: ".."
  // stops the command after the lookup.
  wiki.route("GET", kLookup, Reply::json(200, R"({"discussion":{"id":".."}})"));
  wiki.clear_requests();
  r = issue({"view", "acme/widget#12"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/pages/acme/widget/issues/12"}));
}

// ---- comment, edit and edit-comment bodies

TEST_F(Issue, CommentParentAndEditBodies) {
  wiki.route("POST", "/api/discussions/981/replies", Reply::json(200, R"({"reply":{"id":"6"}})"));
  ASSERT_EQ(issue({"comment", "acme/widget#12", "-b", "yes", "--parent", "17"}).status, 0);
  // The parent id is sent as a string, though it looks like a number.
  EXPECT_EQ(wiki.requests()[1].body, R"({"body":"yes","parent_reply_id":"17"})");

  file("shot.png", "\x89PNG");
  route_uploads();
  wiki.route("GET", "/api/discussions/981",
             Reply::json(200, R"({"discussion":{"id":"981","body":"old"},"page":{"owner":"acme","slug":"widget"}})"));
  wiki.route("PATCH", "/api/discussions/981", Reply::json(200, R"({"discussion":{"id":"981"}})"));
  wiki.clear_requests();
  auto r = issue({"edit", "acme/widget#12", "--image", "shot.png"});
  ASSERT_EQ(r.status, 0) << r;
  // The issue is read twice: first for its current body, to which the image is added, and then for
  // the page that takes the upload. PATCH replaces the whole body, so the old text has to be sent
  // again.
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/pages/acme/widget/issues/12", "GET /api/discussions/981",
                                              "GET /api/discussions/981", "POST /api/pages/acme/widget/attachments",
                                              "PATCH /api/discussions/981"}));
  EXPECT_EQ(wiki.requests()[4].body, R"j({"body":"old\n\n![shot](/att/shot.png)"})j");

  wiki.clear_requests();
  r = issue({"edit", "acme/widget#12", "--body", "x", "--image", "shot.png", "--page", "acme/widget"});
  ASSERT_EQ(r.status, 0) << r;
  // With --body the old text is not needed, and with --page the page is known, so both reads fall
  // away.
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/pages/acme/widget/issues/12",
                                              "POST /api/pages/acme/widget/attachments",
                                              "PATCH /api/discussions/981"}));
  EXPECT_EQ(wiki.requests()[2].body, R"j({"body":"x\n\n![shot](/att/shot.png)"})j");
}

TEST_F(Issue, EditWithOnlyAnImageNeverReplacesABodyItCannotRead) {
  file("shot.png", "\x89PNG");
  route_uploads();
  wiki.route("PATCH", "/api/discussions/981", Reply::json(200, R"({"discussion":{"id":"981"}})"));
  // The view carries the body under another key, or not as text: the edit would wipe it.
  for (const char* view : {R"({"discussion":{"id":"981","content":"My long original issue text"},"page":{"owner":"acme","slug":"widget"}})",
                           R"({"discussion":{"id":"981","body":{"md":"x"}},"page":{"owner":"acme","slug":"widget"}})",
                           R"({"discussion":{"id":"981","body":7}})"}) {
    SCOPED_TRACE(view);
    wiki.route("GET", "/api/discussions/981", Reply::json(200, view));
    wiki.clear_requests();
    auto r = issue({"edit", "acme/widget#12", "--image", "shot.png"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    // The check comes before the upload, so a refused edit leaves no stray file on the page
    // either.
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/pages/acme/widget/issues/12", "GET /api/discussions/981"}));
    EXPECT_NE(parse_json(r.err)["data"]["error"].get<std::string>().find(
                  "shows no current body text (no string at /discussion/body or at \"body\"), so the edit would "
                  "replace the body. Nothing was changed"),
              std::string::npos)
        << r.err;
  }
  // A view that says the body is empty, or gives it at the top level, is appended to.
  for (auto [view, body] : std::vector<std::pair<std::string, std::string>>{
           {R"({"discussion":{"id":"981","body":null},"page":{"owner":"acme","slug":"widget"}})", "![shot](/att/shot.png)"},
           {R"({"discussion":{"id":"981"},"body":"top","page":{"owner":"acme","slug":"widget"}})",
            "top\n\n![shot](/att/shot.png)"}}) {
    SCOPED_TRACE(view);
    wiki.route("GET", "/api/discussions/981", Reply::json(200, view));
    wiki.clear_requests();
    auto r = issue({"edit", "acme/widget#12", "--image", "shot.png"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(parse_json(wiki.requests().back().body), (Json{{"body", body}}));
  }
}

// The n-th upload failing by status or by a dropped line, or the post after the uploads failing:
// the URLs of the files that went up are printed with the failure, with the command that lists
// them, and nothing after the failure is sent; a first upload failing is the plain error.
TEST_F(Issue, AFailureAfterUploadsKeepsTheirUrls) {
  for (const char* f : {"a.png", "b.png", "c.png"}) file(f, "\x89PNG");
  wiki.route("GET", "/api/discussions/981",
             Reply::json(200, R"({"discussion":{"id":"981"},"page":{"owner":"acme","slug":"widget"}})"));
  const Reply ok1 = Reply::json(201, R"({"url":"/att/a.png"})"), ok2 = Reply::json(201, R"({"url":"/att/b.png"})");
  // `uploads` holds the replies in the order of the upload calls, `uploaded` how many succeed,
  // `not_tried` the files after the failed one, and `posted` whether the reply was attempted at
  // all.
  const struct {
    const char* name;
    std::vector<Reply> uploads;
    Reply post;
    std::size_t uploaded;
    Json not_tried;
    bool posted;
  } cases[] = {
      {"third upload refused", {ok1, ok2, Reply::json(500, R"({"error":"boom"})")}, Reply::json(200, "{}"), 2,
       Json::array(), false},
      {"second upload dropped", {ok1, Reply::hang_up()}, Reply::json(200, "{}"), 1, Json::array({"c.png"}), false},
      {"post refused", {ok1, ok2, Reply::json(201, R"({"url":"/att/c.png"})")}, Reply::json(500, R"({"error":"boom"})"),
       3, Json::array(), true},
      {"post dropped", {ok1, ok2, Reply::json(201, R"({"url":"/att/c.png"})")}, Reply::hang_up(), 3, Json::array(),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wiki.clear_requests();
    // Hands out the replies one by one and repeats the last when they run out. The counter sits
    // behind a shared pointer so that the lambda can advance it without being mutable, and copies
    // of the lambda would still share it. It is made anew for each case, so each starts at the
    // first reply.
    wiki.route("POST", "/api/pages/acme/widget/attachments",
               [uploads = c.uploads, n = std::make_shared<std::size_t>(0)](const Request&) {
                 return uploads[std::min((*n)++, uploads.size() - 1)];
               });
    wiki.route("POST", "/api/discussions/981/replies", c.post);
    auto r = issue({"comment", "acme/widget#12", "--body", "hi", "--image", "a.png", "--image", "b.png", "--image",
                    "c.png"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    const Json env = parse_json(r.err);
    const Json& data = env["data"];
    // Checked with ASSERT because the next line reads element 0.
    ASSERT_EQ(data["attachments"].size(), c.uploaded) << r;
    EXPECT_EQ(data["attachments"][0], (Json{{"file", "a.png"}, {"url", "/att/a.png"}}));
    // `file` and `not_tried` describe a failed upload, so they are checked only where the post was
    // never reached. Two successes mean that c.png failed, one means b.png.
    if (!c.posted) {
      EXPECT_EQ(data["not_tried"], c.not_tried);
      EXPECT_EQ(data["file"], c.uploaded == 2 ? "c.png" : "b.png");
    }
    // Points into `env`, which lives until the end of this round of the loop; null means that the
    // hint was not there.
    const Json* partial = nullptr;
    for (const Json& h : env["hints"])
      if (h["code"] == "ATTACHMENTS_PARTIAL") partial = &h;
    ASSERT_NE(partial, nullptr) << r;
    EXPECT_EQ((*partial)["cmd"], "zorv-wiki issue attachments acme/widget --unlinked");
    EXPECT_EQ(wiki.requests_to("POST", "/api/discussions/981/replies").size(), c.posted ? 1u : 0u);
  }

  wiki.clear_requests();
  // With the first upload failing there are no URLs to save, so the partial hint must not appear.
  // The second file is not tried, hence one request.
  wiki.route("POST", "/api/pages/acme/widget/attachments", Reply::json(500, R"({"error":"boom"})"));
  auto first = issue({"comment", "acme/widget#12", "--body", "hi", "--image", "a.png", "--image", "b.png"});
  EXPECT_EQ(first.status, 1) << first;
  EXPECT_EQ(first.err.find("ATTACHMENTS_PARTIAL"), std::string::npos) << first;
  EXPECT_EQ(wiki.requests_to("POST", "/api/pages/acme/widget/attachments").size(), 1u);
}

TEST_F(Issue, AStorageHostThatCannotBeReachedIsNamed) {
  file("clip.mp4", "video bytes");
  // A video takes another road: the wiki hands out an address, and the file is sent there
  // directly. Port 1 on the loopback address normally has no listener, so connecting fails at once
  // and needs no network.
  wiki.route("POST", "/api/pages/acme/widget/attachments/videos/presign",
             Reply::json(200, R"({"token":"tk","upload_url":"http://127.0.0.1:1/bucket/clip?X-Sig=secret"})"));
  // --public-ok and --page spare the reads of visibility and page, which leaves the lookup and the
  // presign call as the requests the wiki sees.
  auto r = issue({"comment", "acme/widget#12", "-b", "see", "--file", "clip.mp4", "--public-ok", "--page", "acme/widget"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/pages/acme/widget/issues/12",
                                              "POST /api/pages/acme/widget/attachments/videos/presign"}));
  const Json env = parse_json(r.err);
  ASSERT_EQ(hint_codes(env), std::vector<std::string>{"STORAGE_UNREACHABLE"});
  EXPECT_EQ(env["data"].value("storage_host", ""), "127.0.0.1");
  EXPECT_EQ(env["hints"][0]["message"].get<std::string>().rfind(
                "could not send the video to the storage host 127.0.0.1 that the wiki handed out: ", 0),
            0u)
      << r.err;
  // The query of an upload address acts as a credential, so the message may name the host but not
  // repeat the address.
  EXPECT_EQ(r.err.find("X-Sig"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("ZORV_WIKI_REGISTRY"), std::string::npos) << r.err;
}

TEST_F(Issue, BodyFilesThatCannotBeReadSendNothing) {
  // The address is fine, yet not even the lookup is sent: the body file is read first.
  auto r = issue({"edit-comment", "acme/widget#12", "5", "--body-file", "missing.md"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(parse_json(r.err)["data"]["error"].get<std::string>().rfind("cannot read --body-file missing.md: ", 0), 0u)
      << r.err;
  EXPECT_TRUE(wiki.requests().empty());

  file("bad.md", "ok\n\xff\n");
  r = issue({"create", "acme/widget", "--title", "T", "--body-file", "bad.md"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(parse_json(r.err)["data"]["error"], "cannot read --body-file bad.md: not valid UTF-8 at line 2");
  EXPECT_TRUE(wiki.requests().empty());
}

TEST_F(Issue, ABodyFileThroughAFifoIsPostedWhole) {
  // A pipe reports no size beforehand, so the program must read until the end of input and not
  // rely on the file's length.
  const auto fifo = work / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string text;
  // Makes 53,890 bytes, more than one small read is likely to return. The "\r\n" endings show that
  // line ends are passed on unchanged.
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\r\n";
  // Opening a FIFO for writing blocks until a reader opens it, so the writer needs its own thread
  // while the program runs in this one.
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << text; });
  wiki.route("POST", "/api/discussions/981/replies", Reply::json(200, R"({"reply":{"id":"6"}})"));
  auto r = issue({"comment", "acme/widget#12", "--body-file", "pipe"});
  // Must come before the ASSERT below: a failed ASSERT returns from the test, and destroying a
  // thread that was not joined ends the whole process.
  writer.join();
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(body_of(1), (Json{{"body", text}}));
}

// ---- state commands

TEST_F(Issue, TriageBodies) {
  wiki.route("PUT", "/api/discussions/981/triage", Reply::json(200, R"({"discussion":{"id":"981"}})"));
  // --pin wins over --unpin and --lock over --unlock, whatever their order. --in-progress alone
  // means true. Labels are split at commas, trimmed and collected over repeated options, so " bug
  // , ,ui," with "docs" gives three; a single empty label sends an empty list, which differs from
  // sending no labels at all.
  const struct {
    std::vector<std::string> options;
    const char* body;
  } cases[] = {
      {{"--unpin"}, R"({"is_pinned":false})"},
      {{"--pin", "--unpin"}, R"({"is_pinned":true})"},
      {{"--unlock", "--lock"}, R"({"is_locked":true})"},
      {{"--in-progress"}, R"({"in_progress":true})"},
      {{"--status", "closed", "--in-progress", "false"}, R"({"in_progress":false,"status":"closed"})"},
      {{"--label", "docs", "--label", "ui,x"}, R"({"labels":["docs","ui","x"]})"},
      {{"--label", "bug,ui"}, R"({"labels":["bug","ui"]})"},
      {{"--label", " bug , ,ui,", "--label", "docs"}, R"({"labels":["bug","ui","docs"]})"},
      {{"--label", ""}, R"({"labels":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    wiki.clear_requests();
    std::vector<std::string> line{"triage", "acme/widget#12"};
    line.insert(line.end(), c.options.begin(), c.options.end());
    auto r = issue(line);
    ASSERT_EQ(r.status, 0) << r;
    ASSERT_EQ(sent(), (std::vector<std::string>{"GET /api/pages/acme/widget/issues/12", "PUT /api/discussions/981/triage"}));
    EXPECT_EQ(wiki.requests()[1].body, c.body);
  }

  wiki.clear_requests();
  // The missing options are noticed only after the lookup, so one GET is sent but no write.
  auto r = issue({"triage", "acme/widget#12"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(parse_json(r.err)["data"]["error"],
            "nothing to triage: pass --status, --in-progress [true|false], --pin/--unpin, --lock/--unlock, or --label");
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/pages/acme/widget/issues/12"}));
}

TEST_F(Issue, SubscriptionsAndTheMissingRoute) {
  // A 404 without a code means that the server has no such route: status 0 and "unavailable". The
  // same status with a code, further down, is about the issue itself and fails with 1.
  wiki.route("PUT", "/api/discussions/981/subscription", Reply::json(404, R"({"error":"Not Found"})"));
  auto r = issue({"subscribe", "acme/widget#12"});
  EXPECT_EQ(r.status, 0) << r;
  const Json out = parse_json(r.out);
  EXPECT_EQ(out["status"], "unavailable");
  EXPECT_EQ(out["data"], (Json{{"id", "981"}}));
  EXPECT_EQ(hint_codes(out), (std::vector<std::string>{"ENDPOINT_NOT_YET_AVAILABLE"}));
  EXPECT_EQ(wiki.requests()[1].body, R"({"state":"subscribed"})");

  wiki.route("PUT", "/api/discussions/981/subscription", Reply::json(404, R"({"code":"NOT_FOUND","error":"gone"})"));
  EXPECT_EQ(issue({"subscribe", "acme/widget#12"}).status, 1);

  wiki.route("PUT", "/api/discussions/981/subscription", Reply::json(200, R"({"state":"default"})"));
  wiki.clear_requests();
  ASSERT_EQ(issue({"subscribe", "acme/widget#12", "--default"}).status, 0);
  EXPECT_EQ(wiki.requests()[1].body, R"({"state":"default"})");
  wiki.clear_requests();
  ASSERT_EQ(issue({"mute", "acme/widget#12"}).status, 0);
  // Muting is the same PUT as subscribing; only the state in the body differs.
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/pages/acme/widget/issues/12",
                                              "PUT /api/discussions/981/subscription"}));
  EXPECT_EQ(wiki.requests()[1].body, R"({"state":"muted"})");
}

TEST_F(Issue, AFailedCloseSaysTheCommentWentOut) {
  wiki.route("POST", "/api/discussions/981/replies", Reply::json(200, R"({"reply":{"id":"9"}})"));
  wiki.route("PUT", "/api/discussions/981/triage", Reply::json(503, R"({"error":"busy"})"));
  // Closing with a comment takes two writes, the comment first. When the second fails the first
  // cannot be taken back, so the error has to report it.
  auto r = issue({"close", "acme/widget#12", "-c", "fixed"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/pages/acme/widget/issues/12", "POST /api/discussions/981/replies",
                                              "PUT /api/discussions/981/triage"}));
  const Json env = parse_json(r.err);
  EXPECT_EQ(env["data"]["http_status"], 503);
  EXPECT_EQ(env["data"].value("comment_posted", false), true);
  // value() with a null default lets a missing key fail the comparison; operator[] on a const
  // object must not be used with a key that is absent.
  EXPECT_EQ(env["data"].value("reply_id", Json()), "9");
  // Stays null when the hint is missing. Since it is not const, indexing it then yields null, and
  // the checks below fail in the normal way.
  Json posted;
  for (const Json& h : env["hints"])
    if (h["code"] == "CLOSE_COMMENT_POSTED") posted = h;
  EXPECT_EQ(posted["message"], "the closing comment was posted (reply 9), but the issue was not closed (HTTP 503)") << r.err;
  // The suggested command leaves out -c, so running it closes the issue without posting the
  // comment a second time.
  EXPECT_EQ(posted["cmd"], "zorv-wiki issue close 'acme/widget#12'");

  // Without an id in the reply, and when the close cannot be sent at all.
  wiki.route("POST", "/api/discussions/981/replies", Reply::json(200, R"({"ok":true})"));
  // A dropped connection has no HTTP status to quote, and the reply above has no id, so the
  // message has to do without both.
  wiki.route("PUT", "/api/discussions/981/triage", Reply::hang_up());
  r = issue({"close", "acme/widget#12", "-c", "fixed"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(parse_json(r.err)["data"]["error"].get<std::string>().find(
                "the closing comment was posted, but closing the issue failed"),
            std::string::npos)
      << r.err;
}

TEST_F(Issue, CloseReopenAnswerAndDeletes) {
  // A refused comment must also stop the close, or the issue would be closed without its
  // explanation. The list below therefore has no PUT.
  wiki.route("POST", "/api/discussions/981/replies", Reply::json(403, R"({"code":"FORBIDDEN","error":"no"})"));
  wiki.route("PUT", "/api/discussions/981/triage", Reply::json(200, R"({"discussion":{"id":"981"}})"));
  auto r = issue({"close", "acme/widget#12", "-c", "done"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/pages/acme/widget/issues/12", "POST /api/discussions/981/replies"}));
  EXPECT_EQ(wiki.requests()[1].body, R"({"body":"done"})");

  wiki.route("POST", "/api/discussions/981/replies", Reply::json(200, R"({"reply":{"id":"9"}})"));
  wiki.clear_requests();
  ASSERT_EQ(issue({"close", "acme/widget#12", "-c", "done"}).status, 0);
  // Index 2, because the lookup and the comment come first; without a comment, as in the reopen
  // below, the change of state is at index 1.
  EXPECT_EQ(wiki.requests()[2].body, R"({"status":"closed"})");
  wiki.clear_requests();
  ASSERT_EQ(issue({"reopen", "acme/widget#12"}).status, 0);
  EXPECT_EQ(wiki.requests()[1].body, R"({"status":"open"})");

  wiki.route("PUT", "/api/discussions/981/replies/r/5/answer", Reply::json(200, R"({"ok":true})"));
  wiki.clear_requests();
  ASSERT_EQ(issue({"answer", "acme/widget#12", "r/5"}).status, 0);
  // The slash in the reply id is sent as %2F, since a bare one would split it into two path
  // segments.
  EXPECT_EQ(sent()[1], "PUT /api/discussions/981/replies/r%2F5/answer");
  // The request needs no data but still carries an empty JSON object.
  EXPECT_EQ(wiki.requests()[1].body, "{}");

  wiki.route("DELETE", "/api/discussions/981/replies/5",
             Reply::json(200, R"({"attachments":{"purged":1}})"));
  wiki.clear_requests();
  r = issue({"delete-comment", "acme/widget#12", "5"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(hint_codes(parse_json(r.out)), (std::vector<std::string>{"ATTACHMENTS_DELETED"}));

  wiki.clear_requests();
  // Without --confirm the lookup still runs, and its id 981 stands in the refusal, but the DELETE
  // is not sent.
  r = issue({"delete", "acme/widget#12"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(parse_json(r.err)["data"]["error"],
            "refusing to delete issue 981: this removes the issue and all of its replies for everyone. Re-run with "
            "--confirm.");
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/pages/acme/widget/issues/12"}));
  wiki.route("DELETE", "/api/discussions/981", Reply::json(200, R"({"deleted":true})"));
  wiki.clear_requests();
  ASSERT_EQ(issue({"delete", "acme/widget#12", "--confirm"}).status, 0);
  EXPECT_EQ(sent()[1], "DELETE /api/discussions/981");
}

}  // namespace
}  // namespace zw::test
