// `scaffolds list` and `scaffolds get` end to end against the fake wiki.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/integrity.h"
#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::CliRun;
using test::FakeWiki;
using test::Reply;
using test::TempHome;
using test::parse_json;
using test::hint_codes;

// sha256_hex puts kIntegrityPrefix in front of the digest. The scaffold list carries bare digests,
// so the prefix is cut off here before a value is placed in an entry or compared with one.
std::string sha_of(std::string_view bytes) { return sha256_hex(bytes).value().substr(kIntegrityPrefix.size()); }

// Each test gets its own home and wiki. Recorded requests add up over the runs of one test, so
// checks look at the latest list request or clear the record first.
struct ScaffoldsE2E : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  // JSON output is switched on through the environment, not with --json, so the argument lists in
  // the tests stay the same in both modes.
  CliResult run(const std::vector<std::string>& args, bool json = false) {
    CliRun r(home);
    r.wiki(wiki);
    if (json) r.env("ZORV_WIKI_JSON", "1");
    return r.run(args);
  }
  std::string list_target() const {
    auto reqs = wiki.requests_to("GET", "/api/scaffolds");
    return reqs.empty() ? "<none>" : reqs.back().target;
  }
};

TEST_F(ScaffoldsE2E, ListSendsItsFiltersAndPrintsTheTable) {
  // The second entry tests the gaps: absent measurements print as "-", and "supported" counts only
  // as the boolean true, so the string "yes" prints as no. Its "×" is two bytes in UTF-8 but one
  // column, and the table pads by characters: 6 plus 7 spaces equals the 11 of acme/lrgmed plus 2.
  wiki.route("GET", "/api/scaffolds", Reply::json(200, R"({"scaffolds":[
      {"ref":"acme/lrgmed","line":"LrgMed","supported":true,"spanMm":{"x":100,"y":80},"outlineMm":{"x":110,"y":90},
       "contacts":{"count":24,"grid":{"pitchMm":2.54}}},
      {"ref":"acme/×","line":"MedMed","supported":"yes"}],"total":2})"));
  CliResult r = run({"scaffolds", "list", "--line", "  LrgMed "});
  ASSERT_EQ(r.status, 0) << r;
  // Spaces around --line are trimmed, and supported=1 is sent unless --all is given.
  EXPECT_EQ(list_target(), "/api/scaffolds?supported=1&line=LrgMed");
  EXPECT_EQ(r.out,
            "REF          LINE    SPAN (mm)  OUTLINE (mm)  CONTACTS      SUPPORTED\n"
            "acme/lrgmed  LrgMed  100 x 80   110 x 90      24 @ 2.54 mm  yes (launch)\n"
            "acme/×       MedMed  -          -             -             no\n");
  EXPECT_NE(r.err.find("hint [SCAFFOLD_LAUNCH]: Zorv supports acme/lrgmed at launch; start layouts on it\n"
                       "  $ zorv-wiki scaffolds get acme/lrgmed --out <dir>\n"),
            std::string::npos)
      << r;
  EXPECT_NE(r.err.find("SCAFFOLDS_SUPPORTED_ONLY"), std::string::npos) << r;

  CliResult spaced = run({"scaffolds", "list", "--line", "Lrg Med", "--all"}, true);
  ASSERT_EQ(spaced.status, 0) << spaced;
  // A space inside the value is kept and encoded, while --all drops the supported filter and, with
  // it, the SCAFFOLDS_SUPPORTED_ONLY hint.
  EXPECT_EQ(list_target(), "/api/scaffolds?line=Lrg%20Med");
  Json envelope = parse_json(spaced.out);
  EXPECT_EQ(envelope["data"]["total"], 2);
  EXPECT_EQ(hint_codes(envelope), std::vector<std::string>{"SCAFFOLD_LAUNCH"});
}

TEST_F(ScaffoldsE2E, ListOfTwoSupportedAndEmptyLists) {
  // Replies are handed out in order and the last one stays: the first run gets the two scaffolds,
  // and both later runs get {"other":1}, which has no "scaffolds" member and is read as an empty
  // list.
  wiki.route("GET", "/api/scaffolds", {Reply::json(200, R"({"scaffolds":[{"ref":"acme/lrgmed","supported":true},
                                                             {"ref":"acme/medmed","supported":true}]})"),
                                       Reply::json(200, R"({"other":1})")});
  CliResult two = run({"scaffolds", "list"}, true);
  Json hint = parse_json(two.out)["hints"][0];
  EXPECT_EQ(hint["message"], "Zorv supports these scaffolds today: acme/lrgmed, acme/medmed; start layouts on one of them");
  // With several supported scaffolds the message names them all, but the command can take only one
  // and uses the first.
  EXPECT_EQ(hint["cmd"], "zorv-wiki scaffolds get acme/lrgmed --out <dir>");
  CliResult none = run({"scaffolds", "list"});
  EXPECT_EQ(none.out, "no supported scaffolds\n");
  EXPECT_NE(none.err.find("SCAFFOLDS_SUPPORTED_ONLY"), std::string::npos);
  CliResult all = run({"scaffolds", "list", "--all"});
  EXPECT_EQ(all.out, "no scaffolds you can see\n");
  EXPECT_EQ(all.err.find("SCAFFOLDS_SUPPORTED_ONLY"), std::string::npos);
  EXPECT_EQ(list_target(), "/api/scaffolds");
}

TEST_F(ScaffoldsE2E, AWikiWithoutTheRouteSaysSoForBothSubcommands) {
  // Both subcommands begin by asking for the list, so one missing route stops either of them with
  // the same hint.
  wiki.route("GET", "/api/scaffolds", Reply::json(404, R"({"error":"not found","hint":"No such API endpoint: GET"})"));
  for (const std::vector<std::string>& line : {std::vector<std::string>{"scaffolds", "list"},
                                               std::vector<std::string>{"scaffolds", "get", "acme/x"}}) {
    CliResult r = run(line, true);
    EXPECT_EQ(r.status, 1) << r;
    Json envelope = parse_json(r.err);
    EXPECT_EQ(hint_codes(envelope), std::vector<std::string>{"SCAFFOLDS_UNAVAILABLE"}) << r;
    EXPECT_EQ(envelope["data"]["http_status"], 404);
  }
  // The same hint text with a "code" member beside it is an error from a route that exists, so it
  // is reported as an ordinary failure and not as a wiki lacking scaffolds.
  wiki.route("GET", "/api/scaffolds", Reply::json(404, R"({"code":"NOT_FOUND","hint":"No such API endpoint"})"));
  CliResult coded = run({"scaffolds", "list"}, true);
  EXPECT_EQ(coded.status, 1);
  EXPECT_EQ(parse_json(coded.err)["status"], "error");
  EXPECT_EQ(coded.err.find("SCAFFOLDS_UNAVAILABLE"), std::string::npos) << coded;
}

TEST_F(ScaffoldsE2E, GetChoosesTheEntry) {
  // The wiki returns the unsupported entry first although supported=1 was asked, so the default
  // must come from the client's own look at "supported": acme/lrgmed, the first one that is true.
  wiki.route("GET", "/api/scaffolds", Reply::json(200, R"({"scaffolds":[
      {"ref":"acme/small","supported":false},{"ref":"acme/lrgmed","supported":true},{"ref":"acme/medmed","supported":true}]})"));
  CliResult first = run({"scaffolds", "get"}, true);
  ASSERT_EQ(first.status, 0) << first;
  EXPECT_EQ(list_target(), "/api/scaffolds?supported=1");
  Json data = parse_json(first.out)["data"];
  EXPECT_EQ(data["scaffold"]["ref"], "acme/lrgmed");
  // Without --out nothing is downloaded: "out" is null, "saved" is empty, and a hint points to the
  // download instead.
  EXPECT_TRUE(data["out"].is_null());
  EXPECT_EQ(data["saved"], Json::array());
  EXPECT_EQ(hint_codes(parse_json(first.out)), (std::vector<std::string>{"SCAFFOLD_FRAME", "SCAFFOLD_DOWNLOAD"}));

  CliResult named = run({"scaffolds", "get", "acme/small"}, true);
  // A named scaffold is looked up in the full list, without supported=1; otherwise acme/small
  // could not be found and the user would not learn that it exists but is unsupported.
  EXPECT_EQ(list_target(), "/api/scaffolds");
  Json hints = parse_json(named.out)["hints"];
  ASSERT_EQ(hints.size(), 3u) << named;
  EXPECT_EQ(hints[1]["code"], "SCAFFOLD_NOT_SUPPORTED");
  EXPECT_EQ(hints[1]["message"],
            "acme/small is not a size Zorv supports today; the launch scaffold is acme/lrgmed, acme/medmed");
  EXPECT_EQ(hints[1]["cmd"], "zorv-wiki scaffolds get acme/lrgmed");

  // A name that is well formed but absent and one that is no reference at all end alike, and the
  // error repeats what the user typed.
  for (const char* missing : {"acme/nope", "/"}) {
    CliResult r = run({"scaffolds", "get", missing}, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(hint_codes(parse_json(r.err)), std::vector<std::string>{"SCAFFOLD_NOT_FOUND"}) << r;
    EXPECT_EQ(parse_json(r.err)["data"]["reference"], missing);
  }
  // Neither entry is marked supported, so there is no default to pick. The error says how many
  // were listed instead of falling back to the first.
  wiki.route("GET", "/api/scaffolds", Reply::json(200, R"({"scaffolds":[{"ref":"a/b"},{"ref":"a/c"}]})"));
  CliResult no_default = run({"scaffolds", "get"}, true);
  EXPECT_EQ(no_default.status, 1);
  EXPECT_EQ(parse_json(no_default.err)["data"], Json({{"scaffolds", 2}}));
}

// Adds downloadable files to the wiki. The digests are worked out from the strings below when
// serve() runs, so a test that wants a mismatch sets a file's route again after serve(). The
// output folder is not made in advance; the command has to create it.
struct ScaffoldDownload : ScaffoldsE2E {
  std::string web = "web-bytes", model = "model-bytes", footprint = "(footprint)";
  fs::path out() const { return home.path() / "dl"; }
  // Each "path" tests how a local name is chosen. "m/board.glb" keeps its last part, ".." is no
  // usable name and becomes scaffold.model, and "scaffold.json" is kept for the entry, so the
  // footprint becomes scaffold.footprint. The model's digest is in upper case to show that case
  // does not matter. An empty footprint_sha stands for an entry without a checksum.
  void serve(const std::string& footprint_sha) {
    Json entry = {{"ref", "acme/lrgmed"},
                  {"supported", true},
                  {"models",
                   {{"web", {{"url", "/files/w.glb"}, {"path", "m/board.glb"}, {"sha256", sha_of(web)}}},
                    {"model", {{"url", "/files/m.glb"}, {"path", ".."}, {"sha256", utf8_upper(sha_of(model))}}},
                    {"footprint", {{"url", "/files/f.kicad_mod"}, {"path", "scaffold.json"}, {"sha256", footprint_sha}}}}}};
    wiki.route("GET", "/api/scaffolds", Reply::json(200, Json({{"scaffolds", Json::array({entry})}}).dump()));
    wiki.route("GET", "/files/w.glb", Reply::bytes(200, web));
    wiki.route("GET", "/files/m.glb", Reply::bytes(200, model));
    wiki.route("GET", "/files/f.kicad_mod", Reply::bytes(200, footprint));
  }
  static std::string utf8_upper(std::string s) {
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char can hold.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
};

TEST_F(ScaffoldDownload, WritesCheckedFilesAndSkipsMatchingCopies) {
  serve("");
  const std::string dir = out().string();
  CliResult r = run({"scaffolds", "get", "--out", dir});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(test::read_file(out() / "board.glb"), web);
  EXPECT_EQ(test::read_file(out() / "scaffold.model"), model);
  EXPECT_EQ(test::read_file(out() / "scaffold.footprint"), footprint);
  auto entry_text = test::read_file(out() / "scaffold.json");
  ASSERT_TRUE(entry_text);
  // The entry is saved without a final newline; only the text output on stdout is laid out in
  // lines.
  EXPECT_FALSE(entry_text->ends_with("\n"));
  EXPECT_EQ(parse_json(*entry_text)["ref"], "acme/lrgmed");
  EXPECT_NE(r.out.find("\nsaved to " + dir + "\n  web        board.glb\n  model      scaffold.model\n"
                       "  footprint  scaffold.footprint\n  entry      scaffold.json (this entry)\n"),
            std::string::npos)
      << r;

  // Cleared so the counts at the end show what the second run fetched, with the files of the first
  // still in place.
  wiki.clear_requests();
  CliResult again = run({"scaffolds", "get", "--out", dir}, true);
  ASSERT_EQ(again.status, 0) << again;
  Json saved = parse_json(again.out)["data"]["saved"];
  EXPECT_EQ(saved[0]["cached"], true);
  EXPECT_FALSE(saved[0].contains("size"));
  EXPECT_EQ(saved[1]["cached"], true);  // an upper-case sha256 in the list matches
  EXPECT_EQ(saved[2]["cached"], false);  // no sha256: downloaded every run
  EXPECT_EQ(saved[2]["sha256"], "");
  // A copy on disk whose digest matches the list is not fetched again. The footprint has no digest
  // to compare with, so its one request below is expected on each run.
  EXPECT_EQ(wiki.requests_to("GET", "/files/w.glb").size(), 0u);
  EXPECT_EQ(wiki.requests_to("GET", "/files/f.kicad_mod").size(), 1u);
}

TEST_F(ScaffoldDownload, AMismatchKeepsEarlierFilesAndWritesNoEntry) {
  serve("");
  // Set after serve(), which would otherwise put the good bytes back. The entry still lists the
  // digest of the real model.
  wiki.route("GET", "/files/m.glb", Reply::bytes(200, "tampered"));
  CliResult r = run({"scaffolds", "get", "--out", out().string()}, true);
  EXPECT_EQ(r.status, 1) << r;
  Json envelope = parse_json(r.err);
  EXPECT_EQ(hint_codes(envelope), std::vector<std::string>{"SCAFFOLD_SHA_MISMATCH"});
  EXPECT_EQ(envelope["data"]["got"], sha_of("tampered"));
  // Files are taken in turn, web before model, and scaffold.json comes last. The file already
  // checked stays, the mismatched one is not left under its name, and a missing scaffold.json
  // marks the folder as unfinished.
  EXPECT_TRUE(fs::exists(out() / "board.glb"));
  EXPECT_FALSE(fs::exists(out() / "scaffold.model"));
  EXPECT_FALSE(fs::exists(out() / "scaffold.json"));
  // Looks at the whole folder, so a temporary file left by the stopped download would also fail
  // the test.
  for (const auto& e : fs::directory_iterator(out())) EXPECT_EQ(e.path().filename(), "board.glb");
}

TEST_F(ScaffoldDownload, ALinkAtADestinationIsReplacedNotWrittenThrough) {
  serve("");
  // The folder has to exist before the run because the link is placed inside it.
  fs::create_directories(out());
  const fs::path outside = home.path() / "outside.txt";
  test::write_file(outside, "keep me");
  fs::create_symlink(outside, out() / "board.glb");
  CliResult r = run({"scaffolds", "get", "--out", out().string()});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(test::read_file(outside), "keep me");
  // The link itself gives way to a regular file with the new bytes. Had the file been opened
  // through the link, "keep me" would have been overwritten outside the output folder.
  EXPECT_FALSE(fs::is_symlink(out() / "board.glb"));
  EXPECT_EQ(test::read_file(out() / "board.glb"), web);
}

TEST_F(ScaffoldDownload, OffOriginAddressesAndFailedDownloads) {
  // A second server has an address of its own, so its full URL lies outside the wiki's origin. The
  // zero request count shows that the address is refused before any connection, not after a reply.
  FakeWiki elsewhere;
  elsewhere.route("GET", "/x.glb", Reply::bytes(200, "x"));
  Json entry = {{"ref", "acme/lrgmed"}, {"supported", true},
                {"models", {{"web", {{"url", elsewhere.url("/x.glb")}, {"path", "x.glb"}}}}}};
  wiki.route("GET", "/api/scaffolds", Reply::json(200, Json({{"scaffolds", Json::array({entry})}}).dump()));
  CliResult r = run({"scaffolds", "get", "--out", out().string()});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(elsewhere.request_count(), 0u);

  entry["models"]["web"]["url"] = "/files/w.glb";
  wiki.route("GET", "/api/scaffolds", Reply::json(200, Json({{"scaffolds", Json::array({entry})}}).dump()));
  // Now the address is on the wiki, but the download fails. The empty body is still reported in
  // the {"raw": ...} form, so "response" is there even with nothing to show.
  wiki.route("GET", "/files/w.glb", Reply::empty(500));
  CliResult failed = run({"scaffolds", "get", "--out", out().string()}, true);
  EXPECT_EQ(failed.status, 1) << failed;
  EXPECT_EQ(parse_json(failed.err)["data"]["response"], Json({{"raw", ""}})) << failed;
}

// On a disk that folds case "same.bin" is the "Same.bin" saved before it: not written over it. A
// hard link made between the two (while the file between them is fetched) stands for such a disk.
TEST_F(ScaffoldDownload, ACaseFoldedNameThatIsAnEarlierFileIsNotWrittenOverIt) {
  const fs::path dir = out();
  // The order of work matters: model first, footprint second, symbol third. "Same.bin" and
  // "same.bin" differ as text, so the clash can be seen only by checking which file the second
  // name leads to.
  Json entry = {{"ref", "acme/lrgmed"},
                {"supported", true},
                {"models",
                 {{"model", {{"url", "/files/m.glb"}, {"path", "Same.bin"}, {"sha256", sha_of(model)}}},
                  {"footprint", {{"url", "/files/f.kicad_mod"}, {"path", "f.kicad_mod"}, {"sha256", sha_of(footprint)}}},
                  {"symbol", {{"url", "/files/s.bin"}, {"path", "same.bin"}, {"sha256", sha_of("symbol")}}}}}};
  wiki.route("GET", "/api/scaffolds", Reply::json(200, Json({{"scaffolds", Json::array({entry})}}).dump()));
  wiki.route("GET", "/files/m.glb", Reply::bytes(200, model));
  // This runs while the footprint is being requested, after the model was saved and before the
  // symbol's turn. Earlier there would be no Same.bin to link to; later the symbol would already
  // be written.
  wiki.route("GET", "/files/f.kicad_mod", [this, dir](const test::Request&) {
    fs::create_hard_link(dir / "Same.bin", dir / "same.bin");
    return Reply::bytes(200, footprint);
  });
  wiki.route("GET", "/files/s.bin", Reply::bytes(200, "symbol"));
  // "all" is needed because the symbol is not among the kinds taken by default, which are web,
  // model and footprint.
  CliResult r = run({"scaffolds", "get", "--out", dir.string(), "--files", "all"}, true);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(test::read_file(dir / "Same.bin"), model);
  // The clash is found before the download, so the symbol is not even requested.
  EXPECT_EQ(wiki.requests_to("GET", "/files/s.bin").size(), 0u);
  Json envelope = parse_json(r.err);
  ASSERT_EQ(envelope["data"]["not_saved"].size(), 1u) << r;
  EXPECT_EQ(envelope["data"]["not_saved"][0]["kind"], "symbol");
  EXPECT_EQ(envelope["hints"].back()["code"], "SCAFFOLD_NAME_TAKEN");
}

TEST_F(ScaffoldDownload, ASecondFileOfOneNameIsNotWrittenOverTheFirst) {
  // Both paths end in the same local name, since a backslash separates folders just as a slash
  // does: "a/same.bin" and "b\same.bin" both become same.bin.
  Json entry = {{"ref", "acme/lrgmed"},
                {"supported", true},
                {"models",
                 {{"model", {{"url", "/files/m.glb"}, {"path", "a/same.bin"}, {"sha256", sha_of(model)}}},
                  {"footprint", {{"url", "/files/f.kicad_mod"}, {"path", "b\\same.bin"}, {"sha256", sha_of(footprint)}}}}}};
  wiki.route("GET", "/api/scaffolds", Reply::json(200, Json({{"scaffolds", Json::array({entry})}}).dump()));
  wiki.route("GET", "/files/m.glb", Reply::bytes(200, model));
  wiki.route("GET", "/files/f.kicad_mod", Reply::bytes(200, footprint));
  const fs::path dir = out();
  CliResult r = run({"scaffolds", "get", "--out", dir.string(), "--files", "all"}, true);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(test::read_file(dir / "same.bin"), model);
  EXPECT_EQ(wiki.requests_to("GET", "/files/f.kicad_mod").size(), 0u);
  Json envelope = parse_json(r.err);
  // The run fails but its error still tells what was done: "saved" holds the model and "not_saved"
  // the footprint with the reason, so a script can see which files it has.
  ASSERT_EQ(envelope["data"]["saved"].size(), 1u);
  EXPECT_EQ(envelope["data"]["saved"][0]["kind"], "model");
  EXPECT_EQ(envelope["data"]["not_saved"],
            Json::array({{{"kind", "footprint"},
                          {"file", "same.bin"},
                          {"reason", "the model file of this run was saved as " + (dir / "same.bin").string() +
                                         "; this one was not written over it"}}}));
  EXPECT_EQ(envelope["hints"].back()["code"], "SCAFFOLD_NAME_TAKEN");

  // Narrowed by --files to one of them, the run is whole.
  CliResult one = run({"scaffolds", "get", "--out", dir.string(), "--files", "footprint"}, true);
  // The guard covers files saved in the same run only. The same.bin from the earlier run does not
  // match the footprint's digest, so it is downloaded and replaced.
  ASSERT_EQ(one.status, 0) << one;
  EXPECT_EQ(test::read_file(dir / "same.bin"), footprint);
}

TEST_F(ScaffoldDownload, FileKindSelections) {
  serve("");
  Json entry_without_models = {{"ref", "acme/bare"}, {"supported", true}};
  // An unknown kind is refused even beside "all", with status 2 for wrong usage and before the
  // list is requested.
  CliResult bad = run({"scaffolds", "get", "--out", out().string(), "--files", "bogus,all"}, true);
  EXPECT_EQ(bad.status, 2) << bad;
  EXPECT_EQ(hint_codes(parse_json(bad.err)), std::vector<std::string>{"BAD_SCAFFOLD_FILES"});
  EXPECT_EQ(parse_json(bad.err)["hints"][0]["message"],
            "unknown file kind 'bogus'; --files takes web,model,footprint,symbol,cad or all");
  EXPECT_EQ(wiki.request_count(), 0u);

  // A lone comma names no kinds. That is a valid empty choice, not the default set: no model files
  // are fetched, but scaffold.json is still written.
  CliResult comma = run({"scaffolds", "get", "--out", out().string(), "--files", ","}, true);
  ASSERT_EQ(comma.status, 0) << comma;
  EXPECT_EQ(parse_json(comma.out)["data"]["saved"], Json::array());
  EXPECT_EQ(hint_codes(parse_json(comma.out)), std::vector<std::string>{"SCAFFOLD_FRAME"});
  EXPECT_TRUE(fs::exists(out() / "scaffold.json"));

  // Kinds are trimmed, matched without regard to case and counted once, so this asks for web and
  // cad. The entry has no cad file, which gives a single hint and not a failure.
  CliResult some = run({"scaffolds", "get", "--out", out().string(), "--files", "CAD, web,cad"}, true);
  ASSERT_EQ(some.status, 0) << some;
  Json saved = parse_json(some.out)["data"]["saved"];
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["kind"], "web");
  Json hints = parse_json(some.out)["hints"];
  EXPECT_EQ(hints.back()["code"], "SCAFFOLD_FILES_MISSING");
  EXPECT_EQ(hints.back()["message"], "acme/lrgmed has no cad file yet, so it was not downloaded");

  // An entry with no "models" at all also succeeds. The hint then names the three default kinds,
  // which shows what is chosen when --files is not given.
  wiki.route("GET", "/api/scaffolds",
             Reply::json(200, Json({{"scaffolds", Json::array({entry_without_models})}}).dump()));
  CliResult bare = run({"scaffolds", "get", "--out", out().string()});
  ASSERT_EQ(bare.status, 0) << bare;
  EXPECT_NE(bare.err.find("acme/bare has no web, model or footprint file yet, so it was not downloaded"),
            std::string::npos)
      << bare;

  // --files has no meaning without a folder to save into, so it is a usage error; the same command
  // without --files would just show the scaffold.
  CliResult no_out = run({"scaffolds", "get", "acme/lrgmed", "--files", "all"});
  EXPECT_EQ(no_out.status, 2) << no_out;
}

}  // namespace
}  // namespace zw
