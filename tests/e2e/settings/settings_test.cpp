// `settings` as the real binary against the fake wiki: the requests of show, get and set, what
// they print, and the refusals that send nothing.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/package/time_stamp.h"
#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

namespace fs = std::filesystem;

// Checks how an organisation's shared settings are listed, read and changed as JSON files on its
// org-settings page. A set normally reads the current file, applies the edits, stamps the document
// and posts it. A show lists the files and reads them one by one, and a get reads one file and
// asks for the list only when that fails. The fixture answers 404 to whatever a test does not
// route, so a missing route plays the part of a missing file or page.
constexpr const char* kFile = "/api/pages/acme/org-settings/files/integrations/autodesk-aps.json";
// The same path lists files with GET and commits with POST, so tests must tell the two apart by
// method.
constexpr const char* kCommit = "/api/pages/acme/org-settings/files";

// The text of a fatal error as printed: {"error": "..."}.
std::string error_text(const CliResult& r) {
  const Json j = parse_json(r.err);
  // Falls back to the raw stderr unless it holds an object with a string under error, so a failed
  // check still shows what was printed.
  return j.is_object() && j.contains("error") && j["error"].is_string() ? j["error"].get<std::string>() : r.err;
}

// Returns keys in the object's own order, which lets tests check where a key stands in a document
// and not only that it is there.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

std::string today() { return pkg_detail::format_utc_date(std::chrono::system_clock::now()); }

class Settings : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;
  // Must stay below home: members are initialised in the order they are declared, and this one
  // uses home.
  fs::path work = home.path() / "work";

  void SetUp() override {
    fs::create_directories(work);
    wiki.fallback(Reply::json(404, R"({"error":"not found"})"));
  }
  // Takes the words by value because it puts `settings` in front of them. Runs are signed in and
  // start in work, so file names such as array.json are found there.
  CliResult settings(std::vector<std::string> words, bool json = true) const {
    words.insert(words.begin(), "settings");
    CliRun run(home);
    run.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e").cwd(work);
    if (json) run.env("ZORV_WIKI_JSON", "1");
    return run.run(words);
  }
  std::vector<std::string> sent() const { return request_lines(wiki); }
  std::vector<Request> commits() const { return wiki.requests_to("POST", kCommit); }
  // The document is JSON text inside the JSON body, hence the two parses. at() throws when there
  // was no such commit, which fails the test instead of reading past the end.
  Json committed(std::size_t i = 0) const {
    const Json body = parse_json(commits().at(i).body);
    return parse_json(body["files"][0]["content"].get<std::string>());
  }
  fs::path write(const std::string& name, std::string_view bytes) const {
    // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
    // before the command runs. Binary mode keeps them unchanged.
    std::ofstream(work / name, std::ios::binary) << bytes;
    return work / name;
  }
};

// ---- set

TEST_F(Settings, AFirstWriteCommitsTheStampedDocument) {
  // The GET is left without a route, so the read gives 404 and the command starts a new document.
  wiki.route("POST", kCommit, Reply::json(200, R"({"commit":"c9"})"));
  CliResult r = settings({"set", "acme", "autodesk-aps.json", "clientId=abc", "kind=public-pkce-client-id"});
  ASSERT_EQ(r.status, 0) << r;
  // The read comes before the commit, and the .json typed by the user is not doubled in the path.
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/pages/acme/org-settings/files/integrations/autodesk-aps.json",
                                              "POST /api/pages/acme/org-settings/files"}));
  const Json body = parse_json(commits()[0].body);
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"files", "message"}));
  EXPECT_EQ(body["message"], "settings: autodesk-aps");
  EXPECT_EQ(body["files"][0]["path"], "integrations/autodesk-aps.json");
  const std::string content = body["files"][0]["content"];
  // Reprinting the parsed content must give the same text, which pins the layout and the final
  // line break.
  EXPECT_EQ(content, json::pretty(parse_json(content)) + "\n");
  const Json doc = committed();
  // In a new document the fixed fields come first, then the edits in the order given, and the date
  // last.
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"schema", "integration", "owner", "secret", "clientId", "kind",
                                                    "updated"}));
  EXPECT_EQ(doc["schema"], "zorv.org-integration/1");
  EXPECT_EQ(doc["secret"], false);
  EXPECT_EQ(doc["updated"], today());
  const Json env = parse_json(r.out);
  EXPECT_EQ(keys_of(env["data"]), (std::vector<std::string>{"owner", "integration", "file", "commit", "document"}));
  EXPECT_EQ(env["data"]["commit"], "c9");
  EXPECT_EQ(env["data"]["document"], doc);
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"SETTINGS_WRITTEN"});
  EXPECT_EQ(env["hints"][0]["cmd"], "zorv-wiki settings get acme autodesk-aps");
}

TEST_F(Settings, ARewriteKeepsKeyOrderAndReplacesTheOwner) {
  // The stored document has its keys in an unusual order and lacks schema, integration and secret.
  // Existing keys must keep their places, and the three missing ones go to the end.
  wiki.route("GET", kFile,
             Reply::json(200, R"({"updated":"2020-01-01","owner":"someone","clientId":"old","x":{"y":1}})"));
  wiki.route("POST", kCommit, Reply::json(200, "{}"));
  // An empty -m is a message in its own right and must not be replaced by the default one.
  CliResult r = settings({"set", "acme", "autodesk-aps", "clientId = abc", "-m", ""});
  ASSERT_EQ(r.status, 0) << r;
  const Json doc = committed();
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"updated", "owner", "clientId", "x", "schema", "integration",
                                                    "secret"}));
  EXPECT_EQ(doc["owner"], "acme");
  EXPECT_EQ(doc["updated"], today());
  EXPECT_EQ(doc["clientId"], " abc");  // the path is trimmed, the value is not
  EXPECT_EQ(parse_json(commits()[0].body)["message"], "");
  // The commit reply names no commit, which is reported as null and not as a failure.
  EXPECT_EQ(parse_json(r.out)["data"]["commit"], nullptr);
}

TEST_F(Settings, AFailedReadOrCommitIsReportedAndNothingIsReplaced) {
  // A 500 does not say that the file is absent. Going on as if it were would replace a document
  // that may exist.
  wiki.route("GET", kFile, Reply::json(500, R"({"error":"boom"})"));
  CliResult r = settings({"set", "acme", "autodesk-aps", "clientId=abc"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(parse_json(r.err)["data"]["http_status"], 500);
  EXPECT_TRUE(commits().empty());

  // Here the read says the file is absent, which is allowed, and the 404 on the commit is what
  // shows that the page is missing.
  wiki.route("GET", kFile, Reply::json(404, "{}"));
  wiki.route("POST", kCommit, Reply::json(404, "{}"));
  CliResult gone = settings({"set", "acme", "autodesk-aps", "clientId=abc"});
  EXPECT_EQ(gone.status, 1) << gone;
  const Json env = parse_json(gone.err);
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"SETTINGS_NOT_FOUND"});
  EXPECT_EQ(env["data"], (Json{{"owner", "acme"}, {"integration", "autodesk-aps"}}));
  EXPECT_NE(env["hints"][0]["cmd"].get<std::string>().find("zorv-wiki page create org-settings --org acme"),
            std::string::npos);
}

TEST_F(Settings, SecretsAreRefusedBeforeAnyCommit) {
  struct Case {
    const char* edit;
    const char* message;
  };
  // The first case is refused for its key name, the second for the value true under `secret`.
  const Case cases[] = {
      {"client_secret=zzz",
       "refusing to write a secret to a shared settings page: key `client_secret` names a credential. Real secrets "
       "belong in page secrets (write-only); this page is for public identifiers"},
      {"secret=true",
       "`secret` must be false: this page holds shared NON-secret identifiers; a real secret belongs in page secrets "
       "(zorv-wiki secret set), which are write-only"},
  };
  for (const Case& c : cases) {
    CliResult r = settings({"set", "acme", "x", c.edit});
    EXPECT_EQ(r.status, 1) << r;
    const Json env = parse_json(r.err);
    EXPECT_EQ(hint_codes(env), std::vector<std::string>{"SETTINGS_SECRET_REFUSED"});
    EXPECT_EQ(env["hints"][0]["message"], c.message);
    EXPECT_EQ(env["hints"][0]["cmd"], "zorv-wiki secret set acme/org-settings <NAME> <value>");
    EXPECT_EQ(env["data"], (Json{{"owner", "acme"}, {"integration", "x"}, {"file", "integrations/x.json"}}));
  }
  // The current file may be read before the refusal, so only commits are counted here.
  EXPECT_TRUE(commits().empty());
}

TEST_F(Settings, LocalRefusalsSendNothing) {
  write("array.json", "[1]");
  write("bad.json", "{");
  // The byte \xe9 opens a longer UTF-8 sequence, but a quote follows it, so the file is not valid
  // UTF-8.
  write("latin.json", "{\"a\":\"\xe9\"}");
  fs::create_directories(work / "folder");
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // Covers missing edits, unusable files, a bad integration name and dot segments. Each row must
  // fail with status 1 before anything is sent, as the count after the loop shows.
  const std::vector<Case> cases = {
      {{"set", "acme", "x"},
       "nothing to set: give <dot.path>=<value> edits (e.g. clientId=... kind=public-pkce-client-id) or --file <json>"},
      {{"set", "acme", "x", "--file", "array.json"}, "the settings document must be a JSON object"},
      {{"set", "acme", "x", "--file", "bad.json"}, "parsing bad.json as JSON"},
      {{"set", "acme", "x", "--file", "folder"}, "reading folder: a folder, not a file"},
      {{"set", "acme", "x", "--file", "latin.json"}, "reading latin.json: not valid UTF-8"},
      {{"set", "acme", "a b", "a=1"}, "integration name must be a kebab-case identifier, e.g. autodesk-aps (got \"a b\")"},
      {{"set", "..", "x", "a=1"}, "refused: '..' cannot stand as a path segment. Nothing was sent."},
      {{"get", ".", "x"}, "refused: '.' cannot stand as a path segment. Nothing was sent."},
  };
  for (const Case& c : cases) {
    CliResult r = settings(c.words, false);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_NE(error_text(r).find(c.message), std::string::npos) << r;
  }
  EXPECT_EQ(wiki.request_count(), 0u);

  // An edit is judged after the current file is read; nothing is committed.
  CliResult edit = settings({"set", "acme", "x", "a=1", "a\tb"}, false);
  EXPECT_EQ(edit.status, 1) << edit;
  // The first edit, a=1, is valid, yet one bad edit stops the whole command. The tab is shown
  // escaped in the message.
  EXPECT_EQ(error_text(edit), "edit \"a\\tb\" is not <dot.path>=<value>") << edit;
  EXPECT_EQ(sent(), std::vector<std::string>{"GET /api/pages/acme/org-settings/files/integrations/x.json"});
}

// A document given with --file replaces the stored one, so there is nothing to read first. Edits
// are applied on top of it.
TEST_F(Settings, AFileWithEditsNeverReadsThePage) {
  write("doc.json", R"({"integration":"other","clientId":"a"})");
  wiki.route("POST", kCommit, Reply::json(200, "{}"));
  CliResult r = settings({"set", "acme", "autodesk-aps", "--file", "doc.json", "kind=k"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(sent(), std::vector<std::string>{"POST /api/pages/acme/org-settings/files"});
  const Json doc = committed();
  // The file's own keys come first, then the edit, then the fields the command adds.
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"integration", "clientId", "kind", "schema", "secret", "owner",
                                                    "updated"}));
  // The integration written in the file is kept, while the path below follows the name on the
  // command line.
  EXPECT_EQ(doc["integration"], "other");
  EXPECT_EQ(parse_json(commits()[0].body)["files"][0]["path"], "integrations/autodesk-aps.json");
}

// ---- show

TEST_F(Settings, ShowSummarizesEachReadableIntegrationFile) {
  // Six paths are listed and four are read: README.md and ../x.json are skipped. The read of
  // gone.json gets the 404 fallback, which leaves three rows.
  wiki.route("GET", "/api/pages/acme/org-settings/files", Reply::json(200, R"({"files":[
      {"path":"integrations/autodesk-aps.json"},{"path":"README.md"},{"path":"other/x.json"},
      {"path":"integrations/my file.json"},{"path":"../x.json"},{"path":"integrations/gone.json"}]})"));
  wiki.route("GET", kFile,
             Reply::json(200, R"({"integration":"autodesk-aps","kind":"public-pkce-client-id","secret":false,
                                  "updated":"2026-01-01","schema":"zorv.org-integration/1"})"));
  // A file that does not parse still gets a row, with nulls in JSON and ? or - in the table.
  wiki.route("GET", "/api/pages/acme/org-settings/files/other/x.json", Reply::text(200, "not json"));
  // The route is written with a plain space, although the request below carries it as %20.
  wiki.route("GET", "/api/pages/acme/org-settings/files/integrations/my file.json",
             Reply::json(200, R"({"integration":"a-much-longer-integration-name","secret":"false"})"));
  // Names the owner for the show below, which is given none on its command line.
  write("page.json", R"({"owner":"acme"})");
  CliResult r = settings({"show"}, false);
  ASSERT_EQ(r.status, 0) << r;
  // The text "false" keeps its quotes so that it differs from a real false. A name wider than its
  // column pushes the rest of the row along and is not cut.
  EXPECT_EQ(r.out,
            "acme/org-settings: 3 integration(s)\n"
            "  autodesk-aps           public-pkce-client-id      secret=false  updated 2026-01-01\n"
            "  ?                      -                          secret=null   updated -\n"
            "  a-much-longer-integration-name -                          secret=\"false\" updated -\n");
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET /api/pages/acme/org-settings/files?path=integrations",
                        "GET /api/pages/acme/org-settings/files/integrations/autodesk-aps.json",
                        "GET /api/pages/acme/org-settings/files/other/x.json",
                        "GET /api/pages/acme/org-settings/files/integrations/my%20file.json",
                        "GET /api/pages/acme/org-settings/files/integrations/gone.json"}));
  CliResult json = settings({"show", "acme"});
  const Json data = parse_json(json.out)["data"];
  EXPECT_EQ(keys_of(data), (std::vector<std::string>{"owner", "page", "integrations"}));
  EXPECT_EQ(data["integrations"][1], parse_json(R"({"file":"other/x.json","integration":null,"kind":null,"secret":null,
                                                 "updated":null,"schema":null})"));
}

TEST_F(Settings, ShowOfAnEmptyOrMissingPage) {
  // A files value that is not a list counts as no files, so the command succeeds with a hint on
  // how to add one.
  wiki.route("GET", "/api/pages/acme/org-settings/files", Reply::json(200, R"({"files":"nope"})"));
  CliResult empty = settings({"show", "acme"});
  ASSERT_EQ(empty.status, 0) << empty;
  const Json env = parse_json(empty.out);
  EXPECT_EQ(env["data"]["integrations"], Json::array());
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"SETTINGS_EMPTY"});
  EXPECT_EQ(env["hints"][0]["cmd"], "zorv-wiki settings set acme <integration> clientId=<public id> kind=<kind>");

  // A 404 for the list means the page itself is missing, which is an error and not an empty
  // result.
  wiki.route("GET", "/api/pages/acme/org-settings/files", Reply::json(404, "{}"));
  CliResult missing = settings({"show", "acme"});
  EXPECT_EQ(missing.status, 1) << missing;
  const Json err = parse_json(missing.err);
  EXPECT_EQ(hint_codes(err), std::vector<std::string>{"SETTINGS_NOT_FOUND"});
  EXPECT_EQ(err["data"], (Json{{"owner", "acme"}, {"page", "acme/org-settings"}}));
}

// ---- get

TEST_F(Settings, GetPrintsTheDocumentOnce) {
  wiki.route("GET", kFile, Reply::json(200, R"({"clientId":"abc"})"));
  CliResult r = settings({"get", "acme", "autodesk-aps"}, false);
  ASSERT_EQ(r.status, 0) << r;
  // Plain output is the document alone, indented by two. Comparing the whole of stdout shows that
  // it is printed once.
  EXPECT_EQ(r.out, "{\n  \"clientId\": \"abc\"\n}\n");
}

TEST_F(Settings, GetTellsAMissingPageFromAMissingFile) {
  // Nothing is routed, so both the file and the list give 404, which is reported as a missing
  // page.
  CliResult page = settings({"get", "acme", "autodesk-aps"});
  EXPECT_EQ(page.status, 1) << page;
  EXPECT_EQ(hint_codes(parse_json(page.err)), std::vector<std::string>{"SETTINGS_NOT_FOUND"});
  EXPECT_EQ(parse_json(page.err)["data"], (Json{{"owner", "acme"}, {"integration", "autodesk-aps"}}));

  wiki.clear_requests();
  // The list now answers, though it is empty. The page therefore exists and only the integration's
  // file is missing.
  wiki.route("GET", "/api/pages/acme/org-settings/files", Reply::json(200, R"({"files":[]})"));
  // The path uses the name without its outer blanks and .json ending, with capitals and underscore
  // kept. The data and the suggested command repeat it as typed, hence the double spaces there.
  CliResult file = settings({"get", "acme", " Autodesk_APS.json "});
  EXPECT_EQ(file.status, 1) << file;
  const Json env = parse_json(file.err);
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"SETTINGS_INTEGRATION_MISSING"});
  EXPECT_EQ(env["data"], (Json{{"owner", "acme"}, {"integration", " Autodesk_APS.json "},
                               {"file", "integrations/Autodesk_APS.json"}}));
  EXPECT_EQ(env["hints"][0]["message"],
            "acme/org-settings has no integrations/Autodesk_APS.json; the org has not set this integration up");
  EXPECT_EQ(env["hints"][0]["cmd"], "zorv-wiki settings set acme  Autodesk_APS.json  clientId=<public id> kind=<kind>");
  // The list is asked for only after the file was not found.
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/pages/acme/org-settings/files/integrations/Autodesk_APS.json",
                                              "GET /api/pages/acme/org-settings/files"}));
}

}  // namespace
}  // namespace zw::test
