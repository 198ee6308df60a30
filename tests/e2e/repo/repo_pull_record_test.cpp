// `repo pull` over a working copy that keeps the record of what clone and pull last wrote: a
// local edit is never overwritten, a file the wiki dropped goes only while unchanged here, and a
// copy made without the record keeps every local file it replaces. Against a wiki that stores
// what it is sent and serves it back, on both pull roads (file by file and the archive).
#include <gtest/gtest.h>

#include <optional>

#include "repo_fixture.h"
#include "support/base64.h"

namespace zw::test {
namespace {

struct PullRecord : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  std::map<std::string, std::string> stored = widget_files();

  PullRecord() {
    wiki.route("GET", "/api/pages/acme/widget", Reply::json(200, R"({"page": {"type": "app", "visibility": "public"}})"));
    wiki.route("GET", "/api/pages/acme/widget/files", [this](const Request& r) {
      const bool recursive = query_value(r, "recursive") == "1";
      return Reply::json(200, Json{{"files", listing(stored, query_value(r, "path"), recursive)}, {"recursive", recursive}}
                                  .dump());
    });
    wiki.route("GET", "/api/pages/acme/widget/archive",
               [this](const Request&) { return Reply::bytes(200, widget_zip(stored), "application/zip"); });
    wiki.route("POST", "/api/pages/acme/widget/files", [this](const Request& r) {
      for (const auto& [path, content] : pushed_files(r)) stored[path] = content;
      publish();
      return Reply::json(200, R"({"commit": "c0ffee00"})");
    });
    publish();
  }
  // The files of one commit, in either of its forms.
  static std::map<std::string, std::string> pushed_files(const Request& r) {
    std::map<std::string, std::string> out;
    const std::string type = r.header("Content-Type");
    if (!type.starts_with("multipart/form-data")) {
      for (const auto& f : Json::parse(r.body)["files"])
        out[f["path"]] = *base64_decode_strict(f["content"].get<std::string>());
      return out;
    }
    const std::string boundary = "--" + type.substr(type.find('=') + 1);
    std::size_t at = 0;
    while ((at = r.body.find("filename=\"", at)) != std::string::npos) {
      const std::size_t end = r.body.find('"', at + 10);
      const std::size_t start = r.body.find("\r\n\r\n", end) + 4;
      out[r.body.substr(at + 10, end - at - 10)] = r.body.substr(start, r.body.find("\r\n" + boundary, start) - start);
      at = end;
    }
    return out;
  }
  // The routes of one file each, as the store now holds them.
  void publish() {
    for (const auto& [path, content] : stored) {
      wiki.route("GET", "/api/pages/acme/widget/files/" + path, Reply::bytes(200, content));
      wiki.route("DELETE", "/api/pages/acme/widget/files/" + path, [this, path](const Request&) {
        stored.erase(path);
        return Reply::json(200, Json{{"removed", {path}}, {"commit", "dead0000"}}.dump());
      });
    }
  }
  fs::path dir() const { return home.path() / "widget"; }
  CliResult run(std::vector<std::string> args, std::optional<fs::path> cwd = std::nullopt) const {
    CliRun r(home);
    r.wiki(wiki);
    if (cwd) r.cwd(*cwd);
    return r.run(args);
  }
  void put(const std::string& rel, const std::string& content) const {
    fs::create_directories((dir() / rel).parent_path());
    std::ofstream(dir() / rel, std::ios::binary | std::ios::trunc) << content;
  }
  static std::optional<std::string> text_at(const fs::path& p) {
    if (!fs::is_regular_file(p)) return std::nullopt;
    return file_text(p);
  }
  Json record() const { return parse_json(file_text(dir() / ".zorv/pulled.json")); }
};

std::string hash_of(const std::string& s) { return *git_blob_hash(s); }

TEST_F(PullRecord, LocalAndWikiChangesOnBothRoads) {
  // Files no case touches, changed on the wiki (and one added) to tip a pull onto the archive.
  const std::vector<std::string> filler{"page.json", "src/util.c", "src/lib/x.h", "docs/a b/#1.txt", "boards/r2.kicad"};
  struct Case {
    const char* name;
    std::map<std::string, std::string> local;  // edits here after the clone
    std::map<std::string, std::string> wiki;   // edits on the wiki
    std::vector<std::string> wiki_deleted;
    bool no_record = false;  // a copy made before the record existed
    // Afterwards: the working copy's bytes (nullopt: gone), `.zorv/incoming/`, `.zorv/replaced/`.
    std::map<std::string, std::optional<std::string>> after;
    std::map<std::string, std::string> incoming, replaced;
    std::vector<std::string> codes;  // the hints besides the road's summary
  } cases[] = {
      {"a local edit stays, nothing is fetched for it",
       {{"README.md", "my unsaved local work"}}, {}, {}, false,
       {{"README.md", "my unsaved local work"}}, {}, {}, {}},
      {"a wiki edit replaces the unchanged local file",
       {}, {{"src/main.c", "int main(){return 2;}\n"}}, {}, false,
       {{"src/main.c", "int main(){return 2;}\n"}}, {}, {}, {}},
      {"changed on both sides: the local file stays, the wiki's goes to incoming",
       {{"docs/guide.md", "my guide"}}, {{"docs/guide.md", "their guide"}}, {}, false,
       {{"docs/guide.md", "my guide"}}, {{"docs/guide.md", "their guide"}}, {}, {"PULL_LOCAL_EDIT_KEPT"}},
      {"deleted on the wiki: removed while unchanged here, kept when changed",
       {{"boards/r1.kicad", "(my board)"}}, {}, {"LICENSE", "boards/r1.kicad"}, false,
       {{"LICENSE", std::nullopt}, {"boards/r1.kicad", "(my board)"}}, {}, {{"LICENSE", "MIT\n"}},
       {"PULL_REMOVED", "PULL_REMOVED_ON_WIKI_KEPT"}},
      {"no record: the replaced local bytes are kept, unlisted files stay",
       {{"README.md", "an old local edit"}}, {{"README.md", "# widget v2\n"}}, {"LICENSE"}, true,
       {{"README.md", "# widget v2\n"}, {"LICENSE", "MIT\n"}}, {}, {{"README.md", "an old local edit"}},
       {"PULL_LOCAL_COPIES_KEPT"}},
  };
  for (const bool archive : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (archive ? ", archive" : ", file by file"));
      fs::remove_all(dir());
      stored = widget_files();
      publish();
      auto cloned = run({"repo", "clone", "acme/widget"});
      ASSERT_EQ(cloned.status, 0) << cloned;
      ASSERT_TRUE(fs::exists(dir() / ".zorv/pulled.json"));
      if (c.no_record) fs::remove_all(dir() / ".zorv");
      for (const auto& [p, t] : c.local) put(p, t);
      for (const auto& [p, t] : c.wiki) stored[p] = t;
      for (const auto& p : c.wiki_deleted) stored.erase(p);
      if (archive) {
        for (const auto& p : filler) stored[p] = "filler " + p;
        stored["new.txt"] = "new on the wiki";
      }
      publish();
      wiki.clear_requests();

      auto r = run({"--json", "repo", "pull", "acme/widget", "--dir", "widget"});
      ASSERT_EQ(r.status, 0) << r;
      Json env = parse_json(r.out);
      ASSERT_TRUE(env.is_object()) << r.out;
      std::vector<std::string> codes = c.codes;
      codes.insert(codes.begin(), archive ? "PULL_VIA_ARCHIVE" : "PULL_INCREMENTAL");
      EXPECT_EQ(hint_codes(env), codes) << r.out;
      EXPECT_EQ(wiki.requests_to("GET", "/api/pages/acme/widget/archive").size(), archive ? 1u : 0u);

      for (const auto& [p, t] : c.after) EXPECT_EQ(text_at(dir() / p), t) << p;
      for (const auto& [p, t] : c.incoming) EXPECT_EQ(text_at(dir() / ".zorv/incoming" / p), t) << p;
      for (const auto& [p, t] : c.replaced) EXPECT_EQ(text_at(dir() / ".zorv/replaced" / p), t) << p;
      EXPECT_EQ(fs::exists(dir() / ".zorv/incoming"), !c.incoming.empty());
      EXPECT_EQ(fs::exists(dir() / ".zorv/replaced"), !c.replaced.empty());
      // Every other listed file holds the wiki's bytes.
      for (const auto& [p, t] : stored) {
        if (!c.after.contains(p)) {
          EXPECT_EQ(text_at(dir() / p), t) << p;
        }
      }
      // A hint names each path it is about.
      for (const auto& h : env["hints"]) {
        const std::string m = h["message"];
        if (h["code"] == "PULL_LOCAL_EDIT_KEPT") {
          for (const auto& [p, t] : c.incoming) EXPECT_NE(m.find(p), std::string::npos) << m;
          EXPECT_NE(h["action"].get<std::string>().find("remove the local file and pull again"), std::string::npos);
        }
        if (h["code"] == "PULL_LOCAL_COPIES_KEPT" || h["code"] == "PULL_REMOVED") {
          for (const auto& [p, t] : c.replaced) EXPECT_NE(m.find(p), std::string::npos) << m;
        }
        if (h["code"] == "PULL_REMOVED_ON_WIKI_KEPT") {
          EXPECT_NE(m.find("boards/r1.kicad"), std::string::npos) << m;
        }
      }

      // The record names what this pull left from the wiki: a kept local edit keeps the hash of
      // what was written before it, a removed file leaves the record.
      Json rec = record();
      for (const auto& [p, t] : stored) {
        const std::string want = c.local.contains(p) && !c.no_record ? hash_of(widget_files()[p]) : hash_of(t);
        EXPECT_EQ(rec[p], want) << p;
      }
      for (const auto& p : c.wiki_deleted)
        EXPECT_EQ(rec.contains(p), c.local.contains(p)) << p;  // kept and changed here: still warned next time

      // Pulling again changes nothing more and moves nothing more.
      auto again = run({"--json", "repo", "pull", "acme/widget", "--dir", "widget"});
      ASSERT_EQ(again.status, 0) << again;
      for (const auto& [p, t] : c.after) EXPECT_EQ(text_at(dir() / p), t) << p;
      EXPECT_EQ(parse_json(again.out)["data"]["changed"], 0) << again.out;
    }
  }
}

TEST_F(PullRecord, RemovingAKeptEditTakesTheWikisVersion) {
  ASSERT_EQ(run({"repo", "clone", "acme/widget"}).status, 0);
  put("README.md", "mine");
  stored["README.md"] = "theirs";
  publish();
  auto first = run({"repo", "pull", "acme/widget", "--dir", "widget"});
  ASSERT_EQ(first.status, 0) << first;
  EXPECT_NE(first.err.find("[PULL_LOCAL_EDIT_KEPT]"), std::string::npos) << first.err;
  EXPECT_EQ(file_text(dir() / "README.md"), "mine");
  fs::remove(dir() / "README.md");
  auto second = run({"--json", "repo", "pull", "acme/widget", "--dir", "widget"});
  ASSERT_EQ(second.status, 0) << second;
  EXPECT_EQ(hint_codes(parse_json(second.out)), std::vector<std::string>{"PULL_INCREMENTAL"});
  EXPECT_EQ(file_text(dir() / "README.md"), "theirs");
  EXPECT_EQ(record()["README.md"], hash_of("theirs"));
}

TEST_F(PullRecord, AFileRemovedOnTheWikiDoesNotComeBackWithTheNextPush) {
  // The wiki also lists a record of its own: it never replaces the copy's.
  stored[".zorv/pulled.json"] = R"({"README.md": "0000000000000000000000000000000000000000"})";
  publish();
  ASSERT_EQ(run({"repo", "clone", "acme/widget"}).status, 0);
  EXPECT_EQ(record()["README.md"], hash_of("# widget\n"));
  auto rm = run({"repo", "rm", "acme/widget", "LICENSE"});
  ASSERT_EQ(rm.status, 0) << rm;
  ASSERT_FALSE(stored.contains("LICENSE"));

  auto pulled = run({"--json", "repo", "pull", "acme/widget", "--dir", "widget"});
  ASSERT_EQ(pulled.status, 0) << pulled;
  EXPECT_EQ(hint_codes(parse_json(pulled.out)), (std::vector<std::string>{"PULL_INCREMENTAL", "PULL_REMOVED"}));
  EXPECT_FALSE(fs::exists(dir() / "LICENSE"));
  EXPECT_EQ(file_text(dir() / ".zorv/replaced/LICENSE"), "MIT\n");

  put("README.md", "# widget, edited\n");
  wiki.clear_requests();
  auto pushed = run({"--json", "repo", "push", "acme/widget", "--files", "."}, dir());
  ASSERT_EQ(pushed.status, 0) << pushed;
  EXPECT_FALSE(stored.contains("LICENSE"));
  EXPECT_EQ(stored["README.md"], "# widget, edited\n");
  // The record and its folder never travel.
  const auto posts = wiki.requests_to("POST", "/api/pages/acme/widget/files");
  ASSERT_EQ(posts.size(), 1u);
  for (const auto& [path, content] : pushed_files(posts[0])) {
    EXPECT_FALSE(path.starts_with(".zorv")) << path;
    EXPECT_NE(path, "LICENSE");
  }
}

TEST_F(PullRecord, TheFileByFileCloneRecordsWhatItWrote) {
  stored[".zorv/pulled.json"] = "{}";
  publish();
  wiki.route("GET", "/api/pages/acme/widget/archive", Reply::json(500, "{}"));
  auto r = run({"repo", "clone", "acme/widget"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_NE(r.err.find("CLONE_ARCHIVE_FALLBACK"), std::string::npos) << r.err;
  EXPECT_TRUE(wiki.requests_to("GET", "/api/pages/acme/widget/files/.zorv/pulled.json").empty());
  Json want = Json::object();
  for (const auto& [p, t] : widget_files()) want[p] = hash_of(t);
  EXPECT_EQ(record(), want);
}

}  // namespace
}  // namespace zw::test
