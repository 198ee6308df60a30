// `zorv-wiki part watch` and `part status --wait` as the real binary against the fake wiki, with
// status replies scripted by request count: change lines, polls, outcomes and exit statuses.
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

// Runs the real binary against a scripted wiki and checks its exit status, both output streams and
// the requests it sent. A test first registers routes, then calls part(), which returns once the
// run has a result, and last reads the recorded requests. The routes and their reply counters
// belong to the fixture's wiki, so a second run within one test continues from where the first
// left the script.
class WatchE2e : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;

  // Callers pass the words after "part"; the vector is taken by value, so the insert leaves theirs
  // alone. With json set, the environment variable alone switches the output to JSON, with no
  // extra flag.
  CliResult part(std::vector<std::string> words, bool json = false) const {
    words.insert(words.begin(), "part");
    CliRun run(home);
    run.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e");
    if (json) run.env("ZORV_WIKI_JSON", "1");
    return run.run(words);
  }
  // A request whose status address answers the given records in turn (the last repeats).
  void request(const std::string& id, std::initializer_list<std::string> records) {
    // Following takes two steps: this lookup hands out the status address, and the polls then go
    // there. Doubled braces are fmt escapes for single ones.
    wiki.route("GET", "/api/part-request/" + id,
               Reply::json(200, fmt::format(R"({{"request":{{"id":"{}"}},"status_api":"/api/s/{}"}})", id, id)));
    std::vector<Reply> replies;
    for (const std::string& r : records) replies.push_back(Reply::json(200, R"({"request":)" + r + "}"));
    // The route handler outlives this call, so it shares ownership of the replies and of the
    // counter.
    auto shared = std::make_shared<std::vector<Reply>>(std::move(replies));
    auto count = std::make_shared<std::size_t>(0);
    wiki.route("GET", "/api/s/" + id, [shared, count](const Request&) {
      // With four records, requests one to four get indexes 0 to 3, and a fifth gets min(4, 3) =
      // 3. The list must hold at least one record, since size() - 1 is unsigned.
      const std::size_t at = std::min((*count)++, shared->size() - 1);
      return (*shared)[at];
    });
  }
  std::vector<std::string> status_queries(const std::string& id) const {
    std::vector<std::string> out;
    for (const Request& r : wiki.requests_to("GET", "/api/s/" + id)) out.push_back(r.query());
    return out;
  }
  // The extra text is pasted in raw before the closing brace, so it must bring its own leading
  // comma, as in ,"position":3.
  static std::string rec(std::string_view mpn, std::string_view state, std::string_view extra = "") {
    return fmt::format(R"({{"mpn":"{}","state":"{}"{}}})", mpn, state, extra);
  }
};

TEST_F(WatchE2e, WatchPrintsEachChangeOnce) {
  // The position falls from 3 to 2 while the state stays queued, which must not print a second
  // line: four replies give three lines.
  request("pr_1", {rec("A", "queued", R"(,"position":3)"), rec("A", "queued", R"(,"position":2)"), rec("A", "building"),
                   rec("A", "built", R"(,"page_url":"/ti/a")")});
  request("pr_2", {rec("B", "cannot_build", R"(,"reason":"no datasheet")")});
  auto r = part({"watch", "pr_1", "pr_2"});
  // One part was built, but the one that cannot be built decides the exit status.
  EXPECT_EQ(r.status, 3) << r;
  EXPECT_EQ(r.err, "");
  // Each follower's lines keep their order; the two followers may interleave.
  std::vector<std::string> a, b;
  std::size_t start = 0;
  while (start < r.out.size()) {
    const std::size_t end = r.out.find('\n', start);
    const std::string line = r.out.substr(start, end - start);
    (line.starts_with("A ") ? a : b).push_back(line);
    start = end + 1;
  }
  EXPECT_EQ(a, (std::vector<std::string>{"A queued", "A building", "A built " + wiki.url("/ti/a")}));
  EXPECT_EQ(b, std::vector<std::string>{"B cannot_build: no datasheet"});
  // The first status request carries no wait, so it can be answered at once. Each later one names
  // the state last seen, hence since=queued twice, and a built reply ends the polling.
  EXPECT_EQ(status_queries("pr_1"),
            (std::vector<std::string>{"", "wait=50&since=queued", "wait=50&since=queued", "wait=50&since=building"}));
  EXPECT_EQ(status_queries("pr_2"), std::vector<std::string>{""});
}

TEST_F(WatchE2e, StatusWaitOnABuiltPart) {
  request("pr_1", {rec("X", "built", R"(,"page_url":"/x/y")")});
  auto r = part({"status", "pr_1", "--wait"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "X built " + wiki.url("/x/y") + "\n");
  EXPECT_EQ(r.err, "");
  r = part({"status", "pr_1", "--wait"}, true);
  EXPECT_EQ(r.status, 0) << r;
  // The relative page_url from the reply comes out as a full address, and the absent reason as
  // null.
  EXPECT_EQ(r.out, fmt::format(R"({{"mpn":"X","state":"built","deadline_passed":false,"page_url":"{}","reason":null,)"
                               R"("final":true}})"
                               "\n",
                               wiki.url("/x/y")));
  EXPECT_EQ(r.err, "");
}

// When parts end differently, one status wins: 3 goes before 4, and 4 before 5. A timeout of 0
// still allows the first reply to count, so a part already built gives 0 and a queued one gives 6.
TEST_F(WatchE2e, Outcomes) {
  struct Case {
    const char* name;
    std::vector<std::string> records;  // one per request id
    // Command words placed after the ids.
    std::vector<std::string> extra;
    int status;
    std::string err;
  } cases[] = {
      {"unknown", {rec("A", "unknown", R"(,"public_reason":"gone")")}, {}, 3, ""},
      {"review", {rec("A", "review", R"(,"reason":"odd pins")")}, {}, 4, ""},
      {"deadline", {rec("A", "queued", R"(,"deadline_passed":true)")}, {}, 5, ""},
      {"3 over 4", {rec("A", "review"), rec("B", "cannot_build")}, {}, 3, ""},
      {"4 over 5", {rec("A", "review"), rec("B", "queued", R"(,"deadline_passed":true)")}, {}, 4, ""},
      {"timeout 0 while queued", {rec("A", "queued")}, {"--timeout", "0"}, 6,
       "--timeout ran out before every part ended\n"},
      {"timeout 0 when built", {rec("A", "built")}, {"--timeout", "0"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> words{"watch"};
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      const std::string id = fmt::format("pr_{}", i);
      // Ids restart at pr_0 for each case, so this relies on a newly registered route taking the
      // place of the earlier one.
      request(id, {c.records[i]});
      words.push_back(id);
    }
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    auto r = part(words);
    EXPECT_EQ(r.status, c.status) << r;
    EXPECT_EQ(r.err, c.err);
    // The unknown state is shown as cannot_build, with its text taken from public_reason rather
    // than reason.
    if (std::string_view(c.name) == "unknown") {
      EXPECT_EQ(r.out, "A cannot_build: gone\n");
    }
    if (std::string_view(c.name) == "deadline") {
      EXPECT_EQ(r.out,
                "A deadline passed: build it yourself (the build-a-component-page skill) or tell the person what is "
                "blocking\n");
    }
  }
}

TEST_F(WatchE2e, Batches) {
  auto count = std::make_shared<int>(0);
  wiki.route("GET", "/api/part-request/batches/b_1", [count](const Request&) {
    const int n = (*count)++;
    // The item's state, queued_2, takes precedence over its plain outcome in the printed line:
    // "queued (2 wave)".
    if (n == 0)
      return Reply::json(200, R"({"state":"open","items":[{"mpn":"A","outcome":"queued","state":"queued_2"}]})");
    // B appears only in this second reply, under rejected, yet must be printed like an item. The
    // third reply repeats both entries and changes only the batch state, so it adds no line.
    if (n == 1)
      return Reply::json(200, R"({"state":"open","items":[{"mpn":"A","outcome":"built","page_url":"/a"}],
                                  "rejected":[{"mpn":"B","outcome":"rejected","reason":"not a part"}]})");
    return Reply::json(200, R"({"state":"closed","items":[{"mpn":"A","outcome":"built","page_url":"/a"}],
                                "rejected":[{"mpn":"B","outcome":"rejected","reason":"not a part"}]})");
  });
  auto r = part({"watch", "--batch", "b_1"});
  // The rejected entry sets the status to 3 even though A was built.
  EXPECT_EQ(r.status, 3) << r;
  EXPECT_EQ(r.out, "A queued (2 wave)\nA built " + wiki.url("/a") + "\nB rejected: not a part\n");
  std::vector<std::string> queries;
  for (const Request& q : wiki.requests_to("GET", "/api/part-request/batches/b_1")) queries.push_back(q.query());
  // Every entry ended while the batch was still open: it is followed until it closes.
  EXPECT_EQ(queries, (std::vector<std::string>{"", "wait=50", "wait=50"}));
}

TEST_F(WatchE2e, Errors) {
  request("pr_ok", {rec("A", "built")});
  wiki.route("GET", "/api/part-request/pr_x", Reply::json(404, R"({"error":"no such request"})"));
  auto r = part({"watch", "pr_ok", "pr_x"});
  EXPECT_EQ(r.status, 1) << r;
  // The failed lookup of pr_x does not suppress the other id's line. The record has no page_url,
  // so the space before the address remains at the end.
  EXPECT_EQ(r.out, "A built \n");
  EXPECT_EQ(r.err, "error: pr_x: part request pr_x: HTTP 404: no such request\n");

  // This lookup succeeds but carries no status_api, so there is no address to poll.
  wiki.route("GET", "/api/part-request/pr_n", Reply::json(200, R"({"request":{"id":"pr_n"}})"));
  r = part({"status", "pr_n", "--wait"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err,
            "error: pr_n: the wiki gave no status to wait on for request pr_n; waiting needs the wiki from 2026-12-04 "
            "or later, and only the account that asked can follow it\n");

  // An id that would move the request elsewhere is refused before anything is sent.
  wiki.clear_requests();
  r = part({"watch", ".."});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_TRUE(r.err.starts_with("error: ..: ")) << r;
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(WatchE2e, AnUnreachableWikiEndsAtTheDeadline) {
  // Nothing listens on port 1 of the loopback host: every request is refused at once.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"watch", "pr_1", "--timeout", "0"},
                                                std::vector<std::string>{"watch", "--batch", "b_1", "--timeout", "0"}}) {
    SCOPED_TRACE(words[1]);
    std::vector<std::string> args = words;
    args.insert(args.begin(), "part");
    // Built by hand because part() would point the binary at the fake wiki.
    CliRun run(home);
    run.env("ZORV_WIKI_REGISTRY", "http://127.0.0.1:1").env("ZORV_WIKI_TOKEN", "tok-e2e").deadline(std::chrono::seconds(20));
    auto r = run.run(args);
    EXPECT_EQ(r.status, 6) << r;
    EXPECT_EQ(r.out, "");
    // In the batch form words[1] is "--batch", so the id has to be named separately.
    const std::string id = words[1] == "pr_1" ? "pr_1" : "b_1";
    // Only the start and end of the error text are checked; the connection error between them may
    // differ by system.
    EXPECT_TRUE(r.err.starts_with(id + ": ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n--timeout ran out before every part ended\n")) << r.err;
  }
}

TEST_F(WatchE2e, SevenIdsPollWithoutWaiting) {
  std::vector<std::string> words{"watch"};
  for (int i = 0; i < 7; ++i) {
    const std::string id = fmt::format("pr_{}", i);
    request(id, {rec(id, "built")});
    words.push_back(id);
  }
  auto r = part(words);
  EXPECT_EQ(r.status, 0) << r;
  // Covers the lookups as well as the status requests. Each id is built at its first status reply,
  // so none needs a later poll.
  for (const Request& q : wiki.requests()) EXPECT_EQ(q.query(), "") << q.target;
}

}  // namespace
}  // namespace zw::test
