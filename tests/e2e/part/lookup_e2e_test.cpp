// `zorv-wiki part lookup ...` as the real binary against the fake wiki: the ids sent, chunks,
// lookup files, the table and detail, hints, refusals that send nothing, and failed chunks.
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

// Googletest builds a new fixture for each test, so each has its own home directory and its own
// fake wiki. The usual path is to install a route, run lookup(), then compare queries(). The fake
// wiki keeps the requests it received until clear_requests(), so a test that runs the binary again
// must clear first, or queries() still holds the earlier run's entries.
class LookupE2e : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;

  // JSON mode is switched on through the environment and not by a flag, so a test can pass the
  // same words in both modes.
  CliRun cli(bool json = false) const {
    CliRun run(home);
    run.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e");
    if (json) run.env("ZORV_WIKI_JSON", "1");
    return run;
  }
  // Takes the words by value because it inserts the command in front of them; ChunksOfTwoHundred
  // passes the same vector twice and relies on it staying unchanged.
  CliResult lookup(std::vector<std::string> words, bool json = false) const {
    words.insert(words.begin(), {"part", "lookup"});
    return cli(json).run(words);
  }
  // The ids query of every lookup request, in order.
  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    for (const Request& r : wiki.requests_to("GET", "/api/parts")) out.push_back(r.query());
    return out;
  }
  // A second call with the same name replaces the text, which LookupFiles uses to run its cases
  // through one path.
  std::string file(std::string_view name, std::string_view text) const {
    write_file(home.path() / name, text);
    return (home.path() / name).string();
  }
  // A reply that finds every asked id, with a ZPN of its own.
  void answer_every_id() {
    wiki.route("GET", "/api/parts", [](const Request& r) {
      Json parts = Json::array();
      // Drops the four characters of "ids=". The rest is the query as sent, so an id with a slash
      // is echoed as acme%2Fx.
      std::string ids = r.query().substr(4);
      std::size_t start = 0;
      // The last id has no comma after it, so min() turns npos into the string's length. For
      // "pg_a,pg_b", nine characters long, end is 4 and then 9, start becomes 5 and then 10, and
      // 10 <= 9 ends the loop.
      while (start <= ids.size()) {
        const std::size_t end = std::min(ids.find(',', start), ids.size());
        const std::string id = ids.substr(start, end - start);
        Json row = Json::object();
        row["asked"] = id;
        row["zorv_number"] = id;
        row["page"] = "o/" + id;
        parts.push_back(std::move(row));
        start = end + 1;
      }
      Json body = Json::object();
      body["parts"] = std::move(parts);
      return Reply::json(200, json::compact(body));
    });
  }
};

TEST_F(LookupE2e, IdsFromTheCommandLine) {
  wiki.route("GET", "/api/parts", Reply::json(200, R"({"parts":[]})"));
  // Ids may share a word, split by a comma, or stand as separate words. Letters are lowered, and
  // the slash inside an id is percent-encoded while the commas between ids stay literal.
  auto r = lookup({"PG_A,pg_b", "acme/lm358"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(queries(), std::vector<std::string>{"ids=pg_a,pg_b,acme%2Flm358"});

  wiki.clear_requests();
  // A space inside one word splits it too. PG_X and pg_x become one id once lowered, and the link
  // is cut down to its last path segment without the ?x=1.
  r = lookup({"PG_X pg_x", "https://host/p/pg_Ab12?x=1"}, true);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(queries(), std::vector<std::string>{"ids=pg_x,pg_ab12"});
  // count follows the rows in the reply, not the ids sent: two ids went out and the empty list
  // gives 0. The dropped duplicate shows up as repeated.
  EXPECT_EQ(json::compact(parse_json(r.out)["data"]), R"({"count":0,"found":0,"missing":0,"parts":[],"repeated":1})");

  wiki.clear_requests();
  // A word of nothing but separators yields no ids. That is a success which sends nothing and
  // prints the bare table header.
  r = lookup({","});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(wiki.request_count(), 0u);
  EXPECT_EQ(r.out, "ZPN  PART  MAKER  PACKAGE  PAGE\n");
  EXPECT_EQ(r.err, "");
  r = lookup({","}, true);
  EXPECT_EQ(parse_json(r.out)["data"]["count"], 0) << r;
}

TEST_F(LookupE2e, ChunksOfTwoHundred) {
  answer_every_id();
  std::vector<std::string> ids;
  for (int i = 0; i < 201; ++i) ids.push_back(fmt::format("pg_{}", i));
  auto r = lookup(ids, true);
  ASSERT_EQ(r.status, 0) << r;
  const auto sent = queries();
  ASSERT_EQ(sent.size(), 2u);
  // 199 commas separate 200 ids, so the first request is full and the 201st id, pg_200, travels
  // alone.
  EXPECT_EQ(std::count(sent[0].begin(), sent[0].end(), ','), 199);
  EXPECT_EQ(sent[1], "ids=pg_200");
  // The count covers both replies, 200 rows and then 1.
  EXPECT_EQ(parse_json(r.out)["data"]["count"], 201);

  wiki.clear_requests();
  // Leaves exactly 200 ids, the boundary where an empty second request would appear if the split
  // were off by one.
  ids.pop_back();
  ASSERT_EQ(lookup(ids, true).status, 0);
  EXPECT_EQ(queries().size(), 1u);
}

TEST_F(LookupE2e, LookupFiles) {
  answer_every_id();
  // The first line decides the separator and the column. "ZPN,Note;x" has one comma and one
  // semicolon, and the comma wins. With two id columns the one holding more valid ids is used: x
  // and pg_3 give ZPN one, pg_1 and pg_2 give Public ID two. At one each, ZPN wins although it
  // stands second.
  struct Case {
    const char* name;
    std::string text;
    std::string query;
    // In the case without a header the line "MPN" is read as a data row, which makes the count 1.
    // The blank line in the CRLF case is not counted.
    std::size_t without;  // ROWS_WITHOUT_ZORV_NUMBER's count, 0 when no such hint
  } cases[] = {
      {"semicolons, ZPN third", "Ref;Qty;ZPN\nR1;2;PG_A\nR2;1;pg_b\n", "ids=pg_a,pg_b", 0},
      {"comma beats semicolon on a tie", "ZPN,Note;x\npg_a,y\n", "ids=pg_a", 0},
      {"Public ID with more valid ids", "ZPN,Public ID\nx,pg_1\npg_3,pg_2\n", "ids=pg_1,pg_2", 0},
      {"ZPN on a tie", "Public ID,ZPN\npg_1,pg_9\n", "ids=pg_9", 0},
      {"no header column", "MPN\npg_1\nacme/x\n", "ids=pg_1,acme%2Fx", 1},
      {"marked CRLF", "\xEF\xBB\xBFZorv #\r\npg_1\r\n\r\npg_2\r\n", "ids=pg_1,pg_2", 0},
      {"a quoted note across lines", "Ref,ZPN,Note\r\nR1,pg_1,\"first\r\nsecond, pg_x\"\r\nR2,pg_2,\r\n", "ids=pg_1,pg_2", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case expects exactly one query, so the previous case's request has to go first.
    wiki.clear_requests();
    auto r = lookup({"--file", file("ids.csv", c.text)}, true);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(queries(), std::vector<std::string>{c.query});
    const Json hints = parse_json(r.out)["hints"];
    // is_array() is false for anything but a list, so this also holds when the envelope has no
    // hints.
    if (c.without == 0) {
      EXPECT_FALSE(hints.is_array()) << r;
    } else {
      ASSERT_TRUE(hints.is_array()) << r;
      EXPECT_EQ(hints[0]["code"], "ROWS_WITHOUT_ZORV_NUMBER");
      EXPECT_EQ(hints[0]["message"], fmt::format("{} row(s) in the file have no ZPN and were not looked up", c.without));
    }
  }

  // Standard input, after the command line's ids.
  wiki.clear_requests();
  // Goes through cli() because lookup() has no way to feed standard input.
  auto r = cli().stdin_bytes("zpn\npg_in\n").run({"part", "lookup", "pg_cli", "--file", "-"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(queries(), std::vector<std::string>{"ids=pg_cli,pg_in"});
}

TEST_F(LookupE2e, FilesThatAreRefused) {
  wiki.route("GET", "/api/parts", Reply::json(200, R"({"parts":[]})"));
  // A hex escape runs on through every hex digit; y is not one, so \xFF is a single byte, and that
  // byte cannot occur in UTF-8.
  const std::string bad = "zpn\npg_1\nx\xFFy\n";
  const std::string path = file("ids.csv", bad);
  // The file is named relative to the working directory, so the message must show the name as
  // typed and not the full path.
  auto r = cli().cwd(home.path()).run({"part", "lookup", "--file", "ids.csv"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("reading ids.csv: not valid UTF-8 at line 3"), std::string::npos) << r;
  EXPECT_EQ(wiki.request_count(), 0u);
  // The refused file must be left as it was.
  EXPECT_EQ(read_file(path), bad);

  // No id in the file: status 2 even with ids on the command line.
  const std::string empty = file("bom.csv", "MPN\nLM358\nNE555\n");
  for (bool json : {false, true}) {
    r = lookup({"pg_1", "--file", empty}, json);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "");
    if (json) {
      const Json envelope = parse_json(r.err);
      EXPECT_EQ(envelope["status"], "error");
      // The unrecognized MPN line counts as a row, hence 3 and not 2. The path goes into the
      // expected JSON unescaped, which works while it holds no quote or backslash.
      EXPECT_EQ(json::compact(envelope["data"]), fmt::format(R"({{"file":"{}","rows_without_a_number":3}})", empty));
      EXPECT_EQ(envelope["hints"][0]["code"], "NO_ZORV_NUMBERS");
      EXPECT_EQ(envelope["hints"][0]["message"], empty + " has no ZPNs to look up");
      EXPECT_EQ(envelope["hints"][0]["cmd"], "zorv-wiki search <part number>");
    } else {
      EXPECT_NE(r.err.find("error [NO_ZORV_NUMBERS]: " + empty + " has no ZPNs to look up"), std::string::npos) << r;
    }
  }
  // Nothing is cleared in this test, so the zero covers the bad UTF-8 run and both modes of the
  // empty file.
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(LookupE2e, TableAndDetail) {
  wiki.route("GET", "/api/parts", Reply::json(200, R"({"parts":[
      {"asked":"pg_a","zorv_number":"pg_a","mpn":"LM358","manufacturer":"Texas Instruments Incorporated Ltd",
       "package":"SOIC-8","page":"ti/lm358"},
      {"asked":"pg_b","zorv_number":"pg_b","title":"A very long title for a part that goes on and on",
       "page":"x/y"},
      {"asked":"pg_old","zorv_number":"pg_new","merged_from":"pg_old","mpn":"NE555","page":"ti/ne555"},
      {"asked":"pg_gone","error":"not_found"}]})"));
  // One id is asked and four rows come back: the table is driven by the reply, so one request can
  // exercise every row form.
  auto r = lookup({"pg_a"});
  // One row that was not found is enough for status 1, even though the others are printed. A
  // merged row alone keeps status 0, as ManyMergedPairsAreCounted shows.
  EXPECT_EQ(r.status, 1) << r;
  // PART shows the title when a row has no mpn and is cut at 32 characters, MAKER at 24, both
  // counting the three dots. An absent value prints as a dash.
  EXPECT_EQ(r.out,
            "ZPN      PART                              MAKER                     PACKAGE  PAGE\n"
            "pg_a     LM358                             Texas Instruments Inc...  SOIC-8   ti/lm358\n"
            "pg_b     A very long title for a part ...  -                         -        x/y\n"
            "pg_new   NE555                             -                         -        ti/ne555  (was pg_old)\n"
            "pg_gone  not found\n");
  EXPECT_EQ(r.err,
            "warning [PARTS_MERGED]: pg_old is now pg_new\n"
            "  -> the part's page was merged into another. The old ZPN keeps working; put the new one in your BOM\n"
            "error [PART_NOT_FOUND]: 1 of 4 not found: unknown, deleted, or private to someone else\n"
            "  -> check the ZPN, or find the part by its maker's part number\n"
            "  $ zorv-wiki search <part number>\n");

  // JSON mode: the ok envelope, then status 1.
  r = lookup({"pg_a"}, true);
  EXPECT_EQ(r.status, 1) << r;
  const Json envelope = parse_json(r.out);
  EXPECT_EQ(envelope["status"], "ok");
  EXPECT_EQ(envelope["data"]["count"], 4);
  // The merged row counts as found: pg_a, pg_b and pg_new make 3.
  EXPECT_EQ(envelope["data"]["found"], 3);
  EXPECT_EQ(envelope["data"]["missing"], 1);
  EXPECT_EQ(envelope["data"]["parts"].size(), 4u);
  EXPECT_EQ(r.err, "");

  wiki.route("GET", "/api/parts",
             Reply::json(200, R"({"parts":[{"asked":"pg_a","zorv_number":"pg_a","title":"Op amp","mpn":"LM358",
      "distributors":{"mouser":{"part_number":"595-LM358","stock":1200,"unit_price":0.0123,"checked_at":"2024-05-01T09:30:00Z"},
                      "lcsc":{"part_number":"C7950","checked_at":"2024-05-01T09:30:00Z"}},
      "page":"ti/lm358","url":"https://w/ti/lm358"}],"hints":[{"level":"info","code":"SERVER_NOTE","message":"hello"}]})"));
  // A reply with a single row is printed as a detail block instead of a table.
  r = lookup({"pg_a"});
  EXPECT_EQ(r.status, 0) << r;
  // The brackets after a distributor need stock or price: LCSC has only checked_at and gets none.
  // The date is the day part of checked_at, and the price keeps its four decimals.
  EXPECT_EQ(r.out,
            "ZPN pg_a  Op amp\n"
            "  part        LM358\n"
            "  Mouser      595-LM358  (1200 in stock, $0.0123 each on 2024-05-01)\n"
            "  LCSC        C7950\n"
            "  page        ti/lm358  https://w/ti/lm358\n");
  EXPECT_EQ(r.err, "hint [SERVER_NOTE]: hello\n");
  r = lookup({"pg_a"}, true);
  // In JSON mode the wiki's own hints stay inside data, while text mode prints them on standard
  // error.
  EXPECT_EQ(json::compact(parse_json(r.out)["data"]["hints"]), R"([{"level":"info","code":"SERVER_NOTE","message":"hello"}])");

  // An error that is an empty object still marks the row as not found.
  wiki.route("GET", "/api/parts", Reply::json(200, R"({"parts":[{"asked":"pg_zz","error":{}}]})"));
  r = lookup({"pg_zz"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "pg_zz  not found\n");
}

TEST_F(LookupE2e, ManyMergedPairsAreCounted) {
  Json parts = Json::array();
  for (int i = 0; i < 12; ++i)
    parts.push_back({{"asked", fmt::format("pg_o{}", i)}, {"zorv_number", fmt::format("pg_n{}", i)},
                     {"merged_from", fmt::format("pg_o{}", i)}, {"page", "p"}});
  Json body = Json::object();
  body["parts"] = parts;
  wiki.route("GET", "/api/parts", Reply::json(200, json::compact(body)));
  // The message names ten pairs and counts the rest: 12 pairs give pg_o0 to pg_o9 and then "and 2
  // more".
  auto r = lookup({"pg_o0"}, true);
  ASSERT_EQ(r.status, 0) << r;
  std::string want;
  for (int i = 0; i < 10; ++i) want += fmt::format("{}pg_o{} is now pg_n{}", i == 0 ? "" : "; ", i, i);
  want += "; and 2 more";
  EXPECT_EQ(parse_json(r.out)["hints"][0]["message"], want);
}

TEST_F(LookupE2e, FailedChunks) {
  wiki.route("GET", "/api/parts", Reply::json(404, R"({"hint":"No such API endpoint"})"));
  // A 404 for the endpoint is reported as a wiki without this lookup, not as unknown parts. The
  // suggested command uses the first id after lowering, so PG_First becomes pg_first.
  auto r = lookup({"PG_First", "pg_2"}, true);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  Json envelope = parse_json(r.err);
  EXPECT_EQ(json::compact(envelope["data"]), R"({"http_status":404,"response":{"hint":"No such API endpoint"}})");
  EXPECT_EQ(envelope["hints"][0]["code"], "ZORV_NUMBERS_UNAVAILABLE");
  EXPECT_EQ(envelope["hints"][0]["message"], "this wiki cannot look parts up by ZPN yet");
  EXPECT_EQ(envelope["hints"][0]["cmd"], "zorv-wiki page stats pg_first");

  // The second chunk fails: nothing of the first is printed.
  std::vector<std::string> ids;
  for (int i = 0; i < 201; ++i) ids.push_back(fmt::format("pg_{}", i));
  // The replies are used in order: the chunk with pg_0 to pg_199 succeeds and the one with pg_200
  // fails.
  wiki.route("GET", "/api/parts",
             {Reply::json(200, R"({"parts":[{"asked":"pg_0","zorv_number":"pg_0","page":"a/b"}]})"),
              Reply::json(500, R"({"error":"boom"})")});
  wiki.clear_requests();
  r = lookup(ids);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  // Exactly two requests show that the first chunk did go out and that the 500 was not tried
  // again.
  EXPECT_EQ(queries().size(), 2u);
  EXPECT_EQ(r.err.find("pg_0"), std::string::npos) << r;
  r = lookup(ids, true);
  EXPECT_EQ(parse_json(r.err)["data"]["http_status"], 500) << r;
}

}  // namespace
}  // namespace zw::test
