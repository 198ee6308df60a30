// `zorv-wiki part ...` as the real binary against the fake wiki: request bodies, printed lines,
// refusals that send nothing, BOM files, and the sweep notice's log.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

// Each test gets a new home directory and a new fake wiki. The home matters here beyond isolation:
// the sweep notice's log lives in its app data directory and builds up over the runs of one test,
// so the number of earlier requests can change what a later run prints.
class PartE2e : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;

  // Every call builds a new run on the same home and wiki, so state passes between runs through
  // the files in the home and the requests the wiki has kept.
  CliRun cli(bool json = false) const {
    CliRun run(home);
    run.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e");
    if (json) run.env("ZORV_WIKI_JSON", "1");
    return run;
  }
  CliResult part(std::vector<std::string> words, bool json = false) const {
    words.insert(words.begin(), "part");
    return cli(json).run(words);
  }
  // The one request the wiki received, as compact JSON of its body.
  std::string only_body(std::string_view method, std::string_view path) const {
    // Looks at one method and path, so requests to other paths go unnoticed here; tests that care
    // check request_count() as well.
    auto reqs = wiki.requests_to(method, path);
    if (reqs.size() != 1) {
      // The ASSERT macros need a function returning void, so this records the failure and returns
      // an empty string, which then fails the caller's comparison too.
      ADD_FAILURE() << reqs.size() << " requests to " << method << " " << path;
      return "";
    }
    // Parsing and writing the body again drops spacing but keeps the order of keys, so comparing
    // the string also checks that order.
    return json::compact(parse_json(reqs[0].body));
  }
  // Expected output takes its links from the running fake wiki, since the binary completes
  // relative links with the base address it was given.
  std::string link(std::string_view path) const { return wiki.url(path); }
  // Every item gets a newline, the last one included, so an expected text also demands that the
  // output ends its final line.
  std::string lines(std::initializer_list<std::string> items) const {
    std::string out;
    for (const std::string& l : items) out += l + "\n";
    return out;
  }
};

// ---- part request, one part

TEST_F(PartE2e, SingleRequestSendsItsKeysInOrder) {
  wiki.route("POST", "/api/part-request",
             Reply::json(201, R"({"request":{"id":"pr_1","mpn":"LMR36015SFBRNXR","manufacturer":"TI","state":"queued"},
               "position":3,"eta_text":"about 5 minutes","status_url":"/part-requests/pr_1","notify":"email"})"));
  // The part number is trimmed before it is sent, while the manufacturer goes out as typed, spaces
  // included. The deadline is given as text and sent as a number.
  auto r = part({"request", "  LMR36015SFBRNXR ", "--manufacturer", " TI ", "--datasheet", "https://x/ds.pdf",
                 "--deadline", "30", "--email"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(only_body("POST", "/api/part-request"),
            R"({"mpn":"LMR36015SFBRNXR","notify":"email","deadline_minutes":30,"manufacturer":" TI ",)"
            R"("datasheet_url":"https://x/ds.pdf"})");
  // The maker, state and position printed here come from the reply: the (TI) has no spaces
  // although " TI " was typed.
  EXPECT_EQ(r.out, lines({"requested LMR36015SFBRNXR (TI): queued, position 3, about 5 minutes",
                          "  datasheet link sent with the request",
                          "  id pr_1  status " + link("/part-requests/pr_1"), "  emails you when it ends"}));
  EXPECT_EQ(r.err, "");

  // only_body() accepts a single matching request, so the first one has to be cleared.
  wiki.clear_requests();
  // Blank values count as not given: the body has neither batch_id nor replaces, and the request
  // is treated as standing outside a batch.
  r = part({"request", "LM358", "--later", "--batch", "  ", "--replaces", " "});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(only_body("POST", "/api/part-request"), R"({"mpn":"LM358","urgency":"later"})");
  EXPECT_EQ(r.out.find("in batch"), std::string::npos) << r;
  // Outside a batch the request is logged for the sweep notice.
  EXPECT_EQ(read_file(home.app_data_dir() / "part-request-log").value_or("").find(" LM358\n") != std::string::npos,
            true);
}

// The binary is asked for X in each case, and the printed part number comes from the reply, so
// LM358 or NE555 can appear. Where the wiki says "already", the notify line is left out even
// though the reply carries "notify":"email". A reply without status_url leaves "status " with
// nothing after it.
TEST_F(PartE2e, SingleRequestLines) {
  struct Case {
    const char* name;
    std::string reply;
    // Words added after the part number. The batch case passes " b_1 " and expects b_1 without the
    // spaces, both in the printed lines and in the body.
    std::vector<std::string> extra;
    // An id is printed as it is in the id line but quoted for the shell inside a command: pr;5
    // becomes 'pr;5' after "part watch". A deadline loses its milliseconds, and a status link that
    // is already absolute is kept.
    std::string out;
  } cases[] = {
      {"already built",
       R"({"already":"built","request":{"id":"pr_2","mpn":"LM358","page_url":"/ti/lm358"},"status_url":"/s/pr_2","notify":"email"})",
       {},
       lines({"LM358 is already on the wiki: " + link("/ti/lm358"), "  id pr_2  status " + link("/s/pr_2")})},
      {"already building", R"({"already":"building","request":{"mpn":"LM358"},"notify":"email"})", {},
       lines({"LM358 is already being built (someone asked first); you will see it in `part status`"})},
      {"thread", R"({"request":{"id":"pr_3","mpn":"NE555","state":"building"},"eta_text":"2 min","notify":"thread",
                     "deadline_at":"2026-03-01T12:00:00.000Z","status_url":"https://elsewhere/s/3"})",
       {},
       lines({"requested NE555: building, 2 min", "  id pr_3  status https://elsewhere/s/3",
              "  no email: this thread follows it until 2026-03-01 12:00:00 UTC; past that, build it yourself. Follow "
              "it: zorv-wiki part watch pr_3"})},
      {"email", R"({"request":{"id":"pr 4","mpn":"X","state":"review","reason":"odd"},"notify":"email"})", {},
       lines({"requested X: stopped for a review: odd", "  id pr 4  status ", "  emails you when it ends"})},
      {"odd id is quoted in the follow command",
       R"({"request":{"id":"pr;5","mpn":"X","state":"built"},"notify":"thread"})", {},
       lines({"requested X: built", "  id pr;5  status ",
              "  no email: this thread follows it; past that, build it yourself. Follow it: zorv-wiki part watch "
              "'pr;5'"})},
      {"in a batch", R"({"request":{"id":"pr_6","mpn":"X","state":"queued"}})", {"--batch", " b_1 ", "--replaces", "X2"},
       lines({"requested X: queued", "  id pr_6  status ",
              "  in batch b_1: nothing of its own, the batch's summary covers it (close it when done: zorv-wiki part "
              "batch close b_1)"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wiki.route("POST", "/api/part-request", Reply::json(200, c.reply));
    // Keep the same part number in every case: standard error must stay empty even for the fifth
    // logged request, while the sweep test gets its notice by asking for three different parts.
    std::vector<std::string> words{"request", "X"};
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    auto r = part(words);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  // Reads the last request, so the batch case has to stay last in the table.
  EXPECT_EQ(json::compact(parse_json(wiki.requests().back().body)), R"({"mpn":"X","batch_id":"b_1","replaces":"X2"})");
  // The five requests outside a batch are in the log; the one in the batch is not.
  const std::string log = read_file(home.app_data_dir() / "part-request-log").value_or("");
  // The two "already" replies are logged like the others, so a request counts even when the wiki
  // starts nothing new for it.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log;
}

TEST_F(PartE2e, AnUnknownPartOffersTheOrderablePartsBehindIt) {
  wiki.route("POST", "/api/part-request", Reply::json(404, R"({"code":"UNKNOWN_PART","message":"no such part"})"));
  Json ten = Json::array();
  // The entry at index 2 has no mpn and must be skipped. The expected offer stops at LMR7: the
  // first eight entries less that one, seven names out of ten entries.
  for (int i = 0; i < 10; ++i) ten.push_back(i == 2 ? Json{{"package", "QFN"}} : Json{{"mpn", fmt::format("LMR{}", i)}});
  wiki.route("GET", "/api/part-request/candidates", Reply::json(200, json::compact(Json{{"candidates", ten}})));

  // The leading space is dropped from the candidates query, where the inner one becomes %20, but
  // the hint's message repeats the text as typed.
  auto r = part({"request", " LMR 36015"}, true);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  auto reqs = wiki.requests_to("GET", "/api/part-request/candidates");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query(), "q=LMR%2036015");
  Json env = parse_json(r.err);
  EXPECT_EQ(env["status"], "error");
  // The refusal's own status and reply stay in data, and the usable names are added beside them.
  EXPECT_EQ(json::compact(env["data"]),
            R"({"http_status":404,"response":{"code":"UNKNOWN_PART","message":"no such part"},)"
            R"("candidates":["LMR0","LMR1","LMR3","LMR4","LMR5","LMR6","LMR7"]})");
  // The offer comes after any other hints, so it is looked up from the end.
  const Json& offer = env["hints"].back();
  EXPECT_EQ(offer["code"], "PART_CANDIDATES");
  EXPECT_EQ(offer["level"], "info");
  EXPECT_EQ(offer["message"], " LMR 36015 is a partial part number; orderable parts behind it: LMR0, LMR1, LMR3, LMR4, "
                              "LMR5, LMR6, LMR7");
  EXPECT_EQ(offer["cmd"], "zorv-wiki part request <one of them>");
  EXPECT_FALSE(wiki.requests_to("POST", "/api/part-request").empty());
  // A refused request must not count towards the sweep notice, so not even the log file may exist.
  EXPECT_FALSE(std::filesystem::exists(home.app_data_dir() / "part-request-log"));

  wiki.route("GET", "/api/part-request/candidates",
             Reply::json(200, R"({"candidates":[{"mpn":"LMR36015SFBRNXR","page_url":"/x"},{"package":"P"}]})"));
  // With one usable name left the wording changes, and the command holds that name in place of the
  // "<one of them>" placeholder used for several.
  r = part({"request", "LMR36015"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("hint [PART_CANDIDATES]: LMR36015 is a partial part number; the one orderable part behind it "
                       "is LMR36015SFBRNXR\n  $ zorv-wiki part request LMR36015SFBRNXR\n"),
            std::string::npos)
      << r;
  // Text mode prints the error's data as indented JSON on standard error.
  EXPECT_NE(r.err.find("\"candidates\": [\n    \"LMR36015SFBRNXR\"\n  ]"), std::string::npos) << r;
}

TEST_F(PartE2e, AFailedCandidatesRequestReportsTheFirstRefusal) {
  wiki.route("POST", "/api/part-request", Reply::json(404, R"({"code":"UNKNOWN_PART"})"));
  // Five ways to get no usable names: a 500 whose body would otherwise do, an empty list, a list
  // without an mpn, a body that is not JSON, and a dropped connection. In each, the user sees the
  // first 404 and no candidates key.
  for (Reply candidates : {Reply::json(500, R"({"candidates":[{"mpn":"A"}]})"), Reply::json(200, R"({"candidates":[]})"),
                           Reply::json(200, R"({"candidates":[{"package":"x"}]})"), Reply::text(200, "not json"),
                           Reply::hang_up()}) {
    wiki.route("GET", "/api/part-request/candidates", candidates);
    auto r = part({"request", "LMR"}, true);
    EXPECT_EQ(r.status, 1) << r;
    Json env = parse_json(r.err);
    EXPECT_EQ(json::compact(env["data"]), R"({"http_status":404,"response":{"code":"UNKNOWN_PART"}})") << r;
    for (const Json& h : env["hints"]) EXPECT_NE(h["code"], "PART_CANDIDATES");
  }

  // Another code sends no candidates request.
  wiki.clear_requests();
  wiki.route("POST", "/api/part-request", Reply::json(404, R"({"code":"PART_NOT_FOUND"})"));
  // The status is 404 as before; the code in the body is what decides whether candidates are asked
  // for.
  auto r = part({"request", "LMR"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(wiki.request_count(), 1u);
  EXPECT_TRUE(wiki.requests_to("GET", "/api/part-request/candidates").empty());
}

// ---- part request --bom

std::string many_rows(int n) {
  // Writes a header and n different names, so none is merged as a duplicate: many_rows(3) gives
  // MPN, P0, P1 and P2.
  std::string text = "MPN\n";
  for (int i = 0; i < n; ++i) text += fmt::format("P{}\n", i);
  return text;
}

// Besides the file formats, these cases fix how rows are reduced. Comment lines are skipped, a
// doubled quote in a quoted cell means one quote, and lm358 is dropped as a repeat of LM358,
// keeping the first row's maker and datasheet. A single column without a known header has its
// first line sent as a part too, hence "Ref" in the list.
TEST_F(PartE2e, BomFilesThatAreSent) {
  wiki.route("POST", "/api/part-request/batch", Reply::json(200, R"({"batch":{"id":"b_9"},"notify":"email"})"));
  struct Case {
    const char* name;
    // The semicolon case writes its byte order mark as a separate literal: B is a hex digit, so
    // joined to "Bezeichner" the last escape would swallow it. The marks before M and [ need no
    // such split.
    std::string text;
    // A row with nothing but a part number is sent as a plain string, and one with a maker or
    // datasheet as an object. Hersteller is not taken as a maker column, so that row stays a
    // string, and so does the short TSV row B.
    std::string mpns;
  } cases[] = {
      {"csv", "# KiCad\r\nRef,Value,Mfr. Part #,Manufacturer,Datasheet\r\nR1,10k,\"RC0603, \"\"1%\"\" film\",Yageo,\r\n"
              "U1,x,LM358,TI,https://x/d.pdf\r\nU2,x,lm358,ST,\r\n",
       R"([{"mpn":"RC0603, \"1%\" film","manufacturer":"Yageo"},{"mpn":"LM358","manufacturer":"TI","datasheet_url":"https://x/d.pdf"}])"},
      {"one column without a known header", "Ref\nR1\n", R"(["Ref","R1"])"},
      {"semicolons, as a German spreadsheet saves CSV",
       "\xEF\xBB\xBF" "Bezeichner;Menge;MPN;Hersteller\r\nC1;2;GRM188R71H104KA93D;Murata\r\n",
       R"(["GRM188R71H104KA93D"])"},
      {"a quoted cell across lines", "Ref,MPN,Description\nR1,RC0603FR-0710KL,\"Resistor\n10k, 1%\"\nC1,GRM188,cap\n",
       R"(["RC0603FR-0710KL","GRM188"])"},
      {"KiCad's ~ is no datasheet", "Reference,Value,MPN,Datasheet\nR1,10k,RC0603,~\n", R"(["RC0603"])"},
      {"tsv", "Part Number\tMfr\nA,1\tX\nB\n", R"([{"mpn":"A,1","manufacturer":"X"},"B"])"},
      {"json", "[\"LM358\", {\"mpn\":\"NE555\",\"manufacturer\":\"TI\"}]", R"(["LM358",{"mpn":"NE555","manufacturer":"TI"}])"},
      {"marked csv", "\xEF\xBB\xBFMPN,Manufacturer\nLM358,TI\n", R"([{"mpn":"LM358","manufacturer":"TI"}])"},
      {"marked json", "\xEF\xBB\xBF[\"LM358\"]", R"(["LM358"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wiki.clear_requests();
    // Every case uses the name bom.txt, so the format has to be found from the content and not
    // from the extension.
    const auto file = home.write("bom.txt", c.text);
    auto r = part({"request", "--bom", file.string()});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(only_body("POST", "/api/part-request/batch"), R"({"mpns":)" + c.mpns + R"(,"source":"bom"})");
  }

  // Exactly 200 rows go, with the options in the body's order.
  wiki.clear_requests();
  const auto full = home.write("full.csv", many_rows(200));
  // The reference goes out with its spaces here, whereas `part batch open` trims it. --source
  // replaces the default "bom".
  auto r = part({"request", "--bom", full.string(), "--now", "--email", "--deadline", "60", "--ref", " Board ",
                 "--source", "board"});
  ASSERT_EQ(r.status, 0) << r;
  Json body = parse_json(wiki.requests().at(0).body);
  EXPECT_EQ(body["mpns"].size(), 200u);
  // Removing the 200 parts leaves a body short enough to compare whole.
  body.erase("mpns");
  EXPECT_EQ(json::compact(body),
            R"({"notify":"email","deadline_minutes":60,"urgency":"now","ref":" Board ","source":"board"})");
  // Erasing mpns also loses its place, so its position as the first key is checked on the
  // untouched body.
  EXPECT_EQ(json::compact(parse_json(wiki.requests().at(0).body)).find(R"({"mpns":[)"), 0u);

  wiki.clear_requests();
  // The same 200 rows again with fewer options: notify and deadline_minutes disappear, and source
  // falls back to "bom".
  r = part({"request", "--bom", full.string(), "--later"});
  ASSERT_EQ(r.status, 0) << r;
  body = parse_json(wiki.requests().at(0).body);
  body.erase("mpns");
  EXPECT_EQ(json::compact(body), R"({"urgency":"later","source":"bom"})");
  // A BOM batch is not logged for the sweep notice.
  EXPECT_FALSE(std::filesystem::exists(home.app_data_dir() / "part-request-log"));
}

TEST_F(PartE2e, BomFilesThatAreRefusedSendNothing) {
  // One row past the limit; the 200 rows of the test above are still accepted.
  const auto over = home.write("over.csv", many_rows(201));
  const auto comments = home.write("comments.csv", "# nothing\n#\n\n");
  // The comma before the closing bracket makes this invalid JSON. A file that starts like JSON is
  // refused and not reread as one part per line.
  const auto comma = home.write("comma.json", "[\"A\", \"B\",]");
  const auto bad = home.write("bad.csv", "MPN\n\nLM\xff\n");
  // 17 MiB against a cap of 16 MiB. The file is nothing but newlines, so without a size check
  // ahead of the parser it would get the "lists no part numbers" message instead.
  const auto big = home.write("big.csv", std::string(17u * 1024 * 1024, '\n'));
  // Two columns and no known header is refused, because nothing tells which cell is the part; a
  // single column leaves no such doubt and is accepted. The preamble file fails in the same way:
  // its first line is taken as the header and the real one further down is not searched for.
  const auto headless = home.write("headless.csv", "Ref,Value\nR1,10k\n");
  // KiCad's legacy BOM script writes a preamble before its table.
  const auto preamble = home.write("preamble.csv", "\"Source:\",\"/home/u/board.sch\"\n\"Date:\",\"today\"\n\n"
                                                   "\"Reference\",\"Value\",\"MPN\"\n\"R1\",\"10k\",\"RC0603\"\n");
  const std::string missing = (home.path() / "missing.csv").string();
  struct Case {
    std::string path;
    // Compared as the start of the error, so a case may leave off the end, as the JSON one does
    // where the parser's own words follow the colon.
    std::string message;
  } cases[] = {
      {over.string(), over.string() + " lists 201 parts; the factory takes at most 200 per batch: split the BOM and "
                                      "request each half"},
      {comments.string(), comments.string() + " lists no part numbers (expected an MPN column, a JSON list, or one MPN "
                                              "per line)"},
      {comma.string(), "the BOM looks like JSON but does not parse: "},
      {bad.string(), "cannot read " + bad.string() + ": not valid UTF-8 at line 3"},
      {big.string(),
       "cannot read " + big.string() + ": " + big.string() + " is 17.0 MB; BOM files cap at 16 MiB; nothing was sent"},
      {missing, "cannot read " + missing + ": No such file or directory"},
      {headless.string(), "the BOM's first line names no part-number column: a table of more than one column needs a "
                          "header cell such as MPN, Part Number or Mfr. Part #"},
      {preamble.string(), "the BOM's first line names no part-number column"},
  };
  // Every request would be answered with 200, so one sent by mistake would be received and counted
  // below.
  wiki.fallback(Reply::json(200, "{}"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    for (bool json : {false, true}) {
      auto r = part({"request", "--bom", c.path}, json);
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.out, "");
      if (json) {
        Json env = parse_json(r.err);
        EXPECT_EQ(env["status"], "error") << r;
        // rfind with position 0 can match at the start alone, which makes this a prefix test.
        EXPECT_EQ(env["data"]["error"].get<std::string>().rfind(c.message, 0), 0u) << r;
      } else {
        // The opening quote in the searched text ties the message to the start of the error value.
        EXPECT_NE(r.err.find("\"error\": \"" + c.message), std::string::npos) << r;
      }
    }
  }
  EXPECT_EQ(wiki.request_count(), 0u);
  // Reading a BOM must not rewrite it, even when it is refused.
  EXPECT_EQ(read_file(comma), "[\"A\", \"B\",]");
}

TEST_F(PartE2e, BomBatchLinesAndTheDatasheetWarning) {
  wiki.route("POST", "/api/part-request/batch", Reply::json(200, R"({"batch":{"id":"b_9","url":"/batches/b_9"},
    "items":[{"mpn_input":"lm358","mpn":"LM358","state":"queued_day","status_url":"/r/1"},
             {"mpn":"XYZ","state":"unknown","status_url":"/r/2"},
             {"mpn":"NE555","state":"unknown","code":"BAD_DATASHEET_LINK","message":"private link"}],
    "notify":"email"})"));
  const auto file = home.write("bom.csv", "MPN,Datasheet\nlm358,\nXYZ,\nNE555,http://10.0.0.1/d.pdf\n");
  // Three rows cover three outcomes. The first is printed as the file spelled it, lm358, not as
  // the wiki's LM358. NE555 also has state unknown, but its code marks a refused link, so it is
  // left out of the unrecognized count, which is 1 and not 2.
  auto r = part({"request", "--bom", file.string()});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, lines({"batch b_9: 3 part(s) sent", "  lm358                    queued (day wave)   " + link("/r/1"),
                          "  XYZ                      unknown",
                          "  NE555                    link refused       private link",
                          "  1 part number(s) the factory does not recognize: check them with `zorv-wiki part "
                          "candidates <partial>`",
                          "  " + link("/batches/b_9"), "  emails you when it ends",
                          "follow it: zorv-wiki part watch --batch b_9   (or once: zorv-wiki part status --batch b_9)"}));
  // A refused datasheet link is a warning: the rest of the batch was accepted, and the status
  // stays 0.
  EXPECT_EQ(r.err,
            "warning [BAD_DATASHEET_LINK]: 1 row(s) not requested because their datasheet link was refused: NE555\n"
            "  -> give a public http(s) link to the datasheet (no email address, login, IP address or internal host), "
            "or leave the Datasheet cell empty, and request those parts again\n"
            "  $ zorv-wiki part request NE555 --datasheet <public link>\n");

  r = part({"request", "--bom", file.string()}, true);
  ASSERT_EQ(r.status, 0) << r;
  Json env = parse_json(r.out);
  EXPECT_EQ(env["data"]["batch"]["id"], "b_9");
  // The affected part numbers are also given as a list, so a script need not take them out of the
  // message.
  EXPECT_EQ(json::compact(env["hints"][0]["data"]), R"({"mpns":["NE555"]})");
  EXPECT_EQ(r.err, "");

  // A thread follows it: the notify line already names the command; an id under batch_id.
  wiki.route("POST", "/api/part-request/batch", Reply::json(200, R"({"batch_id":"b 10","notify":"thread"})"));
  r = part({"request", "--bom", file.string()});
  ASSERT_EQ(r.status, 0) << r;
  // The reply lists no items, so the 3 comes from the rows sent. The id is quoted in the command
  // because of its space, and the closing "follow it" line is left out.
  EXPECT_EQ(r.out, lines({"batch b 10: 3 part(s) sent",
                          "  no email: this thread follows it; past that, build it yourself. Follow it: zorv-wiki part "
                          "watch --batch 'b 10'"}));
}

// ---- status, candidates, batches

TEST_F(PartE2e, StatusRoutes) {
  // Tells the routes apart by path. "batch/" is no prefix of "batches/", so those two checks can
  // stand in either order, but the single-request reply must stay last because it takes every
  // other path.
  wiki.fallback([](const Request& req) {
    if (req.path == "/api/me/part-requests") return Reply::json(200, R"({"requests":[]})");
    if (req.path.starts_with("/api/part-request/batches/"))
      return Reply::json(200, R"({"batch_id":"b_1","state":"closed"})");
    if (req.path.starts_with("/api/part-request/batch/"))
      return Reply::json(200, R"({"items":[{"mpn":"A","state":"built","page_url":"/a"}]})");
    return Reply::json(200, R"({"request":{"id":"pr_1","mpn":"A","state":"built","page_url":"/a"}})");
  });
  struct Case {
    std::vector<std::string> words;
    // The target is the raw path as sent. An id starting with b_ is trimmed and goes to batches/.
    // Another batch id goes to batch/ with its spaces encoded, so "1234 " becomes 1234%20, and a
    // request id keeps its spaces too.
    std::string target;
    std::string out;
  } cases[] = {
      {{"status", " pr 1 "}, "/api/part-request/%20pr%201%20", lines({"pr_1         A: built  " + link("/a")})},
      {{"status", "--batch", " b_1 "}, "/api/part-request/batches/b_1", lines({"batch b_1  closed"})},
      {{"status", "--batch", "1234 "}, "/api/part-request/batch/1234%20",
       lines({"batch 1234 ", "  A                        built               " + link("/a")})},
      {{"status"}, "/api/me/part-requests", lines({"no part requests yet (ask for one: zorv-wiki part request <mpn>)"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    wiki.clear_requests();
    auto r = part(c.words);
    ASSERT_EQ(r.status, 0) << r;
    // One request per command: status without --wait asks once and does not poll.
    ASSERT_EQ(wiki.request_count(), 1u);
    EXPECT_EQ(wiki.requests()[0].method, "GET");
    EXPECT_EQ(wiki.requests()[0].target, c.target);
    EXPECT_EQ(r.out, c.out);
  }

  // The list may arrive as a bare array or under items, besides the requests key used in the
  // fallback above; both forms must print the same line.
  for (std::string reply : {std::string(R"([{"id":"pr_1","mpn":"A","state":"queued","position":2,"status_url":"/s/1"}])"),
                            std::string(R"({"items":[{"id":"pr_1","mpn":"A","state":"queued","position":2,"status_url":"/s/1"}]})")}) {
    wiki.route("GET", "/api/me/part-requests", Reply::json(200, reply));
    auto r = part({"status"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, lines({"pr_1         A: queued, position 2  " + link("/s/1")}));
  }

  // From here the same address refuses the call, and the refusal must reach standard error with
  // its HTTP status.
  wiki.route("GET", "/api/me/part-requests", Reply::json(401, R"({"code":"AUTH_REQUIRED"})"));
  auto r = part({"status"}, true);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(parse_json(r.err)["data"]["http_status"], 401);
}

TEST_F(PartE2e, FollowingRefusalsSendNothing) {
  wiki.fallback(Reply::json(200, "{}"));
  // These ids are refused from their form alone, before any request. In the last case a valid
  // request id stands beside the factory's number, and the batch option is still what gets
  // reported.
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"status", "--wait"}, "--wait needs a request id, or --batch <b_...>"},
      {{"status", "--wait", "--batch", "1234"},
       "--wait follows a wiki batch (b_...); 1234 is the factory's batch number: use the b_ id from `part request "
       "--bom` or `part batch list`"},
      {{"watch", "--batch", "1234"}, "--batch takes a wiki batch id (b_...); 1234 is the factory's batch number"},
      {{"watch", "pr_1", "--batch", "1234"}, "--batch takes a wiki batch id (b_...); 1234 is the factory's batch number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // JSON mode gives the message as one field, so it can be compared whole.
    auto r = part(c.words, true);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(parse_json(r.err)["data"]["error"], c.message) << r;
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(PartE2e, CandidatesAndBatches) {
  wiki.route("GET", "/api/part-request/candidates",
             Reply::json(200, R"({"q":"LMR","candidates":[{"mpn":"LMR1","manufacturer":"TI","package":"QFN"}]})"));
  // The outer spaces are trimmed and the inner one is encoded. With one candidate, the closing
  // line names it in a command ready to run.
  auto r = part({"candidates", " LMR 1 "});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(wiki.requests().back().query(), "q=LMR%201");
  EXPECT_EQ(r.out, lines({"LMR1                     TI                   QFN", "request it: zorv-wiki part request LMR1"}));

  wiki.route("POST", "/api/part-request/batches",
             Reply::json(200, R"({"batch_id":"b_5","ref":"Board X","url":"/batches/b_5","notify":"email"})"));
  // The reference is trimmed here, and the printed name comes from the wiki's reply.
  r = part({"batch", "open", "--ref", "  Board X ", "--deadline", "45"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(only_body("POST", "/api/part-request/batches"), R"({"deadline_minutes":45,"ref":"Board X"})");
  EXPECT_EQ(r.out, lines({"opened batch b_5 (Board X)", "  add parts: zorv-wiki part request <MPN> --batch b_5",
                          "  then:      zorv-wiki part batch close b_5   (it closes itself after ten minutes with no new "
                          "request)",
                          "  " + link("/batches/b_5"), "  emails you when it ends"}));
  EXPECT_EQ(r.err,
            "hint [PART_BATCH_OPEN]: parts requested with --batch b_5 send nothing of their own: one summary when every "
            "part has finished\n  $ zorv-wiki part request <MPN> --batch b_5\n");

  wiki.clear_requests();
  r = part({"batch", "open", "--ref", "   ", "--email"});
  ASSERT_EQ(r.status, 0) << r;
  // A blank reference is left out of the body and not sent as an empty string.
  EXPECT_EQ(only_body("POST", "/api/part-request/batches"), R"({"notify":"email"})");

  wiki.route("POST", "/api/part-request/batches/b_1/close",
             Reply::json(200, R"({"batch_id":"b_1","state":"closed","counts":{"total":1,"built":1},"finished":true})"));
  r = part({"batch", "close", " b_1 "});
  ASSERT_EQ(r.status, 0) << r;
  // Closing sends an empty JSON object, not an empty body, and the id in the path is trimmed.
  EXPECT_EQ(only_body("POST", "/api/part-request/batches/b_1/close"), "{}");
  EXPECT_EQ(r.out, lines({"batch b_1  closed", "  1 part: 1 built; finished, summary on its way"}));

  wiki.route("GET", "/api/part-request/batches",
             Reply::json(200, R"({"batches":[{"batch_id":"b_1","state":"closed","created_at":"2026-01-01"}]})"));
  // Both list calls below are read by position, requests()[0] and then requests()[1], so the
  // earlier requests must go first and nothing may be cleared between them.
  wiki.clear_requests();
  r = part({"batch", "list"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(wiki.requests()[0].target, "/api/part-request/batches");
  EXPECT_EQ(r.out, lines({"b_1                  closed  2026-01-01"}));
  wiki.route("GET", "/api/part-request/batches", Reply::json(200, R"({"batches":[]})"));
  r = part({"batch", "list", "--limit", "500"});
  ASSERT_EQ(r.status, 0) << r;
  // Without --limit the address has no query at all; a given limit is passed on as typed.
  EXPECT_EQ(wiki.requests()[1].target, "/api/part-request/batches?limit=500");
  EXPECT_EQ(r.out, lines({"no part request batches yet (zorv-wiki part request --bom <file> --ref <name>, or zorv-wiki "
                          "part batch open --ref <name>)"}));
}

TEST_F(PartE2e, ABaseAddressEndingInSlashesGivesLinksWithOneSlash) {
  wiki.route("GET", "/api/part-request/pr_1",
             Reply::json(200, R"({"request":{"id":"pr_1","mpn":"A","state":"built","page_url":"/ti/a"}})"));
  // The two added slashes must vanish in both places where the address is used: in the request,
  // which has to match the route above, and in the printed link.
  auto r = cli().env("ZORV_WIKI_REGISTRY", wiki.base_url() + "//").run({"part", "status", "pr_1"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, lines({"pr_1         A: built  " + link("/ti/a")}));
}

// ---- the sweep notice, JSON mode

TEST_F(PartE2e, ThreeSingleRequestsGiveTheSweepNotice) {
  // Each reply names X, while the log checks below look for LM358 and LM7805: what is logged is
  // the part asked for, not the one in the reply.
  wiki.route("POST", "/api/part-request", Reply::json(200, R"({"request":{"mpn":"X","state":"queued"}})"));
  // The first run is in text mode and the next two in JSON mode, so the count must not depend on
  // the mode.
  ASSERT_EQ(part({"request", "LM358"}).status, 0);
  auto second = part({"request", "NE555"}, true);
  ASSERT_EQ(second.status, 0) << second;
  // Two requests are below the threshold, and the hints key is then absent altogether, not an
  // empty list.
  EXPECT_FALSE(parse_json(second.out).contains("hints")) << second;
  auto third = part({"request", "LM7805"}, true);
  ASSERT_EQ(third.status, 0) << third;
  Json env = parse_json(third.out);
  ASSERT_EQ(env["hints"].size(), 1u) << third;
  EXPECT_EQ(env["hints"][0]["code"], "PART_REQUEST_SWEEP");
  EXPECT_EQ(env["hints"][0]["level"], "warn");
  // Three requests within 600 seconds, which is ten minutes, set off the notice.
  EXPECT_EQ(json::compact(env["hints"][0]["data"]), R"({"requests":3,"window_secs":600})");
  // The notice sits beside the reply and must not change it.
  EXPECT_EQ(json::compact(env["data"]), R"({"request":{"mpn":"X","state":"queued"}})");

  const auto log_path = home.app_data_dir() / "part-request-log";
  const std::string log = read_file(log_path).value_or("");
  // The request that sets off the notice is logged as well, so there are three lines and not two.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
  EXPECT_NE(log.find(" LM358\n"), std::string::npos);
  EXPECT_NE(log.find(" LM7805\n"), std::string::npos);
  // The struct keyword is needed because a function named stat hides the type's plain name.
  struct stat st {};
  ASSERT_EQ(::stat(log_path.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PartE2e, JsonModePrintsOneEnvelopeWithTheReply) {
  wiki.route("GET", "/api/part-request/batches/b_1", Reply::json(200, R"({"batch_id":"b_1","state":"open"})"));
  // Success puts the whole envelope on standard output and leaves standard error empty; the failed
  // status call below does the reverse, so a script can read one stream according to the exit
  // status.
  auto r = part({"status", "--batch", "b_1"}, true);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  Json env = parse_json(r.out);
  EXPECT_EQ(env["status"], "ok");
  EXPECT_EQ(json::compact(env["data"]), R"({"batch_id":"b_1","state":"open"})");

  wiki.route("GET", "/api/part-request/batches/b_2", Reply::json(404, R"({"code":"NOT_FOUND"})"));
  r = part({"status", "--batch", "b_2"}, true);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(parse_json(r.err)["status"], "error");
}

}  // namespace
}  // namespace zw::test
