// The retrying and paging GETs against a real HTTP server, with the sleeps recorded instead of
// slept: what is sent, how often, how long it waits and what comes back.
#include <gtest/gtest.h>

#include "support/helper_test_client.h"
#include "support/envelope.h"
#include "support/json_util.h"

namespace zw::test {
namespace {

using namespace std::chrono_literals;

// Drives the wiki request helpers end to end: a test scripts replies on the fake wiki, calls one
// helper through the client, then checks what came back and, where it matters, the requests sent
// and the waits recorded. The client is built from the wiki and the home folder, so both are
// declared before it and outlive it. HTTP error statuses come back as ordinary replies, while a
// connection that gives no reply becomes an error or an empty result. Request records and sleeps
// pile up within a test, so loops clear the requests and, where waits are compared per case, use a
// new FakeIo.
struct Helpers : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  WikiClient client{wiki, home};
  FakeIo fake;

  // The search for "x", paged by the helper.
  Result<JsonReply> search_x(std::optional<std::uint32_t> limit) {
    // Only q is passed in; the limit and offset parameters seen in the recorded targets are added
    // by the helper. The path is dereferenced unchecked, so it must be one that request_path
    // accepts.
    return fetch_search_pages(*client, *request_path("GET", {"/api/search"}), {{"q", "x"}}, limit, fake.io);
  }
  std::optional<std::vector<std::string>> files_of(std::string_view ref, const std::optional<std::string>& git_ref) {
    // The ref is dereferenced unchecked, so pass only owner/page text that of_page_ref accepts.
    return list_page_files_recursive(*client, *PathSegment::of_page_ref(ref, "GET"), git_ref);
  }
};

// ---- SEARCH_BUSY

TEST_F(Helpers, SearchBusyIsRetriedOnceAfterTheCappedWait) {
  struct Case {
    const char* busy_body;
    std::chrono::seconds wait;
  };
  // A wait above 15 seconds is cut to 15, and 0 is taken as given. A negative number, a string or
  // a value outside data counts as no answer and gives the default of 2 seconds.
  for (const Case& c : std::vector<Case>{
           {R"({"code":"SEARCH_BUSY","data":{"retry_after":100}})", 15s},
           {R"({"code":"SEARCH_BUSY","data":{"retry_after":3}})", 3s},
           {R"({"code":"SEARCH_BUSY","data":{"retry_after":0}})", 0s},
           {R"({"code":"SEARCH_BUSY","data":{"retry_after":-1}})", 2s},
           {R"({"code":"SEARCH_BUSY","data":{"retry_after":"5"}})", 2s},
           {R"({"code":"SEARCH_BUSY","retry_after":7})", 2s},  // only data's counts
       }) {
    // A new recorder for each case keeps sleeps() and the error text down to this case's single
    // retry.
    FakeIo io;
    wiki.clear_requests();
    // The replies are served in order: the first request meets the busy 503 and the retry gets the
    // 200. Without the second reply the status check below could not tell a retry from a give-up.
    wiki.route("GET", "/api/search", {Reply::json(503, c.busy_body), Reply::json(200, R"({"results":[]})")});
    Result<JsonReply> r = get_with_queue_retry(*client, "/api/search?q=x", io.io);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 200) << c.busy_body;
    EXPECT_EQ(io.sleeps(), std::vector<std::chrono::seconds>{c.wait}) << c.busy_body;
    // The message names the wait really used, so a retry_after of 100 is announced as 15s.
    EXPECT_EQ(io.err.text, fmt::format("search queue is full; retrying once in {}s (SEARCH_BUSY)\n", c.wait.count()));
    ASSERT_EQ(wiki.request_count(), 2u);
    // The retry must repeat the same target, query included.
    EXPECT_EQ(wiki.requests()[1].target, "/api/search?q=x");
  }
}

TEST_F(Helpers, SearchBusyTwiceHandsBackTheSecondReply) {
  // A single scripted reply answers both requests, so the retry is busy as well. The helper then
  // stops: two requests, one sleep, and the 503 goes to the caller as a normal reply.
  wiki.route("GET", "/api/search", Reply::json(503, R"({"code":"SEARCH_BUSY","n":1})"));
  Result<JsonReply> r = get_with_queue_retry(*client, "/api/search?q=x", fake.io);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(wiki.request_count(), 2u);
  EXPECT_EQ(fake.sleeps().size(), 1u);
}

TEST_F(Helpers, OtherFailuresAreNotRetried) {
  // A retry needs both the 503 status and the SEARCH_BUSY code. Each pair here gets one of the two
  // right and the other wrong.
  for (auto [status, code] : {std::pair{503, "LISTING_BUSY"}, std::pair{429, "SEARCH_BUSY"}}) {
    FakeIo io;
    wiki.clear_requests();
    // Doubled braces are how fmt writes a literal brace; the first pass sends
    // {"code":"LISTING_BUSY"}.
    wiki.route("GET", "/api/search", Reply::json(status, fmt::format(R"({{"code":"{}"}})", code)));
    Result<JsonReply> r = get_with_queue_retry(*client, "/api/search?q=x", io.io);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(wiki.request_count(), 1u);
    EXPECT_TRUE(io.sleeps().empty());
    EXPECT_EQ(io.err.text, "");
  }
}

// ---- Paged search

// Serves `total` numbered results from the query's limit and offset, with next_offset while more remain.
Handler numbered_results(int total, std::function<void(Json&)> extra = nullptr) {
  // Both values are captured by copy because the handler runs after this function has returned. A
  // query without a limit leaves it at 0, which gives an empty results array.
  return [total, extra](const Request& r) {
    int limit = 0, offset = 0;
    // This string owns the text that the views q and kv point into, so it has to live as long as
    // the loop.
    const std::string query = r.query();
    for (std::string_view q = query; !q.empty();) {
      size_t amp = q.find('&');
      std::string_view kv = q.substr(0, amp);
      if (kv.starts_with("limit=")) limit = std::stoi(std::string(kv.substr(6)));
      if (kv.starts_with("offset=")) offset = std::stoi(std::string(kv.substr(7)));
      // The last pair has no ampersand after it; setting q to an empty view is what ends the loop.
      q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    }
    Json body = Json::object();
    body["query"] = "x";
    body["offset"] = offset;
    // The 0 only reserves the place of count ahead of results. The key order is checked by the
    // merge test, and the real number is filled in once the results exist.
    body["count"] = 0;
    body["results"] = Json::array();
    // With a total of 120, offset 50 and limit 50 give the numbers 50 to 99, and offset 100 gives
    // 100 to 119. Each result equals its position, so a gap or a repeat after merging would show.
    for (int i = offset; i < std::min(total, offset + limit); ++i) body["results"].push_back(i);
    body["count"] = body["results"].size();
    // The tag carries the page's offset, so a merged array shows which pages went into it and in
    // what order.
    body["scoring"] = Json::array({fmt::format("s{}", offset)});
    body["has_more"] = offset + limit < total;
    if (offset + limit < total) body["next_offset"] = offset + limit;
    // Runs last, so the callback sees the finished body and can add or change keys for one chosen
    // page.
    if (extra) extra(body);
    return Reply::json(200, json::compact(body));
  };
}

TEST_F(Helpers, SmallLimitsSendOneRequest) {
  wiki.route("GET", "/api/search", numbered_results(500));
  ASSERT_TRUE(search_x(std::nullopt));
  // 50 is the largest limit that still fits one request; it is sent as given, with no offset. No
  // limit at all sends no limit parameter.
  ASSERT_TRUE(search_x(50));
  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/search?q=x");
  EXPECT_EQ(reqs[1].target, "/api/search?q=x&limit=50");
}

TEST_F(Helpers, LargeLimitsPageAndMerge) {
  wiki.route("GET", "/api/search", numbered_results(500));
  // 51 is the smallest limit that needs a second page: 50 results first, then a request for the 1
  // that is left, at offset 50.
  Result<JsonReply> r = search_x(51);
  ASSERT_TRUE(r) << r.error().text();
  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/search?q=x&limit=50");
  EXPECT_EQ(reqs[1].target, "/api/search?q=x&limit=1&offset=50");
  EXPECT_EQ(r->status, 200);
  const Json& b = r->body;
  // The first page's keys keep their place, offset goes, the last page's paging keys win.
  std::vector<std::string> keys;
  for (auto it = b.begin(); it != b.end(); ++it) keys.push_back(it.key());
  // The requests key is put in by the helper, after the keys that came from the server.
  EXPECT_EQ(keys, (std::vector<std::string>{"query", "count", "results", "scoring", "has_more", "next_offset", "requests"}));
  // The count is that of the merged list; the last page alone reported 1.
  EXPECT_EQ(b["count"], 51);
  EXPECT_EQ(b["results"].size(), 51u);
  // The first result of the second page follows directly on the 50 of the first.
  EXPECT_EQ(b["results"][50], 50);
  EXPECT_EQ(b["scoring"], parse_json(R"(["s0","s50"])"));
  EXPECT_EQ(b["has_more"], true);
  // Taken from the last page, where offset 50 plus limit 1 makes 51, so a caller can go on from
  // there.
  EXPECT_EQ(b["next_offset"], 51);
  EXPECT_EQ(b["requests"], 2);
}

TEST_F(Helpers, PagingEndsWhenTheServerRunsOutAndDropsKeysTheLastPageLacks) {
  // Only the first page carries capped. The last page lacks it, so the merged body must not keep
  // the outdated value.
  wiki.route("GET", "/api/search", numbered_results(120, [](Json& b) {
               if (b["offset"] == 0) b["capped"] = false;
             }));
  // The pages bring 50, 50 and 20 results. The third has no next_offset, which ends the paging
  // long before 1000 is reached.
  Result<JsonReply> r = search_x(1000);
  ASSERT_TRUE(r);
  EXPECT_EQ(wiki.request_count(), 3u);
  EXPECT_EQ(r->body["count"], 120);
  EXPECT_EQ(r->body["has_more"], false);
  EXPECT_FALSE(r->body.contains("next_offset"));
  EXPECT_FALSE(r->body.contains("capped"));
  EXPECT_EQ(r->body["requests"], 3);
}

TEST_F(Helpers, ANextOffsetThatDoesNotGrowEndsThePaging) {
  for (int next : {0, 50}) {
    wiki.clear_requests();
    // The handler ignores the offset it is asked for and repeats one body, as a server stuck on a
    // page would. Unless the helper insists on a growing offset, it would fetch the same page
    // again.
    wiki.route("GET", "/api/search", [next](const Request&) {
      return Reply::json(200, fmt::format(R"({{"results":[1,2,3],"next_offset":{}}})", next));
    });
    Result<JsonReply> r = search_x(400);
    ASSERT_TRUE(r);
    // 0: the first page already is at offset 0; 50: the second page repeats it.
    EXPECT_EQ(wiki.request_count(), next == 0 ? 1u : 2u);
    EXPECT_EQ(r->body["requests"], next == 0 ? 1 : 2);
  }
}

TEST_F(Helpers, AFailedLaterPageIsReturnedInsteadOfTheMerge) {
  // The first page holds one result, far fewer than asked for, yet the helper goes on because
  // next_offset grew from 0 to 1. It is next_offset, not a short page, that decides.
  wiki.route("GET", "/api/search", {Reply::json(200, R"({"results":[1],"next_offset":1})"),
                                    Reply::json(500, R"({"error":"boom"})")});
  Result<JsonReply> r = search_x(60);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  // The failed page's body arrives untouched: the results already fetched are dropped and no
  // requests key is added.
  EXPECT_EQ(r->body, parse_json(R"({"error":"boom"})"));
}

TEST_F(Helpers, ATransportFailureIsAnError) {
  // The connection closes without an HTTP reply, so there is no status to hand back and the Result
  // holds an error.
  wiki.route("GET", "/api/search", Reply::hang_up());
  EXPECT_FALSE(search_x(60));
}

TEST(SearchPageLimitHint, OnlyForCappedSearches) {
  // Only the JSON boolean true counts; the string "true" gives no hint.
  EXPECT_FALSE(search_page_limit_hint(parse_json(R"({"capped":"true"})"), "c"));
  EXPECT_FALSE(search_page_limit_hint(parse_json(R"({})"), "c"));
  std::optional<Hint> h = search_page_limit_hint(parse_json(R"({"capped":true})"), "zorv-wiki discover list");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->level, HintLevel::info);
  EXPECT_EQ(h->code, "SEARCH_PAGE_LIMIT");
  EXPECT_EQ(h->message, "search reads only the first matches of this query; more pages match");
  EXPECT_EQ(h->action, "narrow it (more words, owner:, kind:, tag:), or list the whole set with discover list, which "
                       "pages through everything");
  EXPECT_EQ(h->cmd, "zorv-wiki discover list");
  // When the server sent its own hint with this code, its message replaces the built-in text.
  // Hints with other codes, such as X, are passed over.
  h = search_page_limit_hint(
      parse_json(R"({"capped":true,"hints":[{"code":"X","message":"no"},{"code":"SEARCH_PAGE_LIMIT","message":"first 200"}]})"),
      "c");
  EXPECT_EQ(h->message, "first 200");
}

// ---- Busy listings

TEST_F(Helpers, BusyListingsRetryUpToThreeTimes) {
  // Three retries make four requests at most. Unlike the search retry, retry_after is read from
  // the top level of the body here. It is held between 1 and 10 seconds: 0 becomes 1, 50 becomes
  // 10, and a missing value gives 1.
  wiki.route("GET", "/api/discover/list",
             {Reply::json(503, R"({"code":"LISTING_BUSY","retry_after":0})"),
              Reply::json(429, R"({"code":"LISTING_CONCURRENCY","retry_after":50})"),
              Reply::json(503, R"({"code":"LISTING_BUSY"})"), Reply::json(503, R"({"code":"LISTING_BUSY","last":true})")});
  Result<JsonReply> r = list_with_busy_retry(
      *client, request_path("GET", {"/api/discover/list"})->with_query(build_query_string({{"section", "x"}})), fake.io);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  // The mark is only in the fourth reply, which shows that the caller gets the latest one and not
  // the first.
  EXPECT_EQ(r->body["last"], true);
  EXPECT_EQ(wiki.request_count(), 4u);
  EXPECT_EQ(fake.sleeps(), (std::vector<std::chrono::seconds>{1s, 10s, 1s}));
  EXPECT_EQ(fake.err.text,
            "page listing is busy (LISTING_BUSY); retrying in 1s (1/3)\n"
            "page listing is busy (LISTING_CONCURRENCY); retrying in 10s (2/3)\n"
            "page listing is busy (LISTING_BUSY); retrying in 1s (3/3)\n");
}

TEST_F(Helpers, BusyListingsStopAtTheFirstOtherReply) {
  // A retry_after of 4 lies within the bounds and is used unchanged.
  wiki.route("GET", "/api/discover/list",
             {Reply::json(503, R"({"code":"LISTING_BUSY","retry_after":4})"), Reply::json(200, R"({"items":[]})")});
  Result<JsonReply> r = list_with_busy_retry(*client, *request_path("GET", {"/api/discover/list"}), fake.io);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(fake.sleeps(), std::vector<std::chrono::seconds>{4s});
}

TEST_F(Helpers, ABusyCodeWithTheOtherStatusIsNotRetried) {
  // LISTING_BUSY is retried with 503 and LISTING_CONCURRENCY with 429. The pairs are swapped here,
  // so neither is.
  for (auto [status, code] : {std::pair{429, "LISTING_BUSY"}, std::pair{503, "LISTING_CONCURRENCY"}}) {
    wiki.clear_requests();
    wiki.route("GET", "/api/discover/list", Reply::json(status, fmt::format(R"({{"code":"{}"}})", code)));
    Result<JsonReply> r = list_with_busy_retry(*client, *request_path("GET", {"/api/discover/list"}), fake.io);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(wiki.request_count(), 1u);
  }
  // Both passes share this recorder, so one check after the loop covers them.
  EXPECT_TRUE(fake.sleeps().empty());
}

// ---- Recursive file listing

TEST_F(Helpers, FileListingKeepsFilesInReplyOrder) {
  // An entry without a type counts as a file, and folders are left out. The path is used before
  // the name, and the name stands in only when path is absent: a null path drops the entry even
  // though it has a name.
  wiki.route("GET", "/api/pages/acme/bolt/files",
             Reply::json(200, R"({"files":[{"path":"a.txt","type":"file"},{"path":"docs","type":"dir"},
               {"name":"b.md"},{"path":"c/d.bin","name":"ignored"},{"path":null,"name":"n"},{"type":"file"}]})"));
  auto files = files_of("acme/bolt", "feat/x y");
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (std::vector<std::string>{"a.txt", "b.md", "c/d.bin"}));
  // The git ref is a query value, so its slash is encoded too. Without a git ref the parameter is
  // left out entirely.
  EXPECT_EQ(wiki.requests().back().target, "/api/pages/acme/bolt/files?recursive=1&ref=feat%2Fx%20y");
  ASSERT_TRUE(files_of("acme/bolt", std::nullopt));
  EXPECT_EQ(wiki.requests().back().target, "/api/pages/acme/bolt/files?recursive=1");
}

TEST_F(Helpers, FileListingGivesNothingOnFailure) {
  wiki.route("GET", "/api/pages/acme/gone/files", Reply::json(404, R"({"code":"NOT_FOUND"})"));
  EXPECT_FALSE(files_of("acme/gone", std::nullopt));
  wiki.route("GET", "/api/pages/acme/cut/files", Reply::hang_up());
  EXPECT_FALSE(files_of("acme/cut", std::nullopt));
  // A good reply whose files is not an array still counts as an answer, so the list is empty but
  // present. A 404 or a lost connection gives no list at all, and callers can tell the two apart.
  wiki.route("GET", "/api/pages/acme/odd/files", Reply::json(200, R"({"files":"none"})"));
  auto files = files_of("acme/odd", std::nullopt);
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
}

// ---- --author

TEST_F(Helpers, AuthorMeAsksTheWikiOtherHandlesDoNot) {
  wiki.route("GET", "/auth/me", Reply::json(200, R"({"user":{"username":" ada "}})"));
  // Outer blanks and leading @ signs are removed and case is ignored before the comparison with
  // "me".
  for (const char* me : {"me", "@@Me", "  @ME "}) {
    Result<std::string> r = resolve_author(*client, me);
    ASSERT_TRUE(r) << me;
    EXPECT_EQ(*r, "ada");
  }
  // Three calls make three requests, so the name is not remembered between calls.
  EXPECT_EQ(wiki.request_count(), 3u);
  wiki.clear_requests();
  EXPECT_EQ(*resolve_author(*client, "@alice"), "alice");
  // Nothing is left after trimming, and the result is an empty handle rather than an error; a
  // caller has to expect that.
  EXPECT_EQ(*resolve_author(*client, " @@ "), "");
  EXPECT_EQ(*resolve_author(*client, "meme"), "meme");
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(Helpers, AuthorMeWithoutASignedInUserIsAnError) {
  // The server's own "no token" text is not passed on; the error tells the user what to do
  // instead.
  wiki.route("GET", "/auth/me", Reply::json(401, R"({"error":"no token"})"));
  Result<std::string> r = resolve_author(*client, "me");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "--author me needs you signed in to the wiki (zorv-wiki auth login), or give the handle");
}

}  // namespace
}  // namespace zw::test
