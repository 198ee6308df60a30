// `repo push` end to end against a wiki that keeps what is pushed and lists it with its blob
// hashes: the folder walk, parts under the cap, the firewall resend, unchanged pushes, and the
// refusals made before anything is sent.
#include <gtest/gtest.h>

#include "repo_fixture.h"
#include "support/base64.h"
#include "support/envelope.h"
#include "support/multipart_reader.h"

namespace zw::test {
namespace {

// The fake wiki keeps state: an upload writes into `stored`, and the listing is built from
// `stored` with git blob hashes. A second push in the same test is therefore compared with what
// the first one left. Tests also fill or clear `stored` directly to choose what counts as changed.
struct Push : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  std::map<std::string, std::string> stored;
  // The commit message of each accepted upload, in order. A refused form returns before it is
  // recorded.
  std::vector<std::string> messages;
  int fail_form_at = 0;  // the form request (1-based) answered 413
  // Counts each form that arrives, refused ones included, so the commit name "form2" means the
  // second attempt and not the second commit. Uploads sent as JSON do not count.
  int forms = 0;

  Push() {
    wiki.route("GET", "/api/pages/acme/widget", Reply::json(200, R"({"page": {"type": "app", "visibility": "public"}})"));
    // Lists one folder, not the tree below it: a file is returned when its parent equals the
    // `path` in the query, and its name is given relative to that folder. For folder "site", the
    // path "site/a.html" is cut at 4 + 1 and becomes "a.html"; for the root nothing is cut.
    wiki.route("GET", "/api/pages/acme/widget/files", [this](const Request& r) {
      const std::string folder = query_value(r, "path");
      Json files = Json::array();
      for (const auto& [path, content] : stored) {
        if (parent(path) != folder) continue;
        files.push_back(Json{{"name", path.substr(folder.empty() ? 0 : folder.size() + 1)}, {"type", "file"},
                             {"hash", *git_blob_hash(content)}});
      }
      return Reply::json(200, Json{{"files", files}}.dump());
    });
    // Takes both upload shapes: a multipart form with the raw bytes, and a JSON body with base64
    // contents, which the client uses to send a part again after the firewall refused its form.
    wiki.route("POST", "/api/pages/acme/widget/files", [this](const Request& r) {
      if (r.header("Content-Type").starts_with("multipart/form-data")) {
        ++forms;
        // Plays a firewall that blocks a form by its content with a plain text 403. Nothing is
        // stored at this point, so the files of this part reach `stored` through the JSON resend.
        if (r.body.find("<script>") != std::string::npos) return Reply::text(403, "error code: 1020");
        // The counter has already been raised, so a value of 2 refuses the second form. The
        // default 0 matches no form, as the count is at least 1 here.
        if (forms == fail_form_at) return Reply::json(413, R"({"error": "too large"})");
        // Takes everything after the first `=` in the header, which works while the boundary is
        // its one parameter. Inside the body each boundary is preceded by two dashes.
        const std::string boundary = "--" + r.header("Content-Type").substr(r.header("Content-Type").find('=') + 1);
        std::size_t at = 0;
        while ((at = r.body.find("filename=\"", at)) != std::string::npos) {
          // The text `filename="` is 10 characters long, so the name runs from `at + 10` to the
          // closing quote. The content begins after the blank line and ends before the line break
          // that belongs to the next boundary, so a newline at the end of the file itself is kept.
          const std::size_t end = r.body.find('"', at + 10);
          const std::string name = r.body.substr(at + 10, end - at - 10);
          const std::size_t start = r.body.find("\r\n\r\n", end) + 4;
          stored[name] = r.body.substr(start, r.body.find("\r\n" + boundary, start) - start);
          at = end;
        }
        messages.push_back(field(r.body, "message"));
        return Reply::json(200, Json{{"commit", "form" + std::to_string(forms)}}.dump());
      }
      // The resend has the fixed commit name "json", which lets a test tell from the result which
      // shape of upload landed.
      const Json body = Json::parse(r.body);
      for (const auto& f : body["files"]) stored[f["path"]] = *base64_decode_strict(f["content"].get<std::string>());
      messages.push_back(body["message"]);
      return Reply::json(200, R"({"commit": "json"})");
    });
  }
  // "site/sub/a.html" gives "site/sub"; a path without a slash gives the empty string, which is
  // how the listing request names the root.
  static std::string parent(const std::string& p) {
    const auto s = p.rfind('/');
    return s == std::string::npos ? "" : p.substr(0, s);
  }
  // Reads a plain form field up to its line break. The field has to be present, since the result
  // of the search is used without a check.
  static std::string field(const std::string& body, const std::string& name) {
    const std::string key = "name=\"" + name + "\"\r\n\r\n";
    const auto at = body.find(key) + key.size();
    return body.substr(at, body.find("\r\n", at) - at);
  }
  CliResult run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) const {
    CliRun r(home);
    r.wiki(wiki);
    for (auto& [k, v] : env) r.env(k, v);
    return r.run(args);
  }
  // Binary mode keeps the bytes as given, so their hash and size are what the test expects. The
  // stream is a temporary and closes at the end of the statement, before the program is run.
  void put(const std::string& rel, const std::string& content) {
    fs::create_directories((home.path() / rel).parent_path());
    std::ofstream(home.path() / rel, std::ios::binary) << content;
  }
  // Counts uploads of both shapes, refused ones too, since the start of the test or the last
  // `clear_requests`.
  size_t posts() const { return wiki.requests_to("POST", "/api/pages/acme/widget/files").size(); }
};

TEST_F(Push, FolderInPartsWithTheFirewallResendThenUnchanged) {
  std::string html = "<html><script>run()</script></html>";
  // Sizes are picked against the cap of 100 bytes: a.html has 60 and b.png 8 + 52 = 60, so they
  // cannot share a part. b.png and c.txt together have 90 and do. That gives two parts and 150
  // bytes in all.
  html.resize(60, ' ');
  put("site/a.html", html);
  put("site/b.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(52, '\0'));
  put("site/c.txt", std::string(30, 'c'));
  put("site/.gitignore", "x.log\n");
  // Matched by the .gitignore above, so it is reported by name. The .env file, node_modules and
  // the archive below are left out as well, but they are not counted in that message.
  put("site/x.log", "log");
  put("site/.env", "SECRET=1");
  put("site/node_modules/m.js", "m");
  put("site/w.tgz", "tgz");
  // A link back to the folder being walked. If the walk went into it again and again it would not
  // end, or would find the same files under longer paths; the count of three files rules out both.
  fs::create_directory_symlink(home.path() / "site", home.path() / "site" / "loop");

  const std::vector<std::string> args{"--json", "repo", "push", "acme/widget", "--files", "site", "-m", "M"};
  auto r = run(args, {{"ZORV_WIKI_PUSH_PART_BYTES", "100"}});
  ASSERT_EQ(r.status, 0) << r;
  // Sizes are rounded up to whole KB, so the 150 bytes and the cap of 100 bytes both read as 1 KB.
  EXPECT_NE(r.err.find("pushing 3 file(s), 1 KB in 2 parts (each request stays under 1 KB)\n"), std::string::npos) << r.err;
  Json env = parse_json(r.out);
  ASSERT_TRUE(env.is_object()) << r.out;
  Json codes = Json::array();
  for (const auto& h : env["hints"]) codes.push_back(h["code"]);
  EXPECT_EQ(codes, Json::parse(R"(["FIREWALL_RESENT", "PUSH_IGNORED", "PUSH_SUMMARY"])"));
  EXPECT_EQ(env["hints"][1]["message"], "skipped 1 path(s) matched by .gitignore/.zorvignore: site/x.log");
  EXPECT_EQ(env["data"]["parts"], 2);
  EXPECT_EQ(env["data"]["commits"].size(), 2u);
  // Part 1 holds the page with the script, so its form was blocked and the commit comes from the
  // JSON resend. The size is still that of the file, not of its longer base64 text.
  EXPECT_EQ(env["data"]["commits"][0], Json::parse(R"({"part": 1, "commit": "json", "files_count": 1, "bytes": 60})"));
  EXPECT_EQ(env["data"]["files_count"], 3);
  EXPECT_EQ(env["data"]["bytes"], 150);
  EXPECT_EQ(env["data"]["unchanged"], 0);
  // One message per part: the resend repeats the text of the blocked form, and the part number
  // does not move on.
  EXPECT_EQ(messages, (std::vector<std::string>{"M (part 1/2)", "M (part 2/2)"}));
  EXPECT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored["site/a.html"], html);
  // The second form: its parts in order, the repository paths as file names, no content types.
  const auto form = wiki.requests_to("POST", "/api/pages/acme/widget/files")[2].body;
  EXPECT_LT(form.find("name=\"message\""), form.find("filename=\"site/b.png\""));
  EXPECT_LT(form.find("filename=\"site/b.png\""), form.find("filename=\"site/c.txt\""));
  EXPECT_EQ(form.find("Content-Type"), std::string::npos);

  wiki.clear_requests();
  // The wiki now lists the same hashes for all three files, so the same command finds nothing to
  // send and succeeds with a null commit.
  auto again = run(args, {{"ZORV_WIKI_PUSH_PART_BYTES", "100"}});
  ASSERT_EQ(again.status, 0) << again;
  Json unchanged = parse_json(again.out);
  EXPECT_EQ(unchanged["hints"][0]["code"], "PUSH_UNCHANGED");
  EXPECT_EQ(unchanged["hints"][0]["message"], "nothing to commit: all 3 file(s) already match the page byte for byte");
  EXPECT_EQ(unchanged["data"], Json::parse(R"({"commit": null, "files_count": 0, "unchanged": 3})"));
  EXPECT_EQ(posts(), 0u);
}

TEST_F(Push, RefusalsBeforeAnythingIsSent) {
  put("a.txt", "a");
  put("b.txt", "b");
  // The reference swallowed by --files is taken back from the end.
  auto ok = run({"--json", "repo", "push", "--files", "a.txt", "b.txt", "acme/widget"});
  ASSERT_EQ(ok.status, 0) << ok;
  EXPECT_EQ(parse_json(ok.out)["data"]["commit"], "form1");
  // Neither last word is accepted as a reference: one has a dot in its second half, the other has
  // three segments. The run then stops with an explanation instead of guessing.
  for (const char* last : {"alice/board.x", "a/b/c"}) {
    auto bad = run({"repo", "push", "--files", "a.txt", last});
    EXPECT_EQ(bad.status, 1) << bad;
    EXPECT_NE(bad.err.find("no page reference. --files is variadic"), std::string::npos) << bad.err;
  }
  auto missing = run({"--json", "repo", "push", "acme/widget", "--files", "a.txt", "nope.txt"});
  EXPECT_EQ(missing.status, 1) << missing;
  // One missing name stops the whole push. `listed` counts both names given, and `pushed` stays 0
  // although a.txt exists.
  EXPECT_EQ(parse_json(missing.err)["data"], Json::parse(R"({"missing": ["nope.txt"], "listed": 2, "pushed": 0})"));

  // One byte over the cap. Parts are made of whole files, so a file larger than the cap fits in
  // none, and a.txt is held back along with it.
  put("big.bin", std::string(101, 'x'));
  auto big = run({"--json", "repo", "push", "acme/widget", "--files", "big.bin", "a.txt"},
                 {{"ZORV_WIKI_PUSH_PART_BYTES", "100"}});
  EXPECT_EQ(big.status, 1) << big;
  Json env = parse_json(big.err);
  EXPECT_EQ(env["hints"][0]["code"], "PUSH_FILE_TOO_LARGE");
  // The raw string needs its own delimiter because the text contains `)"` after "1 KB", which
  // would end a plain `R"(` literal.
  EXPECT_EQ(env["data"], Json::parse(R"js({"too_large": ["big.bin (1 KB)"], "cap_bytes": 100, "pushed": 0})js"));
  EXPECT_EQ(posts(), 1u);  // only the first push
}

TEST_F(Push, NamesThatWouldComeBackDifferentAreRefusedBeforeAnythingIsSent) {
  put("d/back\\slash.txt", "b");
  put("d/fine.txt", "f");
  put("q\"uote.txt", "q");
  put("line\nbreak.txt", "l");
  put("tab\tname.txt", "t");
  put("ok.txt", "ok");
  // The byte E9 alone is not valid UTF-8. The hex escape ends at the dot, which is not a hex
  // digit.
  put("d/caf\xe9.txt", "latin-1");  // an argument must be UTF-8; a walk finds such names
  auto r = run({"--json", "repo", "push", "acme/widget", "--files", "d", "ok.txt", "q\"uote.txt", "line\nbreak.txt",
                "tab\tname.txt"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  const Json refused = parse_json(r.err);
  EXPECT_EQ(refused["hints"][0]["code"], "PUSH_PATH_UNSAFE") << r.err;
  // The odd names are printed escaped: the bad byte becomes the four characters \xE9 and the line
  // break becomes \n, so the list stays readable and valid JSON. The folder's files come first, as
  // `d` is the first argument, then the named files in the order given.
  EXPECT_EQ(refused["data"], Json::parse(R"({"unpushable": ["d/back\\slash.txt", "d/caf\\xE9.txt", "q\"uote.txt",
                                                           "line\\nbreak.txt", "tab\\tname.txt"], "pushed": 0})"));
  EXPECT_EQ(refused["hints"][0]["message"],
            "refused: 5 path(s) cannot be pushed under their names: 'd/back\\slash.txt', 'd/caf\\xE9.txt', "
            "'q\"uote.txt', 'line\\nbreak.txt', 'tab\\tname.txt'. A backslash, a double quote, a control "
            "character (such as CR or LF) or bytes that are not UTF-8 in a repository path would not come back the "
            "same through clone and pull; rename them, or leave them out of --files. Nothing was sent.")
      << r.err;
  // Not even the page was read: the names are checked before the first request of any kind.
  EXPECT_TRUE(wiki.requests().empty());
  EXPECT_TRUE(stored.empty());
  // Without them the same push goes through.
  auto ok = run({"--json", "repo", "push", "acme/widget", "--files", "d/fine.txt", "ok.txt"});
  ASSERT_EQ(ok.status, 0) << ok;
  EXPECT_EQ(stored, (std::map<std::string, std::string>{{"d/fine.txt", "f"}, {"ok.txt", "ok"}}));
}

TEST_F(Push, ATooLargePartSaysWhatLanded) {
  // Each file is exactly as large as the cap, which is still allowed, and no two fit together, so
  // there are three parts of one file.
  put("p/1", std::string(100, '1'));
  put("p/2", std::string(100, '2'));
  put("p/3", std::string(100, '3'));
  fail_form_at = 2;
  auto r = run({"--json", "repo", "push", "acme/widget", "--files", "p"}, {{"ZORV_WIKI_PUSH_PART_BYTES", "100"}});
  EXPECT_EQ(r.status, 1) << r;
  // The line announcing the parts comes first on standard error, so the envelope is taken from the
  // first brace onwards.
  Json env = parse_json(r.err.substr(r.err.find('{')));
  EXPECT_EQ(env["hints"][0]["code"], "PUSH_TOO_LARGE");
  EXPECT_EQ(env["hints"][0]["message"],
            "part 2/3 (1 file(s), 1 KB) was refused as too large by the server or its proxy. Parts 1-1 landed (1 "
            "commit(s)); re-running the same command resumes, since files that landed now match and are skipped.");
  // Just the part that landed is listed. Its file now matches the wiki's listing, which is why
  // running the command again continues with the second one.
  EXPECT_EQ(env["data"]["commits"], Json::parse(R"([{"part": 1, "commit": "form1", "files_count": 1, "bytes": 100}])"));
  // The third part is not tried after the refusal, and a 413 does not lead to a JSON resend as the
  // firewall's 403 does.
  EXPECT_EQ(posts(), 2u);
}

TEST_F(Push, SelectionAdviceAndModes) {
  // Together with named.tmp below these make eight ignored files, more than the five the message
  // lists by name.
  for (int i = 0; i < 7; ++i) put("docs/skip" + std::to_string(i) + ".tmp", "t");
  put("docs/keep.md", "k");
  put("docs/.gitignore", "*.tmp\n");
  put("docs/named.tmp", "n");
  put("dots/.hidden", "h");
  put("run.sh", "#!/bin/sh\n");
  fs::permissions(home.path() / "run.sh", fs::perms::owner_all);
  // docs/named.tmp is reached in two ways: the walk of docs ignores it, and its own argument sends
  // it. It is therefore counted among the skipped files and still uploaded, with a hint that says
  // so.
  auto r = run({"--json", "repo", "push", "acme/widget", "--files", "docs", "docs/named.tmp", "dots", "run.sh"});
  ASSERT_EQ(r.status, 0) << r;
  Json env = parse_json(r.out);
  std::map<std::string, std::string> by_code;
  for (const auto& h : env["hints"]) by_code[h["code"]] = h["message"];
  // The folder holds nothing but a hidden file, which the walk leaves out, so it is reported as
  // empty. The message ends with the folder's name.
  EXPECT_EQ(by_code["PUSH_DIR_EMPTY"].substr(by_code["PUSH_DIR_EMPTY"].size() - 4), "dots");
  EXPECT_EQ(by_code["PUSH_IGNORED"], "skipped 8 path(s) matched by .gitignore/.zorvignore: docs/named.tmp, "
                                     "docs/skip0.tmp, docs/skip1.tmp, docs/skip2.tmp, docs/skip3.tmp and 3 more");
  EXPECT_NE(by_code["PUSH_IGNORED_FILE_NAMED"].find(": docs/named.tmp"), std::string::npos);
  EXPECT_EQ(stored.count("docs/named.tmp"), 1u);
  // The executable file travels with its mode.
  const auto form = wiki.requests_to("POST", "/api/pages/acme/widget/files")[0].body;
  // Files without the executable bit are not listed. 100755 is the mode git gives an executable
  // file.
  EXPECT_EQ(field(form, "modes"), R"({"run.sh":"100755"})");

  // The same folder was just a hint beside other files; as the sole argument it leaves nothing to
  // push, and that is an error.
  auto only_dots = run({"repo", "push", "acme/widget", "--files", "dots"});
  EXPECT_EQ(only_dots.status, 1) << only_dots;
  EXPECT_NE(only_dots.err.find("nothing to push (no files matched)"), std::string::npos) << only_dots.err;
}

TEST_F(Push, ChecksBeforeTheFirstUpload) {
  put("a.txt", "a");
  // The page type is what starts the hardware check: the push of a single text file to a component
  // page is refused, while the tests above push to an app page freely.
  wiki.route("GET", "/api/pages/acme/widget", Reply::json(200, R"({"page": {"type": "component", "visibility": "public"}})"));
  const std::vector<std::string> args{"--json", "repo", "push", "acme/widget", "--files", "a.txt"};
  auto refused = run(args);
  EXPECT_EQ(refused.status, 1) << refused;
  Json env = parse_json(refused.err);
  ASSERT_TRUE(env.is_object()) << refused.err;
  EXPECT_EQ(env["hints"][0]["code"], "HARDWARE_3D_MODEL_REQUIRED");
  EXPECT_EQ(env["hints"][1]["code"], "HARDWARE_PRECHECK");
  EXPECT_EQ(env["data"], Json::parse(R"({"stage": "hardware_precheck", "ref": "acme/widget", "pushed": 0})"));
  EXPECT_EQ(posts(), 0u);
  auto off = run(args, {{"ZORV_WIKI_HARDWARE_PRECHECK", "0"}});
  EXPECT_EQ(off.status, 0) << off;
  // Counted over both runs, so the single upload belongs to the run with the check switched off.
  EXPECT_EQ(posts(), 1u);

  // Clearing the page's triggers warns before the upload and keeps the hint first.
  wiki.route("GET", "/api/pages/acme/widget", Reply::json(200, R"({"page": {"type": "app"}})"));
  wiki.route("GET", "/api/pages/acme/widget/triggers", Reply::json(200, R"({"triggers": ["a", "b", "c"]})"));
  // The wiki reports three triggers and this file sets an empty list, so the push would clear 3 of
  // 3.
  put("page.json", R"({"discovery_triggers": []})");
  auto cleared = run({"--json", "repo", "push", "acme/widget", "--files", "page.json"});
  ASSERT_EQ(cleared.status, 0) << cleared;
  // The warning is written to standard error even in JSON mode, apart from the envelope on
  // standard output, which repeats it as its first hint.
  EXPECT_NE(cleared.err.find("warning [DISCOVERY_TRIGGERS_REDUCED]: this push clears all 3 discovery triggers"),
            std::string::npos)
      << cleared.err;
  EXPECT_EQ(parse_json(cleared.out)["hints"][0]["code"], "DISCOVERY_TRIGGERS_REDUCED");

  // With --branch no check runs, the listings carry the branch, and the hint names the PR.
  wiki.route("GET", "/api/pages/acme/widget", Reply::json(200, R"({"page": {"type": "component", "visibility": "public"}})"));
  wiki.clear_requests();
  put("b.txt", "b");
  auto branch = run({"--json", "repo", "push", "acme/widget", "--files", "b.txt", "--branch", "dev"});
  ASSERT_EQ(branch.status, 0) << branch;
  EXPECT_TRUE(wiki.requests_to("GET", "/api/pages/acme/widget").empty());
  // b.txt lies in the root, so the query has no folder and consists of the branch alone.
  EXPECT_EQ(wiki.requests_to("GET", "/api/pages/acme/widget/files")[0].query(), "ref=dev");
  const Json b = parse_json(branch.out);
  EXPECT_EQ(b["hints"].back()["code"], "PUSHED_TO_BRANCH");
  EXPECT_EQ(b["hints"].back()["cmd"], "zorv-wiki pr create acme/widget --from dev --title \"...\"");
}

TEST_F(Push, PathsAndTheDiff) {
  // An absolute folder outside the current one keeps its name and the paths below it.
  const fs::path outside = home.path() / "elsewhere" / "site";
  fs::create_directories(outside / "sub");
  std::ofstream(outside / "a.html") << "top";
  std::ofstream(outside / "sub" / "a.html") << "nested";
  fs::create_directories(home.path() / "work");
  // Built by hand because the fixture's `run` does not set a current folder.
  CliRun in_work(home);
  in_work.wiki(wiki).cwd(home.path() / "work");
  auto r = in_work.run({"--json", "repo", "push", "acme/widget", "--files", outside.string()});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(stored["site/a.html"], "top");
  EXPECT_EQ(stored["site/sub/a.html"], "nested");

  // A path named twice is sent twice; a file listed as executable is sent again; a folder whose
  // listing fails counts as changed while the others are compared.
  put("x/a.txt", "a");
  put("y/b.txt", "b");
  // Written straight into the wiki's state, so both files would count as unchanged if the listings
  // below were plain.
  stored["x/a.txt"] = "a";
  stored["y/b.txt"] = "b";
  // Replaces the fixture's listing. The hash of x/a.txt matches, but the wiki calls it executable
  // while the local file is not, so the mode alone makes it changed. The folder `y` cannot be
  // compared at all, and its file is sent to be sure.
  wiki.route("GET", "/api/pages/acme/widget/files", [this](const Request& q) {
    if (query_value(q, "path") == "y") return Reply::json(500, "{}");
    return Reply::json(200, Json{{"files", {{{"name", "a.txt"}, {"hash", *git_blob_hash(stored["x/a.txt"])},
                                             {"executable", true}}}}}
                                .dump());
  });
  wiki.clear_requests();
  auto again = run({"--json", "repo", "push", "acme/widget", "--files", "x/a.txt", "y/b.txt", "y/b.txt"});
  ASSERT_EQ(again.status, 0) << again;
  const auto form = wiki.requests_to("POST", "/api/pages/acme/widget/files")[0].body;
  std::size_t named = 0;
  // Moves one character on after each hit, so it counts the places where the name occurs in the
  // form.
  for (std::size_t at = form.find("filename=\"y/b.txt\""); at != std::string::npos; at = form.find("filename=\"y/b.txt\"", at + 1))
    ++named;
  EXPECT_EQ(named, 2u);
  EXPECT_NE(form.find("filename=\"x/a.txt\""), std::string::npos);

  // Another failure of a later part: the note of what landed comes before the envelope.
  wiki.route("POST", "/api/pages/acme/widget/files",
             {Reply::json(200, R"({"commit": "c1"})"), Reply::json(500, R"({"error": "boom"})")});
  put("z/1", std::string(80, '1'));
  put("z/2", std::string(80, '2'));
  wiki.route("GET", "/api/pages/acme/widget/files", Reply::json(200, R"({"files": []})"));
  auto failed = run({"--json", "repo", "push", "acme/widget", "--files", "z"}, {{"ZORV_WIKI_PUSH_PART_BYTES", "100"}});
  EXPECT_EQ(failed.status, 1) << failed;
  const auto note = failed.err.find("Parts 1-1 landed (1 commit(s)); re-running the same command resumes");
  // Asserted first, because the comparison below needs a real position. Unlike after a 413, the
  // note is text ahead of the envelope and not part of a hint.
  ASSERT_NE(note, std::string::npos) << failed.err;
  EXPECT_LT(note, failed.err.find("\"http_status\": 500"));
}

// The model build a push queues: the newest build is read before the upload and --wait follows
// only builds newer than it.
struct PushWait : Push {
  static constexpr const char* kBuilds = "/api/pages/acme/widget/models/builds";
  std::string build_status = "passed";  // of the build each upload queues; "" queues none

  PushWait() {
    // Building on push is switched on and the last build is number 40, so any build that a push in
    // these tests queues is above it.
    wiki.route("GET", "/api/pages/acme/widget/models",
               Reply::json(200, R"({"policy": {"buildOnPush": true}, "models": [{"slot": "model", "build": 40}]})"));
    // Each multipart upload k queues build 40 + k, of commit "form{k}".
    wiki.route("GET", kBuilds, [this](const Request&) {
      Json builds = Json::array();
      if (!build_status.empty())
        for (int k = forms; k >= 1; --k)
          builds.push_back(Json{{"id", 40 + k}, {"status", k == forms ? build_status : "passed"},
                                {"trigger", "publish"}, {"sourceCommit", "form" + std::to_string(k)}});
      builds.push_back(Json{{"id", 40}, {"status", "passed"}, {"trigger", "publish"}, {"sourceCommit", "old"}});
      return Reply::json(200, Json{{"builds", builds}}.dump());
    });
  }
  // Sets the poll interval to 20 ms, so that a wait which reads the builds several times does not
  // slow the tests down.
  CliResult run_wait(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) const {
    env.emplace_back("ZORV_WIKI_MODEL_POLL_MS", "20");
    return run(std::move(args), std::move(env));
  }
  // The targets of the requests, in arrival order.
  std::vector<std::string> targets() const { return request_lines(wiki); }
};

TEST_F(PushWait, FollowsTheBuildThePushQueued) {
  put("a.txt", "a");
  auto r = run_wait({"repo", "push", "acme/widget", "--files", "a.txt", "--wait"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.err.find("waiting for the model build (up to 600 s; Ctrl-C leaves it running)\n"), std::string::npos) << r;
  // The first upload queues 40 + 1; build 40 was there before and must not be the one reported.
  EXPECT_NE(r.out.find("build 41"), std::string::npos) << r;
  // The newest build is read before the upload, the wait's listings after it.
  const auto t = targets();
  // The position of the first request with this target. The wait may ask for the same listing many
  // times, and the first one is what matters for the order.
  const auto at = [&](const std::string& target) { return std::find(t.begin(), t.end(), target) - t.begin(); };
  EXPECT_LT(at("GET /api/pages/acme/widget/models/builds?limit=1"), at("POST /api/pages/acme/widget/files"));
  EXPECT_LT(at("POST /api/pages/acme/widget/files"), at("GET /api/pages/acme/widget/models/builds?limit=20"));

  // The build's fate gives the exit status; the envelope stays "ok" since the push landed.
  struct Case {
    std::string status;
    std::vector<std::string> extra;
    int exit;
    std::string outcome;
  };
  // A failed build gives status 1 and a wait that runs out of time gives 3. No build appearing is
  // not a failure and gives 0. The short limits of 1 keep the last two cases from waiting for the
  // defaults.
  for (const Case& c : std::vector<Case>{{"passed", {}, 0, "passed"},
                                         {"failed", {}, 1, "failed"},
                                         {"running", {"--timeout", "1"}, 3, "timeout"},
                                         {"", {"--appear", "1"}, 0, "no_build"}}) {
    SCOPED_TRACE(c.status);
    // Without this the second case would find a.txt unchanged and push nothing, so no build would
    // be queued.
    stored.clear();
    // Starts the count again, so each case uploads "form1" and queues build 41.
    forms = 0;
    build_status = c.status;
    std::vector<std::string> args{"--json", "repo", "push", "acme/widget", "--files", "a.txt", "--wait"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto j = run_wait(args);
    EXPECT_EQ(j.status, c.exit) << j;
    EXPECT_EQ(j.err.find("waiting for the model build"), std::string::npos) << j;
    const Json env = parse_json(j.out);
    ASSERT_TRUE(env.is_object()) << j;
    EXPECT_EQ(env["status"], "ok");
    EXPECT_EQ(env["data"]["commit"], "form1");
    EXPECT_EQ(env["data"]["model"]["outcome"], c.outcome) << env.dump();
    EXPECT_EQ(env["data"]["model"]["exit"], c.exit);
  }

  // Nothing to commit: no build is waited for, and the page's builds are not even read.
  wiki.clear_requests();
  // `stored` still holds a.txt from the last case above, so the push has nothing to send.
  auto same = run_wait({"--json", "repo", "push", "acme/widget", "--files", "a.txt", "--wait"});
  ASSERT_EQ(same.status, 0) << same;
  const Json env = parse_json(same.out);
  EXPECT_EQ(env["hints"][0]["code"], "PUSH_UNCHANGED");
  EXPECT_EQ(env["hints"].back()["code"], "MODEL_NO_BUILD_QUEUED");
  EXPECT_EQ(env["hints"].back()["message"], "the push made no commit (every file already matches), so it queued no build");
  EXPECT_EQ(env["data"]["model"]["outcome"], "no_build");
  EXPECT_EQ(posts(), 0u);
  EXPECT_TRUE(wiki.requests_to("GET", kBuilds).empty());
}

TEST_F(PushWait, APushInPartsFollowsTheLastPartsBuild) {
  put("p/1", std::string(100, '1'));
  put("p/2", std::string(100, '2'));
  put("p/3", std::string(100, '3'));
  auto r = run_wait({"--json", "repo", "push", "acme/widget", "--files", "p", "--wait"},
                    {{"ZORV_WIKI_PUSH_PART_BYTES", "100"}});
  // Three uploads queue builds 41, 42 and 43. Reading the newest build again before the last part
  // yields 42, so the wait passes over the builds of the earlier parts and follows 43.
  ASSERT_EQ(r.status, 0) << r;
  // JSON mode keeps the parts line and drops the waiting line.
  EXPECT_NE(r.err.find("pushing 3 file(s), 1 KB in 3 parts"), std::string::npos) << r;
  EXPECT_EQ(r.err.find("waiting for the model build"), std::string::npos) << r;
  // Read before the first part and again before the last one.
  std::vector<std::string> order;
  // The wait's own listings ask for more than one build and are left out here, because their
  // number depends on timing.
  for (const auto& t : targets())
    if (t.starts_with("POST") || t.ends_with("builds?limit=1")) order.push_back(t);
  EXPECT_EQ(order, (std::vector<std::string>{"GET /api/pages/acme/widget/models/builds?limit=1",
                                             "POST /api/pages/acme/widget/files", "POST /api/pages/acme/widget/files",
                                             "GET /api/pages/acme/widget/models/builds?limit=1",
                                             "POST /api/pages/acme/widget/files"}));
  const Json env = parse_json(r.out);
  EXPECT_EQ(env["data"]["parts"], 3);
  EXPECT_EQ(env["data"]["model"]["build"]["id"], 43) << env.dump();
  std::vector<std::string> codes;
  for (const auto& h : env["hints"]) codes.push_back(h["code"]);
  EXPECT_NE(std::find(codes.begin(), codes.end(), "PUSH_SPLIT_BUILDS"), codes.end()) << env.dump();
}

TEST_F(PushWait, UnreadableBuildsSkipTheWaitAndThePushGoesOn) {
  put("a.txt", "a");
  struct Case {
    std::optional<Reply> builds;  // nothing: no route, as on a wiki without the registry
    std::string reason;
    std::string hint;
    // The number of times the builds are asked for: two with the 500, one with the 404.
    std::size_t reads;
  };
  for (const Case& c : std::vector<Case>{{Reply::json(500, R"({"error": "boom"})"), "pre_read_failed", "MODEL_WAIT_SKIPPED", 2},
                                         {std::nullopt, "registry_off", "MODEL_REGISTRY_OFF", 1}}) {
    SCOPED_TRACE(c.reason);
    // A plain text 404, which stands for a wiki that does not know the route. A JSON 404 with the
    // code PAGE_NOT_FOUND is taken differently: the builds exist but their source is hidden.
    wiki.route("GET", kBuilds, c.builds ? *c.builds : Reply::text(404, "no such route"));
    stored.clear();
    wiki.clear_requests();
    auto r = run_wait({"--json", "repo", "push", "acme/widget", "--files", "a.txt", "--wait"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(posts(), 1u);
    EXPECT_EQ(wiki.requests_to("GET", kBuilds).size(), c.reads);
    const Json env = parse_json(r.out);
    // `forms` runs on between the cases, so the commit is form1 in the first and form2 in the
    // second.
    EXPECT_EQ(env["data"]["commit"], "form" + std::to_string(forms));
    // A skipped wait has no result, so `model` is null and the reason has a key of its own. The
    // exit status stays that of the push.
    EXPECT_EQ(env["data"]["model"], nullptr);
    EXPECT_EQ(env["data"]["model_skipped"], c.reason);
    bool found = false;
    for (const auto& h : env["hints"]) found = found || h["code"] == c.hint;
    EXPECT_TRUE(found) << env.dump();
  }
}

TEST_F(PushWait, WaitWithABranchIsRefusedBeforeAnythingIsRead) {
  put("a.txt", "a");
  auto r = run_wait({"--json", "repo", "push", "acme/widget", "--files", "a.txt", "--branch", "dev", "--wait"});
  // The two options exclude each other when the arguments are parsed, so the answer is a plain
  // usage error with status 2, without an envelope even under --json.
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("error: the argument '--wait' cannot be used with '--branch <BRANCH>'"), std::string::npos) << r;
  EXPECT_EQ(wiki.request_count(), 0u);
  EXPECT_TRUE(stored.empty());
}

TEST_F(PushWait, BuildsWhoseSourceIsHidden) {
  put("a.txt", "a");
  const Reply hidden = Reply::json(404, R"({"error": "page not found", "code": "PAGE_NOT_FOUND"})");
  // Hidden before the upload: the push lands and the wait is skipped with the reason.
  wiki.route("GET", kBuilds, hidden);
  auto before = run_wait({"--json", "repo", "push", "acme/widget", "--files", "a.txt", "--wait"});
  ASSERT_EQ(before.status, 0) << before;
  EXPECT_EQ(posts(), 1u);
  // A hidden page is a definite answer, so the builds are asked for just once, unlike after a 500.
  EXPECT_EQ(wiki.requests_to("GET", kBuilds).size(), 1u);
  Json env = parse_json(before.out);
  EXPECT_EQ(env["status"], "ok");
  EXPECT_EQ(env["data"]["commit"], "form1");
  EXPECT_EQ(env["data"]["model_skipped"], "source_hidden") << env.dump();
  bool found = false;
  for (const auto& h : env["hints"])
    if (h["code"] == "MODEL_SOURCE_HIDDEN") {
      found = true;
      EXPECT_EQ(h["level"], "warn");
    }
  EXPECT_TRUE(found) << env.dump();

  // Hidden once the wait reads the builds: the push stays landed and the wait reports why it ended.
  stored.clear();
  wiki.clear_requests();
  // The read before the upload asks for one build and gets number 40; the wait's listing has
  // another limit and gets the 404. That puts the failure after the upload.
  wiki.route("GET", kBuilds, [&](const Request& req) {
    if (req.query() == "limit=1") return Reply::json(200, R"({"builds": [{"id": 40, "status": "passed"}]})");
    return hidden;
  });
  auto during = run_wait({"--json", "repo", "push", "acme/widget", "--files", "a.txt", "--wait"});
  // The commit has landed, so a wait that could not go on does not turn the run into a failure; it
  // is reported by two warnings instead.
  EXPECT_EQ(during.status, 0) << during;
  EXPECT_EQ(posts(), 1u);
  env = parse_json(during.out);
  ASSERT_TRUE(env.is_object()) << during;
  EXPECT_EQ(env["status"], "ok");
  EXPECT_EQ(env["data"]["commit"], "form2") << env.dump();
  EXPECT_EQ(env["data"]["model"]["outcome"], "source_hidden") << env.dump();
  EXPECT_EQ(env["data"]["model"]["exit"], 0);
  std::vector<std::string> codes, levels;
  for (const auto& h : env["hints"]) {
    codes.push_back(h["code"]);
    levels.push_back(h["level"]);
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"MODEL_WAIT_FAILED", "MODEL_SOURCE_HIDDEN"})) << env.dump();
  EXPECT_EQ(levels, (std::vector<std::string>{"warn", "warn"}));
}

TEST_F(Push, GeneratedFilesAreLeftOutUnlessNamed) {
  // The registry names the files it generates itself. One of them lies beside a source file in
  // `m`, the other is the only file in `g`, which gives a folder that is partly skipped and one
  // that is skipped entirely.
  wiki.route("GET", "/api/pages/acme/widget/models",
             Reply::json(200, R"({"policy": {"refuseMoleculeModels": true, "buildsThisPage": true,
                                  "generatedPaths": ["m/board.glb", "g/only.glb"]}, "models": []})"));
  put("m/board.glb", "glTF");
  put("m/board.kicad_sch", "(kicad_sch)");
  put("g/only.glb", "glTF");
  auto r = run({"--json", "repo", "push", "acme/widget", "--files", "m"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(stored, (std::map<std::string, std::string>{{"m/board.kicad_sch", "(kicad_sch)"}}));
  Json env = parse_json(r.out);
  EXPECT_EQ(env["hints"][0]["code"], "PUSH_GENERATED_SKIPPED");
  EXPECT_NE(env["hints"][0]["message"].get<std::string>().find(": m/board.glb"), std::string::npos);

  // Named, it is sent, with the warning that the registry refuses it.
  auto named = run({"--json", "repo", "push", "acme/widget", "--files", "m/board.glb"});
  ASSERT_EQ(named.status, 0) << named;
  EXPECT_EQ(stored.count("m/board.glb"), 1u);
  env = parse_json(named.out);
  EXPECT_EQ(env["hints"][0]["code"], "PUSH_GENERATED_MODEL");
  EXPECT_EQ(env["hints"][0]["level"], "warn");

  // Nothing but generated files: no listing, no upload, and --wait has no build to follow.
  wiki.clear_requests();
  auto only = run({"--json", "repo", "push", "acme/widget", "--files", "g", "--wait"});
  ASSERT_EQ(only.status, 0) << only;
  env = parse_json(only.out);
  std::vector<std::string> codes;
  for (const auto& h : env["hints"]) codes.push_back(h["code"]);
  // The order is checked too: what was skipped, that nothing was left to commit, and that no build
  // follows from it. The message of the second hint differs from that of a push whose files match.
  EXPECT_EQ(codes, (std::vector<std::string>{"PUSH_GENERATED_SKIPPED", "PUSH_UNCHANGED", "MODEL_NO_BUILD_QUEUED"}));
  EXPECT_EQ(env["hints"][1]["message"], "nothing to commit: every listed file is one the registry generates");
  EXPECT_EQ(env["data"]["commit"], nullptr);
  EXPECT_EQ(env["data"]["files_count"], 0);
  EXPECT_EQ(env["data"]["model"]["outcome"], "no_build");
  EXPECT_EQ(posts(), 0u);
  // With no file left to compare, the wiki's listing is not needed and is not asked for.
  EXPECT_TRUE(wiki.requests_to("GET", "/api/pages/acme/widget/files").empty());
}

// The push walk leaves every name of the temporary pattern out of the upload, and says which.
TEST_F(Push, TemporariesAreLeftOutAndNamed) {
  put("f.txt", "mine");
  put("f.txt.zorv-part-Ab12Cd", "half a download");
  put("docs/mine.zorv-tmp-QQQQQQ", "half a write");
  put("docs/keep.md", "kept");
  // Pushing `.` gives repository paths without a folder in front, as the stored names show.
  auto r = run({"--json", "repo", "push", "acme/widget", "--files", "."});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(stored, (std::map<std::string, std::string>{{"docs/keep.md", "kept"}, {"f.txt", "mine"}}));
  const Json env = parse_json(r.out);
  bool named = false;
  // `value` supplies an empty list when the envelope has no hints, so that case ends in the failed
  // check below and not in an access to a missing key.
  for (const Json& h : env.value("hints", Json::array()))
    if (h["code"] == "PUSH_IGNORED_TEMPORARY") {
      named = true;
      EXPECT_EQ(h["message"],
                "skipped 2 file(s) named like this program's unfinished writes: docs/mine.zorv-tmp-QQQQQQ, "
                "f.txt.zorv-part-Ab12Cd");
    }
  EXPECT_TRUE(named) << r;
}

}  // namespace
}  // namespace zw::test

namespace zw::test {
namespace {

// A link in the walk whose real path lies outside the folder is left out with a warning; a named
// path that is such a link, or passes through one, refuses before any request; links that stay
// inside are followed as before.
TEST_F(Push, LinksLeadingOutsideNeverTravel) {
  // Its own temporary home, so its real path is not below the first one, whatever name the links
  // to it have.
  TempHome elsewhere;  // outside the current folder and the working copy
  std::ofstream(elsewhere.path() / "secret.txt") << "root:x:0:0";
  put("wc/a.txt", "a");
  put("wc/sub/b.txt", "b");
  fs::create_symlink(elsewhere.path() / "secret.txt", home.path() / "wc" / "k.txt");
  fs::create_directory_symlink(elsewhere.path(), home.path() / "wc" / "out");
  fs::create_symlink("sub/b.txt", home.path() / "wc" / "inside.txt");
  auto r = run({"--json", "repo", "push", "acme/widget", "--files", "wc"});
  ASSERT_EQ(r.status, 0) << r;
  // The followed link is stored as an ordinary file: its own name, with the content of the file it
  // points to.
  EXPECT_EQ(stored, (std::map<std::string, std::string>{{"wc/a.txt", "a"}, {"wc/inside.txt", "b"}, {"wc/sub/b.txt", "b"}}));
  Json env = parse_json(r.out);
  std::map<std::string, Json> by_code;
  for (const auto& h : env["hints"]) by_code[h["code"]] = h;
  ASSERT_TRUE(by_code.contains("LINK_OUTSIDE_LEFT_OUT")) << r.out;
  EXPECT_EQ(by_code["LINK_OUTSIDE_LEFT_OUT"]["level"], "warn");
  EXPECT_EQ(by_code["LINK_OUTSIDE_LEFT_OUT"]["message"],
            "left out 2 link(s) that lead outside the folder being pushed: wc/k.txt, wc/out");

  // The message shows the resolved folder, which differs from the plain path when the temporary
  // directory is itself reached through a link.
  const std::string real_home = fs::canonical(home.path()).string();
  // Three ways out: a link to a file, a file below a linked folder, and the linked folder itself.
  // Each is paired with a harmless file, which must not be sent either.
  for (const std::string named : {"wc/k.txt", "wc/out/secret.txt", "wc/out"}) {
    wiki.clear_requests();
    stored.clear();
    auto refused = run({"repo", "push", "acme/widget", "--files", "wc/a.txt", named});
    EXPECT_EQ(refused.status, 1) << refused;
    EXPECT_EQ(parse_json(refused.err)["error"],
              "refused: '" + named + "' is a link that leads outside " + real_home + ". Nothing was sent.")
        << refused.err;
    EXPECT_TRUE(wiki.requests().empty()) << named;
    EXPECT_TRUE(stored.empty()) << named;
  }
  // Named from inside the working copy, a link to a file inside it is followed.
  auto inside = run({"--json", "repo", "push", "acme/widget", "--files", "wc/inside.txt"});
  ASSERT_EQ(inside.status, 0) << inside;
  EXPECT_EQ(stored["wc/inside.txt"], "b");
}

// The bytes sent are the bytes hashed: a file written to between the hashing read and the sending
// read (here while the page's listing is fetched) refuses the run before the first upload.
TEST_F(Push, AFileChangedBetweenItsReadsIsNotSent) {
  put("big.bin", std::string(4096, 'A'));
  put("other.txt", "o");
  wiki.route("GET", "/api/pages/acme/widget/files", [this](const Request&) {
    // Opening with `in` as well keeps the file from being emptied, so the first 1024 bytes are
    // overwritten and the size stays 4096. A check of the size alone would miss the change. The
    // listing is asked for after the files were hashed, which puts the write between the two
    // reads.
    std::ofstream(home.path() / "big.bin", std::ios::binary | std::ios::in) << std::string(1024, 'B');
    return Reply::json(200, R"({"files": []})");
  });
  auto r = run({"repo", "push", "acme/widget", "--files", "other.txt", "big.bin"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(parse_json(r.err)["error"], "big.bin changed while it was read; nothing was sent for it") << r.err;
  // other.txt is unchanged and comes first, but it shares the request with big.bin and is held
  // back with it.
  EXPECT_EQ(posts(), 0u);
  EXPECT_TRUE(stored.empty());
}

// The form read from the files as it goes out is byte for byte the form written whole: in one
// request, and in parts (each its own message and range of files).
TEST_F(Push, TheFormOnTheWireIsExact) {
  std::string binary(1000, '\0');
  // As 7 and 256 have no common factor, any 256 bytes in a row hold each byte value once. The file
  // thus contains zero bytes and line breaks, which a text-based form writer would spoil.
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 % 256);
  // a.txt ends in a line break of its own, which must stay apart from the one before the next
  // boundary, and c.txt checks that an empty file still gets its section.
  const std::vector<std::pair<std::string, std::string>> files{
      {"a.txt", "alpha\r\n"}, {"d/b.bin", binary}, {"c.txt", ""}};
  for (const auto& [path, content] : files) put(path, content);
  struct Case {
    std::string cap;
    std::vector<std::vector<std::size_t>> parts;  // indexes into files, per request
  };
  // An empty cap leaves the variable unset. With 1000, a.txt (7 bytes) and the binary file (1000)
  // come to 1007 and are split, while the binary file and the empty one make exactly 1000 and
  // share a part.
  for (const Case& c : {Case{"", {{0, 1, 2}}}, Case{"1000", {{0}, {1, 2}}}}) {
    // The first round stored the same files; without clearing them the second would find nothing
    // to send.
    stored.clear();
    wiki.clear_requests();
    std::vector<std::pair<std::string, std::string>> env;
    if (!c.cap.empty()) env.emplace_back("ZORV_WIKI_PUSH_PART_BYTES", c.cap);
    auto r = run({"--json", "repo", "push", "acme/widget", "--files", "a.txt", "d/b.bin", "c.txt", "-m", "M"}, env);
    ASSERT_EQ(r.status, 0) << r;
    const auto sent = wiki.requests_to("POST", "/api/pages/acme/widget/files");
    ASSERT_EQ(sent.size(), c.parts.size()) << c.cap;
    for (std::size_t k = 0; k < sent.size(); ++k) {
      const std::string type = sent[k].header("Content-Type");
      // `boundary=` has 9 characters. The value is read from the header and not assumed, as the
      // expected body has to use the same one.
      const std::string boundary = "--" + type.substr(type.find("boundary=") + 9);
      const std::string message =
          c.parts.size() == 1 ? "M" : fmt::format("M (part {}/{})", k + 1, c.parts.size());
      // The whole body is written out here by hand: the message comes first, then the files in the
      // order of the arguments, without content types, and the closing boundary ends with two more
      // dashes.
      std::string expected = boundary + "\r\nContent-Disposition: form-data; name=\"message\"\r\n\r\n" + message + "\r\n";
      for (std::size_t i : c.parts[k])
        expected += boundary + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + files[i].first +
                    "\"\r\n\r\n" + files[i].second + "\r\n";
      expected += boundary + "--\r\n";
      // Compared inside EXPECT_TRUE, so a mismatch does not print two binary bodies.
      EXPECT_TRUE(sent[k].body == expected) << c.cap << " part " << k + 1;
      auto parts = parse_multipart(type, sent[k].body);
      ASSERT_TRUE(parts);
      // One more than the files, for the message field.
      EXPECT_EQ(parts->size(), c.parts[k].size() + 1);
    }
    EXPECT_EQ(stored["d/b.bin"], binary);
  }
}

// A file written to after its key was taken, while the first files of its request are already on
// the way: the request stops before its last byte, so the wiki never receives a whole request.
TEST_F(Push, AFileChangedAfterItsHashStopsTheRequestMidway) {
  // 2 MiB in front of the changed file, so that a good deal of the request has gone out by the
  // time b.bin is read again.
  put("a.bin", std::string(2 * 1024 * 1024, 'a'));
  put("b.bin", std::string(4096, 'b'));
  wiki.route("GET", "/api/pages/acme/widget/files", [this](const Request&) {
    // Overwrites one byte in place and leaves the size alone, so the content is what gives the
    // change away.
    std::ofstream(home.path() / "b.bin", std::ios::binary | std::ios::in) << "B";
    return Reply::json(200, R"({"files": []})");
  });
  auto r = run({"repo", "push", "acme/widget", "--files", "a.bin", "b.bin"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(parse_json(r.err)["error"], "b.bin changed while it was read; nothing was sent for it") << r.err;
  // The broken-off request is not recorded as an upload, and its handler does not run, so a.bin is
  // not stored either although its bytes came first.
  EXPECT_EQ(posts(), 0u);
  EXPECT_TRUE(stored.empty());
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace zw::test
