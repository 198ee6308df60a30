// Part lookup by ZPN: id normal forms, lookup files, chunks, detail lines, and the pauses a 429
// asks for, through the in-process seam with a fake clock.
#include "commands/part/part_lookup.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/map_env.h"
#include "support/temp_home.h"

namespace zw::part {
namespace {

using namespace std::chrono_literals;
using test::Reply;

TEST(PartLookup, NormalizeZpn) {
  // Blanks and quotes are peeled off in any nesting, then host, query, fragment and outer slashes
  // go. A leading "p/" is removed only before "pg_", so "p/pg" stays whole while "p/pg_" becomes
  // "pg_". Only pg_ ids are lowered: "PG_X9" becomes "pg_x9", but "Acme/Part" keeps its case. An
  // address without a path gives the empty string.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"PG_X9", "pg_x9"},
      {"  \"'PG_X9'\"  ", "pg_x9"},
      {"\" pg_Ab \"", "pg_ab"},
      {"https://host/p/pg_Ab12?x=1", "pg_ab12"},
      {"https://host/p/pg_Ab12", "pg_ab12"},
      {"HTTP://host/Acme/LM358#top", "Acme/LM358"},
      {"https://host", ""},
      {"https://host/", ""},
      {"/acme/lm358/", "acme/lm358"},
      {"p/pg", "p/pg"},
      {"p/pg_", "pg_"},
      {"p/pg_A", "pg_a"},
      {"pG_Q?x", "pg_q"},
      {"Acme/Part", "Acme/Part"},
      {"pgx_1", "pgx_1"},
      {",", ","},
      {"PG_\xC3\x89", "pg_\xC3\xA9"},  // lower case is Unicode
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_zpn(in), want) << in;
}

TEST(PartLookup, IsLookupRef) {
  // Two shapes pass: text starting with lower-case "pg_", even with nothing after it, or exactly
  // one slash with a non-empty ASCII name on both sides. "PG_x" fails here, so ids have to go
  // through normalize_zpn first.
  const std::pair<std::string_view, bool> cases[] = {
      {"pg_", true},          {"pg_x", true},       {"pg", false},         {"PG_x", false},
      {"acme/lm358", true},   {"a-b.c/d_e.f", true}, {"acme/", false},     {"/lm358", false},
      {"acme/lm/358", false}, {"ac me/x", false},   {"acme", false},       {"\xC3\xA9/x", false},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(is_lookup_ref(in), want) << in;
}

TEST(PartLookup, ReadZpnList) {
  // The file is split at its separator, the id column is found by its header, and rows without a
  // valid id there are counted. If two headers fit, the column with more valid ids wins: "Public
  // ID" has two against one. On a tie ZPN is kept although it stands second. With no known header
  // the first line counts as a row too, so "MPN" and "LM358" make two without an id. Blank lines
  // are not counted, a line too short to reach the column is, and a line break inside quotes does
  // not end a row.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> ids;
    std::size_t without;
  } cases[] = {
      {"semicolons, third column", "Ref;Qty;ZPN\nR1;2;PG_A\nR2;1;\"pg_b\"\nR3;1;\n", {"pg_a", "pg_b"}, 1},
      {"one comma and one semicolon split at the comma", "ZPN,Note;x\npg_a;b,c\n", {"pg_a;b"}, 0},
      {"more valid ids win", "Public ID,ZPN\npg_1,x\npg_2,pg_3\n", {"pg_1", "pg_2"}, 0},
      {"a tie keeps ZPN", "Public ID,ZPN\npg_1,pg_9\n", {"pg_9"}, 0},
      {"header keys", "Item\tZorv No.\n1\tpg_n\n", {"pg_n"}, 0},
      {"no header column", "MPN\npg_1\nacme/x\nLM358\n", {"pg_1", "acme/x"}, 2},
      {"marked CRLF with blank lines", "\xEF\xBB\xBF\xEF\xBB\xBFZorv #\r\n\r\n  \r\npg_1\r\npg_2", {"pg_1", "pg_2"}, 0},
      {"a short line", "a,b,zpn\npg_1\n,,pg_2\n", {"pg_2"}, 1},
      {"nothing", "\n \n", {}, 0},
      {"a quoted note across lines", "Ref,ZPN,Note\nR1,pg_1,\"two\nlines, pg_x\"\nR2,pg_2,\n", {"pg_1", "pg_2"}, 0},
      {"the second mark is content", "\xEF\xBB\xBF\xEF\xBB\xBFpg_1\npg_2\n", {"pg_2"}, 1},
      {"a Unicode digit belongs to the key", "zorv \xD9\xA3,zorv\npg_1,x\n", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZpnList list = read_zpn_list(c.text);
    EXPECT_EQ(list.ids, c.ids);
    EXPECT_EQ(list.rows_without_id, c.without);
  }
}

TEST(PartLookup, ChunkLookupIds) {
  // Reduces the chunks to their sizes; these cases test where the cuts fall, not which ids land
  // where.
  auto sizes = [](const std::vector<std::vector<std::string>>& chunks) {
    std::vector<std::size_t> out;
    for (const auto& c : chunks) out.push_back(c.size());
    return out;
  };
  EXPECT_TRUE(chunk_lookup_ids({}).empty());
  std::vector<std::string> ids;
  // Each id weighs its length plus one, 201 × 8 = 1608 in all, far below 6000, so it is the limit
  // of 200 ids that makes the cut here.
  for (int i = 0; i < 201; ++i) ids.push_back(fmt::format("pg_{:04}", i));  // 8 bytes, weight 9
  EXPECT_EQ(sizes(chunk_lookup_ids(ids)), (std::vector<std::size_t>{200, 1}));
  // Weight 100 each: 60 fill 6000 exactly, the 61st starts a new chunk.
  std::vector<std::string> heavy(61, "");
  // Three characters of prefix and 96 digits make 99, plus one is 100. The limit is inclusive: 60
  // × 100 still fits.
  for (int i = 0; i < 61; ++i) heavy[i] = fmt::format("pg_{:096}", i);
  EXPECT_EQ(sizes(chunk_lookup_ids(heavy)), (std::vector<std::size_t>{60, 1}));
  // Encoding counts: "/" weighs three.
  std::vector<std::string> pairs(2, std::string(2997, 'a') + "/");  // 3000 encoded, weight 3001
  // Together they weigh 6002, just over 6000. Were the slash counted as one byte, the pair would
  // weigh 5998 and share a chunk, so this fails if the encoding is ignored.
  EXPECT_EQ(sizes(chunk_lookup_ids(pairs)), (std::vector<std::size_t>{1, 1}));
  // An id heavier than a whole chunk goes alone, and the next one starts afresh.
  const std::vector<std::string> huge{"pg_1", "pg_" + std::string(6100, 'x'), "pg_2"};
  // The middle id weighs 6104. It is neither dropped nor cut, and "pg_2" does not go back to join
  // "pg_1".
  EXPECT_EQ(sizes(chunk_lookup_ids(huge)), (std::vector<std::size_t>{1, 1, 1}));
}

TEST(PartLookup, DistributorLine) {
  // Stock must be a whole number that is not negative and the price a number; anything else is
  // left out. A price shows at least two decimals but keeps finer ones: 2 gives $2.00 and 0.0123
  // stays. The date is the first ten bytes of the named field and is dropped if shorter. It never
  // stands alone: without stock or price the line is empty.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"stock":1200,"unit_price":0.0123,"checked_at":"2024-05-01T10:00:00Z"})",
       "1200 in stock, $0.0123 each on 2024-05-01"},
      {R"({"checked_at":"2024-05-01T10:00:00Z"})", ""},
      {R"({"stock":3,"checked_at":"2024-05-01"})", "3 in stock on 2024-05-01"},
      {R"({"stock":3,"checked_at":"2024-05"})", "3 in stock"},
      {R"({"stock":-1,"unit_price":"1.5"})", ""},
      {R"({"stock":2.5,"unit_price":2})", "$2.00 each"},
      // The eleventh byte continues a character: no cut inside it.
      {"{\"stock\":1,\"checked_at\":\"2024-05-0\xC3\xA9x\"}", "1 in stock"},
      {"{\"stock\":1,\"checked_at\":\"2024-05-01\xC3\xA9\"}", "1 in stock on 2024-05-01"},
      {R"([1,2])", ""},
  };
  for (const auto& [in, want] : cases) {
    auto value = json::parse(in);
    // Fatal, since the value is dereferenced on the next line.
    ASSERT_TRUE(value) << in;
    EXPECT_EQ(distributor_line(*value, "checked_at"), want) << in;
  }
}

TEST(PartLookup, DetailLines) {
  // Covers the optional lines in one row. The distributors come in the function's own order,
  // Mouser before LCSC, although the JSON lists lcsc first. "digikey" is a string, not an object,
  // and gets no line. LCSC has a date but neither stock nor price, so its brackets are left out.
  // Under "has" only the true entries appear.
  auto row = json::parse(R"({"asked":"pg_old","zorv_number":"pg_new","merged_from":"pg_old","title":"Op amp",
      "mpn":"LM358","manufacturer":"TI","package":"SOIC-8","category":"amplifiers",
      "zorv_stock":{"stock":40,"as_of":"2024-04-30T00:00:00Z"},"basic_part":true,
      "distributors":{"lcsc":{"part_number":"C7950","checked_at":"2024-05-01T00:00:00Z"},
                      "mouser":{"part_number":"595-LM358","stock":1200,"unit_price":0.0123,"checked_at":"2024-05-01T08:00:00Z"},
                      "digikey":"none"},
      "has":{"model_3d":true,"data_sheet":true,"footprint":false},"page":"ti/lm358","url":"https://w/ti/lm358"})");
  ASSERT_TRUE(row);
  EXPECT_EQ(print_lookup_detail(*row),
            (std::vector<std::string>{"ZPN pg_new  Op amp", "  was         pg_old (merged into this part)",
                                      "  part        LM358, TI", "  package     SOIC-8", "  category    amplifiers",
                                      "  Zorv stock  40 in stock on 2024-04-30",
                                      "  basic part  yes: Zorv keeps it on the assembly line",
                                      "  Mouser      595-LM358  (1200 in stock, $0.0123 each on 2024-05-01)",
                                      "  LCSC        C7950", "  has         3D model, data sheet",
                                      "  page        ti/lm358  https://w/ti/lm358"}));
  // A distributor without a part number gets no line and a null merged_from no "was" line, yet the
  // page line is printed even when empty.
  auto bare = json::parse(R"({"zorv_number":"pg_1","distributors":{"lcsc":{"checked_at":"2024-05-01"}},"merged_from":null})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(print_lookup_detail(*bare), (std::vector<std::string>{"ZPN pg_1  ", "  page          "}));
  // A row without a zorv_number, here with a null error, shrinks to one line that repeats the id
  // as it was asked.
  auto missing = json::parse(R"({"asked":"pg_x","error":null})");
  ASSERT_TRUE(missing);
  EXPECT_EQ(print_lookup_detail(*missing), std::vector<std::string>{"pg_x  not found"});
}

// Runs lookup_with against a local fake wiki. The order of the members matters: client is
// initialized by make_client(), which reads wiki and home, so both must be declared above it.
class LookupWith : public ::testing::Test {
 protected:
  test::TempHome home;
  test::FakeWiki wiki;
  // Records the requested sleeps instead of waiting, so pauses of up to 60 s can be tested at
  // once.
  platform::FakeClock clock;
  output::MemorySink out, err, notes;
  ApiClient client = make_client();

  ApiClient make_client() {
    // The token comes from a map, so the result does not depend on the environment of the machine
    // running the tests.
    auto built = test::build_test_client(test::config_for(wiki.base_url()),
                                         test::sources_in_home(test::MapEnv{{{"ZORV_WIKI_TOKEN", "tok"}}}, home));
    if (!built) ADD_FAILURE() << built.error().text();
    return std::move(*built);
  }

  // Builds a new PartIo for each call. It holds pointers to the fixture's clock and notes, so it
  // must not outlive the fixture. The pause notes go to their own sink, apart from the printer's
  // err, so each can be compared exactly. The last member stands in for standard input and yields
  // "pg_in" with a line break.
  PartIo io() {
    HelperIo helper;
    helper.clock = &clock;
    helper.err = &notes;
    return PartIo{output::Printer(out, err, true), std::move(helper),
                  platform::KnownFolders(test::MapEnv{}.lookup(), [] { return std::optional<std::string>(); }),
                  [] { return Result<std::string>(std::string("pg_in\n")); }};
  }
};

TEST_F(LookupWith, PausesAsTheWikiAsks) {
  const std::string ok = R"({"parts":[{"asked":"pg_1","zorv_number":"pg_1","page":"a/b"}]})";
  // The pause is held between 1 s and 60 s: "0" becomes 1, "500" becomes 60 and "7" is used as it
  // is. A missing header or one that is not a number, such as "soon", gives 5 s.
  struct Case {
    const char* retry_after;  // the header, or nullptr
    std::chrono::seconds pause;
  } cases[] = {{"0", 1s}, {"500", 60s}, {nullptr, 5s}, {"7", 7s}, {"soon", 5s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry_after ? c.retry_after : "none");
    Reply busy = Reply::json(429, R"({"code":"RATE_LIMITED"})");
    if (c.retry_after) busy.with_header("Retry-After", c.retry_after);
    // The replies are served in turn: the 429 forces one pause, and the 200 then lets the same
    // lookup finish with status 0.
    wiki.route("GET", "/api/parts", {busy, Reply::json(200, ok)});
    // All rows share one fixture and the clock keeps its history, so sleeps are counted from here;
    // the notes are cleared for the same reason.
    const std::size_t before = clock.sleeps().size();
    notes.text.clear();
    PartIo part_io = io();
    EXPECT_EQ(lookup_with({"pg_1"}, std::nullopt, client, part_io).value(), 0);
    const auto sleeps = clock.sleeps();
    ASSERT_EQ(sleeps.size(), before + 1);
    EXPECT_EQ(sleeps.back(), c.pause);
    EXPECT_EQ(notes.text, fmt::format("the wiki asked for a pause; going on in {} s\n", c.pause.count()));
  }
}

TEST_F(LookupWith, AFourth429EndsWithStatusOne) {
  // A single reply is served for every request, so the wiki stays busy however often it is asked.
  wiki.route("GET", "/api/parts", Reply::json(429, R"({"code":"RATE_LIMITED"})").with_header("Retry-After", "2"));
  PartIo part_io = io();
  EXPECT_EQ(lookup_with({"pg_1"}, std::nullopt, client, part_io).value(), 1);
  EXPECT_EQ(wiki.requests_to("GET", "/api/parts").size(), 4u);
  // Four requests but three pauses: after the last 429 the lookup gives up at once instead of
  // sleeping again.
  EXPECT_EQ(clock.sleeps(), (std::vector<platform::Clock::Duration>{2s, 2s, 2s}));
  EXPECT_EQ(out.text, "");
  // The failure goes to err as a JSON envelope that keeps the HTTP status, and out stays empty, so
  // a reader of standard output gets no partial result.
  auto envelope = json::parse(err.text);
  ASSERT_TRUE(envelope) << err.text;
  EXPECT_EQ((*envelope)["data"]["http_status"], 429);
}

TEST_F(LookupWith, StandardInputComesFromTheGivenReader) {
  wiki.route("GET", "/api/parts", Reply::json(200, R"({"parts":[]})"));
  PartIo part_io = io();
  // The file name "-" selects the reader built in io(), and the ids come from there alone. An
  // answer with an empty parts list still ends with status 0.
  EXPECT_EQ(lookup_with({}, std::string("-"), client, part_io).value(), 0);
  const auto reqs = wiki.requests_to("GET", "/api/parts");
  ASSERT_EQ(reqs.size(), 1u);
  // The line break from the reader must be gone before the id reaches the query.
  EXPECT_EQ(reqs[0].query(), "ids=pg_in");
}

}  // namespace
}  // namespace zw::part
