// `library` end to end: resolution of a reference, the requests of each subcommand and what
// they print, and the refusals that send nothing.
#include <string>
#include <vector>

#include "library_fixture.h"

namespace zw::test {
namespace {

using ::testing::ElementsAre;

// The bare prefix `lib_` is enough to make an argument an id: nothing need follow it, and no list
// request is sent to check it.
TEST_F(LibraryE2E, AnIdIsTakenAsItStandsAndANameIsLookedUp) {
  wiki.route("GET", "/api/libraries/lib_", Reply::json(200, R"({"data":{"name":"four"}})"));
  CliResult id = run({"library", "show", "lib_", "--json"});
  ASSERT_EQ(id.status, 0) << id;
  EXPECT_THAT(request_lines(wiki), ElementsAre("GET /api/libraries/lib_"));
  // The envelope's `data` is the wiki's whole reply, whose own `data` holds the name, hence the
  // doubled key.
  EXPECT_EQ(envelope(id)["data"]["data"]["name"], "four");
  EXPECT_FALSE(envelope(id).contains("hints"));

  wiki.clear_requests();
  // The two names differ only in case and the wrong one comes first, so a match that ignored case
  // would ask for lib_9 or call the name ambiguous. The exact match is lib_8.
  serve_list(R"([{"ref":"lib_9","name":"Lib"},{"ref":"lib_8","name":"lib"}])");
  wiki.route("GET", "/api/libraries/lib_8", Reply::json(200, R"({"ok":true})"));
  CliResult name = run({"library", "show", "lib", "--json"});
  ASSERT_EQ(name.status, 0) << name;
  EXPECT_THAT(request_lines(wiki), ElementsAre("GET /api/libraries", "GET /api/libraries/lib_8"));
  const Json env = envelope(name);
  EXPECT_EQ(env["data"], parse_json(R"({"ok":true})"));
  // Resolving a name leaves one hint. In the id run above the envelope had no `hints` key at all,
  // not an empty list.
  ASSERT_EQ(env["hints"].size(), 1u) << env.dump();
  EXPECT_EQ(env["hints"][0]["code"], "LIB_REF");
  EXPECT_EQ(env["hints"][0]["message"],
            "library name 'lib' resolved to lib_8 (names rename freely; scripts should use the lib_ id)");
}

TEST_F(LibraryE2E, ANameThatGivesNoUsableIdFailsBeforeTheLibraryIsAsked) {
  struct Case {
    std::string libraries;
    std::string error;
  };
  // In order: no match, two matches, a match with neither id key, a `ref` that is a number, and a
  // `ref` unfit for a path. In the fourth case the `ref` of 7 is present, so the lookup does not
  // move on to `public_id` lib_3. The last `ref` is taken as an id and then refused when the path
  // is built, so it gets a different message.
  const Case cases[] = {
      {R"([{"ref":"lib_1","name":"Other"}])",
       "no library named 'Dup'. `zorv-wiki library list` shows yours; lib_ ids always work"},
      {R"([{"ref":"lib_1","name":"Dup"},{"ref":"lib_2","name":"Dup"}])",
       "2 libraries are named 'Dup'; use the lib_ id (zorv-wiki library list)"},
      {R"([{"name":"Dup"}])", "library 'Dup' has no lib_ id in the list reply; use the lib_ id (zorv-wiki library list)"},
      {R"([{"ref":7,"public_id":"lib_3","name":"Dup"}])",
       "library 'Dup' has no lib_ id in the list reply; use the lib_ id (zorv-wiki library list)"},
      {R"([{"ref":"..","name":"Dup"}])", "refused: '..' cannot stand as a path segment. Nothing was sent."},
  };
  // Other requests get a 200 here, so a show sent by mistake would succeed and appear in the
  // request log instead of failing for some unrelated reason.
  wiki.fallback(Reply::json(200, "{}"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.libraries);
    // The log runs on across commands and has to be emptied for the exact list below to hold for
    // this case alone.
    wiki.clear_requests();
    serve_list(c.libraries);
    CliResult r = run({"library", "show", "Dup"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r;
    EXPECT_THAT(request_lines(wiki), ElementsAre("GET /api/libraries"));
  }
  // With a public_id and no ref, the public_id is the id.
  wiki.clear_requests();
  serve_list(R"([{"public_id":"lib_p","name":"Dup"}])");
  ASSERT_EQ(run({"library", "show", "Dup"}).status, 0);
  EXPECT_THAT(request_lines(wiki), ElementsAre("GET /api/libraries", "GET /api/libraries/lib_p"));
}

TEST_F(LibraryE2E, AnIdCannotSteerTheRequestElsewhere) {
  wiki.fallback(Reply::json(200, "{}"));
  CliResult r = run({"library", "show", "lib_x/../../admin/crawl"});
  ASSERT_EQ(r.status, 0) << r;
  // The slashes are escaped, so the whole argument stays one path segment and its `..` parts
  // cannot climb to another route.
  EXPECT_THAT(request_lines(wiki), ElementsAre("GET /api/libraries/lib_x%2F..%2F..%2Fadmin%2Fcrawl"));
  wiki.clear_requests();
  // Without escaping, `?hard=1` would become a query on the delete of lib_x. Here it stays part of
  // the id.
  ASSERT_EQ(run({"library", "delete", "lib_x?hard=1", "--confirm"}).status, 0);
  EXPECT_THAT(request_lines(wiki), ElementsAre("DELETE /api/libraries/lib_x%3Fhard%3D1"));
}

TEST_F(LibraryE2E, CreateReportsAnActiveLibraryFromThePayloadFirst) {
  // The replies are served in order, one per create. The first has the flag only under `library`.
  // In the second, `active` false directly in the payload outranks the nested true. In the third,
  // the flag is the string "true", which does not count as true.
  wiki.route("POST", "/api/libraries",
             {Reply::json(201, R"({"data":{"library":{"active":true}}})"),
              Reply::json(201, R"({"data":{"active":false,"library":{"active":true}}})"),
              Reply::json(201, R"({"data":{"library":{"active":"true"}}})")});
  CliResult first = run({"library", "create", "Parts", "--accent", "#e87a1e", "--description", "bench", "--json"});
  ASSERT_EQ(first.status, 0) << first;
  EXPECT_THAT(hint_codes(envelope(first)), ElementsAre("LIB_ACTIVE"));
  EXPECT_EQ(envelope(first)["hints"][0]["message"],
            "this library is now your ACTIVE library: the wiki's one-click add button targets it");
  // Parsed before comparing, so the order of the keys does not matter here.
  EXPECT_EQ(parse_json(wiki.requests()[0].body), parse_json(R"({"name":"Parts","accent":"#e87a1e","description":"bench"})"));
  // These two runs use up the second and third replies, and neither may yield the hint.
  for (int i = 0; i < 2; ++i) {
    CliResult r = run({"library", "create", "Parts", "--json"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_THAT(hint_codes(envelope(r)), ElementsAre());
  }
  // The log was not cleared, so index 1 is the first run of the loop. Options that were not given
  // are left out of the body, not sent as null or empty.
  EXPECT_EQ(wiki.requests()[1].body, R"({"name":"Parts"})");
}

TEST_F(LibraryE2E, SetActivateDuplicateAndDeleteSendTheirBodies) {
  wiki.fallback(Reply::json(200, R"({"data":{}})"));
  struct Case {
    std::vector<std::string> line;
    std::string request;
    std::string body;
    std::vector<std::string> hints;
  };
  // `set` without options still sends an empty object, while delete and availability send no body.
  // `set --active` and `activate` both switch the library on, yet only `activate` gives the
  // LIB_ACTIVE hint.
  const Case cases[] = {
      {{"set", "lib_1"}, "PATCH /api/libraries/lib_1", "{}", {}},
      {{"set", "lib_1", "--name", "N", "--description", "D", "--active"}, "PATCH /api/libraries/lib_1",
       R"({"name":"N","description":"D","active":true})", {}},
      {{"activate", "lib_1"}, "PATCH /api/libraries/lib_1", R"({"active":true})", {"LIB_ACTIVE"}},
      {{"duplicate", "lib_1"}, "POST /api/libraries/lib_1/duplicate", "{}", {}},
      {{"delete", "lib_1", "--confirm"}, "DELETE /api/libraries/lib_1", "", {"LIB_DELETED"}},
      {{"availability", "lib_1"}, "GET /api/libraries/lib_1/availability", "", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> line{"library"};
    line.insert(line.end(), c.line.begin(), c.line.end());
    line.push_back("--json");
    // Three cases share the PATCH request line, so the body is added to tell them apart in a
    // failure message.
    SCOPED_TRACE(c.request + " " + c.body);
    wiki.clear_requests();
    CliResult r = run(line);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_THAT(request_lines(wiki), ElementsAre(c.request));
    EXPECT_EQ(wiki.requests()[0].body, c.body);
    EXPECT_EQ(hint_codes(envelope(r)), c.hints);
  }
}

TEST_F(LibraryE2E, DeleteWithoutConfirmSendsNothingAtAll) {
  // The argument is a name, which would need the list request to resolve. That none is counted
  // below shows the confirmation is checked before the lookup.
  CliResult r = run({"library", "delete", "Some name"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("deleting a library is immediate (its items are removed; the wiki pages in it are "
                       "untouched). Re-run with --confirm"),
            std::string::npos)
      << r;
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(LibraryE2E, AFailedReplyEndsWithTheHttpErrorEnvelope) {
  wiki.route("GET", "/api/libraries/lib_1", Reply::json(404, R"({"error":"not found"})"));
  CliResult r = run({"library", "show", "lib_1", "--json"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  // With a nonzero status the envelope goes to standard error, and the wiki's status code is kept
  // as a number under `data`.
  EXPECT_EQ(parse_json(r.err)["data"]["http_status"], 404) << r;
}

TEST_F(LibraryE2E, RemoveFindsTheItemByIdPageReferenceOrPublicId) {
  wiki.route("GET", "/api/pages/acme/42a", Reply::json(200, R"({"page":{"public_id":"pg_7"},"data":{}})"));
  // For pg_9 the search passes over five entries or stops as follows: "6" is a string, -1 is
  // negative, item 8 has a `page_public_id` that is present but a number, so its `ref` is not
  // tried, and pg_99 is merely longer. Item 5 matches by `ref` and wins over item 9, which comes
  // later.
  wiki.route("GET", "/api/libraries/lib_1",
             Reply::json(200, R"({"data":{"items":[{"id":"6","page_public_id":"pg_9"},{"id":-1,"public_id":"pg_9"},
                                  {"id":8,"page_public_id":7,"ref":"pg_9"},{"id":4,"public_id":"pg_99"},
                                  {"id":5,"ref":"pg_9"},{"id":9,"public_id":"pg_9"},{"id":3,"page_public_id":"pg_7"}]}})"));
  wiki.fallback(Reply::json(200, R"({"deleted":true})"));
  struct Case {
    std::string item;
    std::vector<std::string> requests;
  };
  // A whole number is taken as the item id, so the library is not read. A pg_ reference needs the
  // library's items but no page request. An owner/slug reference is first turned into a public id:
  // acme/42a gives pg_7, which is item 3.
  const Case cases[] = {
      {"42", {"DELETE /api/libraries/lib_1/items/42"}},
      // The first item matching by its first present key that has a whole-number id.
      {"pg_9", {"GET /api/libraries/lib_1", "DELETE /api/libraries/lib_1/items/5"}},
      {"acme/42a", {"GET /api/pages/acme/42a", "GET /api/libraries/lib_1", "DELETE /api/libraries/lib_1/items/3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    wiki.clear_requests();
    CliResult r = run({"library", "remove", "lib_1", c.item, "--json"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(request_lines(wiki), c.requests);
    EXPECT_EQ(envelope(r)["data"], parse_json(R"({"deleted":true})"));
  }
}

TEST_F(LibraryE2E, RemoveOfAPageNotInTheLibraryDeletesNothing) {
  wiki.route("GET", "/api/pages/42a", Reply::json(200, R"({"data":{"page":{"public_id":"pg_1"}}})"));
  wiki.route("GET", "/api/pages/acme/x", Reply::json(200, R"({"page":{"public_id":"pg_x"}})"));
  // Both entries match pg_x, but one id is a string and the other is absent, so the page counts as
  // not in the library.
  wiki.route("GET", "/api/libraries/lib_1",
             Reply::json(200, R"({"data":{"items":[{"id":"5","page_public_id":"pg_x"},{"page_public_id":"pg_x"}]}})"));
  CliResult bare = run({"library", "remove", "lib_1", "42a"});
  EXPECT_EQ(bare.status, 1) << bare;
  // The public id is read from the whole reply's page object, not from the payload.
  EXPECT_NE(bare.err.find("42a resolves to a page with no public id; pass the item id from `library show`"),
            std::string::npos)
      << bare;
  CliResult missing = run({"library", "remove", "lib_1", "acme/x"});
  EXPECT_EQ(missing.status, 1) << missing;
  EXPECT_NE(missing.err.find("acme/x (pg_x) is not in this library (see `zorv-wiki library show`)"),
            std::string::npos)
      << missing;
  // Item 5 is the delete that would go out if the string id were accepted.
  EXPECT_TRUE(wiki.requests_to("DELETE", "/api/libraries/lib_1/items/5").empty());
}

TEST_F(LibraryE2E, AddPostsEachReferenceAndCountsThoseThatExisted) {
  serve_list(R"([{"ref":"lib_1","name":"Parts"}])");
  // With no references the library is still resolved, so the name hint appears, but nothing is
  // posted.
  CliResult none = run({"library", "add", "Parts", "--json"});
  ASSERT_EQ(none.status, 0) << none;
  EXPECT_THAT(request_lines(wiki), ElementsAre("GET /api/libraries"));
  EXPECT_EQ(envelope(none)["data"], parse_json(R"({"library":"lib_1","added":[]})"));
  EXPECT_THAT(hint_codes(envelope(none)), ElementsAre("LIB_REF"));

  wiki.clear_requests();
  // One reply per reference, in order. The third has an array under `data`, so its `existed` is
  // read from the top level. With the first that makes two that existed, the "2 of 3" below.
  wiki.route("POST", "/api/libraries/lib_1/items",
             {Reply::json(200, R"({"data":{"existed":true},"hints":[{"level":"info","code":"SHARED","message":"m"}]})"),
              Reply::json(201, R"({"data":{"existed":false},"hints":[{"level":"info","code":"SHARED","message":"m"}]})"),
              Reply::json(200, R"({"existed":true,"data":[]})")});
  CliResult r = run({"library", "add", "lib_1", "acme/a", "pg_2", "b", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  const auto posts = wiki.requests_to("POST", "/api/libraries/lib_1/items");
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].body, R"({"ref":"acme/a"})");
  EXPECT_EQ(posts[2].body, R"({"ref":"b"})");
  const Json env = envelope(r);
  EXPECT_EQ(env["data"]["library"], "lib_1");
  ASSERT_EQ(env["data"]["added"].size(), 3u);
  EXPECT_EQ(env["data"]["added"][1]["ref"], "pg_2");
  // `result` keeps the wiki's whole reply, including its outer `data`.
  EXPECT_EQ(env["data"]["added"][1]["result"]["data"]["existed"], false);
  // Two replies carry the same SHARED hint and it is reported once, ahead of the command's own
  // summary hint.
  EXPECT_THAT(hint_codes(env), ElementsAre("SHARED", "LIB_ITEMS_EXISTED"));
  EXPECT_EQ(env["hints"][1]["message"], "2 of 3 ref(s) were already in the library (idempotent, not an error)");
}

TEST_F(LibraryE2E, ALibraryAloneShowsItsHelpAndSendsNothing) {
  CliResult r = run({"library"});
  EXPECT_EQ(r.status, 0) << r;
  for (const char* verb : {"list", "create", "availability", "install", "export"})
    EXPECT_NE(r.out.find(verb), std::string::npos) << verb << "\n" << r;
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(LibraryE2E, ListPrintsTheReplyInHumanMode) {
  wiki.route("GET", "/api/libraries", Reply::json(200, R"({"data":{"libraries":[]}})"));
  CliResult r = run({"library", "list"});
  ASSERT_EQ(r.status, 0) << r;
  // Human mode prints the whole reply, outer `data` included, indented by two spaces and ending in
  // a newline.
  EXPECT_EQ(r.out, "{\n  \"data\": {\n    \"libraries\": []\n  }\n}\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace zw::test
