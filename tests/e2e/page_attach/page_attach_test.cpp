// `page attach` as the real binary against the fake wiki: the multipart form as a server parses it,
// the records and hints, the refusals that send nothing, the video road through a second server
// standing for the storage host, and the stop before non-image files go to a public page.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/multipart_reader.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

// Full text of the first hint, compared character for character in RecordsInOrderWithTheHints.
// Other tests look only for its code, so a change of wording in the client has to be repeated here
// and nowhere else in this file.
constexpr const char* kUrlsHint =
    "embed the returned wiki paths VERBATIM (![alt](url)); never rewrite them to a bucket hostname, since the wiki "
    "path is where the page access check runs. Attachment URLs are unlisted, not private: anyone holding the URL can "
    "fetch the bytes";

// Each test writes its attachments into a work directory, registers replies on the fake wiki, runs
// the binary from that directory and then reads back both the output envelope and the requests the
// wiki recorded. The routes have to be in place before attach() is called, because the run has
// finished by the time it returns.
class PageAttach : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;
  // Built from home.path(), so it must stay declared after home: members are initialised in
  // declaration order.
  std::filesystem::path work = home.path() / "work";

  void SetUp() override { std::filesystem::create_directories(work); }

  // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
  // before the path is returned. Binary mode keeps CR and LF as given, and an existing file of
  // that name is replaced.
  std::filesystem::path file(const std::string& name, std::string bytes = "bytes") const {
    std::ofstream(work / name, std::ios::binary) << bytes;
    return work / name;
  }
  // Makes a file of a given size without writing its content: an empty file is stretched, and the
  // added range reads as zeros. That keeps the 300 MB case cheap on file systems with holes.
  std::filesystem::path sparse(const std::string& name, std::uintmax_t size) const {
    auto p = file(name, "");
    std::filesystem::resize_file(p, size);
    return p;
  }

  // Running inside the work directory lets tests pass bare names such as big.png, which the
  // expected messages and records repeat as typed. The run is returned by value so that a caller
  // can add more variables, as video() does.
  CliRun runner(bool json) const {
    CliRun run(home);
    run.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e").cwd(work);
    if (json) run.env("ZORV_WIKI_JSON", "1");
    return run;
  }
  // JSON mode is the default because most checks parse the envelope; pass false to test the human
  // text. The words are taken by value since the subcommand is put in front of them.
  CliResult attach(std::vector<std::string> words, bool json = true) const {
    words.insert(words.begin(), {"page", "attach"});
    return runner(json).run(words);
  }
  static std::string error_text(const CliResult& r) { return parse_json(r.err)["data"].value("error", "<none>"); }
  // A body that does not parse is recorded as a test failure and yields an empty list. EXPECT is
  // used because ASSERT cannot be used in a function that returns a value; callers therefore check
  // the size, test for empty or use at(0).
  std::vector<FormPart> parts_of(const Request& r) const {
    auto parts = parse_multipart(r.header("Content-Type"), r.body);
    EXPECT_TRUE(parts) << r.body;
    return parts.value_or(std::vector<FormPart>{});
  }
  // The reply is computed from the parsed form: the url carries the received file name and bytes
  // is the length of the data that arrived. A test can thus see from the client's output what the
  // server got.
  void route_uploads(const std::string& page = "acme/widget") {
    wiki.route("POST", "/api/pages/" + page + "/attachments", [this](const Request& r) {
      auto parts = parts_of(r);
      std::string name = !parts.empty() && parts[0].filename ? *parts[0].filename : "?";
      return Reply::json(200, Json{{"url", "/att/" + name}, {"bytes", parts.empty() ? 0 : parts[0].data.size()}}.dump());
    });
  }
};

// The same upload is sent twice to one route, first by the binary and then by curl, and the two
// parsed forms are compared. Without curl the whole test is skipped, including the checks on the
// binary's own form.
TEST_F(PageAttach, TheFormAsAServerParsesItMatchesCurls) {
  // Twelve bytes: the eight of the PNG signature, then two dashes and a CRLF. The tail looks like
  // pieces of a multipart delimiter, so content handled as text or a form split too early would
  // show up in the data check.
  file("PHOTO.PNG", std::string("\x89PNG\r\n\x1a\n--\r\n", 12));
  wiki.route("POST", "/api/pages/acme/widget/attachments", Reply::json(200, R"({"url":"/att/1"})"));
  if (!std::filesystem::exists("/usr/bin/curl")) GTEST_SKIP() << "no curl";
  auto r = attach({"acme/widget", "PHOTO.PNG", "--allow-secret", "x"});
  ASSERT_EQ(r.status, 0) << r;

  CliRun curl(home);
  curl.program("/usr/bin/curl").cwd(work);
  // The type is spelled out for curl, so the comparison does not depend on curl's own guess from
  // the name. The binary gets no such help and must reach image/png from the upper-case extension.
  auto c = curl.run({"-s", "-F", "file=@PHOTO.PNG;type=image/png", "-F", "allow_secret=x",
                     wiki.url("/api/pages/acme/widget/attachments")});
  ASSERT_EQ(c.status, 0) << c;

  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 2u);
  auto ours = parts_of(reqs[0]);
  ASSERT_EQ(ours.size(), 2u);
  EXPECT_EQ(ours[0].name, "file");
  EXPECT_EQ(ours[0].filename, "PHOTO.PNG");
  EXPECT_EQ(ours[0].content_type, "image/png");
  EXPECT_EQ(ours[0].data, std::string("\x89PNG\r\n\x1a\n--\r\n", 12));
  EXPECT_EQ(ours[1].name, "allow_secret");
  EXPECT_EQ(ours[1].filename, std::nullopt);
  EXPECT_EQ(ours[1].data, "x");
  // The checks above tell which member is off; this one compares the two part lists as a whole,
  // the allow_secret part included.
  EXPECT_EQ(ours, parts_of(reqs[1]));
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-e2e");
}

// Three files make three requests of one part each. Only the image carries a part Content-Type;
// the PDF and the text file go without one.
TEST_F(PageAttach, FileNamesAndPartsAsTheWriterGivesThem) {
  file("spec.pdf", "%PDF");
  // A bare quote would end the quoted filename parameter in the part header, so the form is
  // expected to carry it as %22. The UTF-8 name below goes through byte for byte.
  file("a\"b.txt");
  file("\xc3\xa9t\xc3\xa9.png");
  route_uploads();
  auto r = attach({"acme/widget", "spec.pdf", "a\"b.txt", "\xc3\xa9t\xc3\xa9.png", "--public-ok"});
  ASSERT_EQ(r.status, 0) << r;
  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 3u);  // --public-ok: no page read
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> seen;
  for (const Request& q : reqs) {
    auto parts = parts_of(q);
    ASSERT_EQ(parts.size(), 1u);  // no allow_secret without the option
    seen.emplace_back(parts[0].filename, parts[0].content_type);
  }
  using P = std::pair<std::optional<std::string>, std::optional<std::string>>;
  // Also fixes the order: requests follow the order of the names on the command line.
  EXPECT_EQ(seen, (std::vector<P>{{"spec.pdf", std::nullopt},
                                  {"a%22b.txt", std::nullopt},
                                  {"\xc3\xa9t\xc3\xa9.png", "image/png"}}));
  // Every request has its own boundary.
  EXPECT_NE(reqs[0].header("Content-Type"), reqs[1].header("Content-Type"));
}

TEST_F(PageAttach, RecordsInOrderWithTheHints) {
  file("one.png");
  file("two.zip");
  // two.zip is not an image, so the page's visibility is read first; a private page lets it
  // through without --public-ok.
  wiki.route("GET", "/api/pages/acme/widget", Reply::json(200, R"({"page":{"visibility":"private"}})"));
  // One reply for each upload, in order. The first has its members shuffled and one extra; the
  // second lacks sha256 and bytes and carries a hint of the server's own.
  wiki.route("POST", "/api/pages/acme/widget/attachments",
             {Reply::json(200, R"({"stored":"local","url":"/a/1","sha256":"ab","bytes":5,"extra":1})"),
              Reply::json(200, R"({"url":"/a/2","stored":"local","hint":"thumbnails follow"})")});
  // A record has five members in a fixed order whatever the server sent: "extra" is dropped,
  // absent members become null, and the server's hint is left out because it belongs among the
  // hints.
  const std::string records =
      R"([{"file":"one.png","url":"/a/1","sha256":"ab","bytes":5,"stored":"local"},)"
      R"({"file":"two.zip","url":"/a/2","sha256":null,"bytes":null,"stored":"local"}])";

  auto r = attach({"acme/widget", "one.png", "two.zip"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  Json env = parse_json(r.out);
  EXPECT_EQ(env["status"], "ok");
  EXPECT_EQ(json::compact(env["data"]), R"({"attachments":)" + records + "}");
  // Both records say "local", yet STORED_LOCAL appears once: the advice is given per run, not per
  // file. SERVER_HINT carries the text from the second reply.
  EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"ATTACHMENT_URLS", "STORED_LOCAL", "SERVER_HINT"})) << r;
  EXPECT_EQ(env["hints"][0]["message"], kUrlsHint);
  EXPECT_EQ(env["hints"][1]["level"], "warn");
  EXPECT_EQ(env["hints"][2]["message"], "thumbnails follow");

  // In text mode the object goes to standard output, the advice to standard error.
  wiki.route("POST", "/api/pages/acme/widget/attachments", Reply::json(200, R"({"url":"/a/3","stored":"s3"})"));
  // This reply says "s3" instead of "local", which is why the STORED_LOCAL text must be absent
  // below.
  auto text = attach({"acme/widget", "one.png"}, false);
  ASSERT_EQ(text.status, 0) << text;
  EXPECT_EQ(json::compact(parse_json(text.out)),
            R"({"attachments":[{"file":"one.png","url":"/a/3","sha256":null,"bytes":null,"stored":"s3"}]})");
  EXPECT_NE(text.err.find("ATTACHMENT_URLS"), std::string::npos) << text;
  EXPECT_EQ(text.err.find("STORED_LOCAL"), std::string::npos) << text;
}

// Three files are given and the second one fails. What went up before must still be reported, in
// the error envelope on standard error, and the third file must not be sent.
TEST_F(PageAttach, AFailureAfterAnUploadStillPrintsWhatWentUp) {
  file("a.png");
  file("b.png");
  file("c.png");
  const struct {
    const char* name;
    // Answers b.png; a.png always gets the success that stands before it in the route's list.
    Reply second;
    Json failure;  // the members of the data besides the records and the file
    // The expected hint codes in order: the cause of the failure first, then the note about the
    // partial run, then the usual advice for the record that was kept.
    std::vector<std::string> codes;
  } cases[] = {
      {"refused", Reply::json(413, R"({"error":"too large"})"),
       {{"http_status", 413}, {"response", {{"error", "too large"}}}},
       {"PAYLOAD_TOO_LARGE", "ATTACHMENTS_PARTIAL", "ATTACHMENT_URLS", "STORED_LOCAL"}},
      // Every try of the second file gets no reply at all.
      {"dropped", Reply::hang_up(), Json::object(),
       {"CONNECTION_LOST", "ATTACHMENTS_PARTIAL", "ATTACHMENT_URLS", "STORED_LOCAL"}},
  };
  for (const auto& c : cases) {
    // Requests pile up over the life of the fake wiki, and the checks at the end of the loop must
    // see those of this case only.
    wiki.clear_requests();
    wiki.route("POST", "/api/pages/acme/widget/attachments",
               {Reply::json(200, R"({"url":"/a/1","stored":"local"})"), c.second});
    auto r = attach({"acme/widget", "a.png", "b.png", "c.png"});
    EXPECT_EQ(r.status, 1) << c.name << r;
    EXPECT_EQ(r.out, "") << c.name;
    Json env = parse_json(r.err);
    EXPECT_EQ(env["status"], "error") << c.name;
    Json data = env["data"];
    EXPECT_EQ(json::compact(data["attachments"]),
              R"([{"file":"a.png","url":"/a/1","sha256":null,"bytes":null,"stored":"local"}])")
        << c.name;
    EXPECT_EQ(data["file"], "b.png") << c.name;
    // Only the listed members are compared. A dropped connection has no HTTP status or response to
    // list, so for that case the data must hold an error text instead.
    for (auto& [key, value] : c.failure.items()) EXPECT_EQ(data[key], value) << c.name << key;
    if (c.failure.empty()) {
      EXPECT_TRUE(data["error"].is_string()) << c.name << r;
    }
    EXPECT_EQ(hint_codes(env), c.codes) << c.name << r;
    // The codes check above already requires this hint to exist; the loop only finds it to compare
    // its text. Of three files one went up and b.png failed, which leaves 3 - 1 - 1 = 1 not tried,
    // c.png.
    for (const Json& h : env["hints"]) {
      if (h["code"] == "ATTACHMENTS_PARTIAL") {
        EXPECT_EQ(h["level"], "warn");
        EXPECT_EQ(h["message"],
                  "1 of 3 file(s) went through before b.png failed; they stay on the wiki (under attachments); 1 not "
                  "tried: c.png");
        EXPECT_EQ(h["action"], "re-run with only the files from b.png on");
      }
    }
    // The run stops at the failure: the third file is not sent.
    std::vector<std::optional<std::string>> sent;
    // A dropped upload may be tried several times, so b.png can appear more than once. The checks
    // therefore look at the first and last names and at the absence of c.png, not at the number of
    // requests.
    for (const Request& q : wiki.requests_to("POST", "/api/pages/acme/widget/attachments"))
      sent.push_back(parts_of(q).at(0).filename);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), std::optional<std::string>("c.png")), 0) << c.name;
    EXPECT_EQ(sent.front(), "a.png") << c.name;
    EXPECT_EQ(sent.back(), "b.png") << c.name;
  }

  // In text mode the record is printed too, and a failure of the first file is the plain failure.
  wiki.route("POST", "/api/pages/acme/widget/attachments",
             {Reply::json(200, R"({"url":"/a/1"})"), Reply::json(413, R"({"error":"too large"})")});
  // Standard error holds the record as indented JSON in text mode, hence the space after the colon
  // in the searched text.
  auto text = attach({"acme/widget", "a.png", "b.png"}, false);
  EXPECT_EQ(text.status, 1) << text;
  EXPECT_NE(text.err.find("\"url\": \"/a/1\""), std::string::npos) << text;
  wiki.route("POST", "/api/pages/acme/widget/attachments", Reply::json(413, R"({"error":"too large"})"));
  // Nothing went up before this failure, so the data is compared whole: no attachments, file or
  // not_tried member may be added to the plain HTTP error.
  auto first = attach({"acme/widget", "a.png", "b.png"});
  EXPECT_EQ(first.status, 1) << first;
  EXPECT_EQ(json::compact(parse_json(first.err)["data"]), R"({"http_status":413,"response":{"error":"too large"}})");
}

// A video whose bytes cannot reach the storage host after an image went up: the image's record is
// kept with the storage host named (never its signed address).
TEST_F(PageAttach, AStorageHostThatFailsAfterAnUploadKeepsTheRecord) {
  file("a.png");
  file("v.mp4", "video bytes");
  wiki.route("POST", "/api/pages/acme/widget/attachments", Reply::json(201, R"({"url":"/att/a.png"})"));
  // The upload address points at a loopback port on which the test starts no server. Its query
  // holds a marker word, so a leak of the signed address can be found by a plain search.
  wiki.route("POST", "/api/pages/acme/widget/attachments/videos/presign",
             Reply::json(200, R"({"token":"tk","upload_url":"http://127.0.0.1:9/bucket/v.mp4?X-Sig=SECRET"})"));
  auto r = attach({"acme/widget", "a.png", "v.mp4", "--public-ok"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  const Json env = parse_json(r.err);
  const Json& data = env["data"];
  EXPECT_EQ(data["attachments"].size(), 1u) << r;
  EXPECT_EQ(data["attachments"][0]["url"], "/att/a.png");
  EXPECT_EQ(data["file"], "v.mp4");
  // Host name only: the port, the path and the query of the upload address are left out.
  EXPECT_EQ(data["storage_host"], "127.0.0.1");
  // v.mp4 was the last file, so the list is empty but still present.
  EXPECT_EQ(data["not_tried"], Json::array());
  const std::vector<std::string> codes = hint_codes(env);
  EXPECT_NE(std::find(codes.begin(), codes.end(), "ATTACHMENTS_PARTIAL"), codes.end()) << r;
  EXPECT_NE(std::find(codes.begin(), codes.end(), "STORAGE_UNREACHABLE"), codes.end()) << r;
  // Searches the raw text and not one member, so the hints and their actions are covered too.
  EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << r.err;
}

// Two cases put acceptable files ahead of the bad one. If files were checked one by one as they
// are sent, PHOTO.PNG would already be on the wiki when diagram.svg is refused.
TEST_F(PageAttach, EveryFilesChecksComeBeforeAnyRequest) {
  file("PHOTO.PNG");
  file("diagram.svg");
  file("README");
  file(".env");
  file("spec.pdf");
  route_uploads();
  // The page is public and spec.pdf is no image, so reading the page first would end in the
  // confirmation stop with status 2. The expected status 1 shows that the missing file is noticed
  // earlier.
  wiki.route("GET", "/api/pages/acme/widget", Reply::json(200, R"({"page":{"visibility":"public"}})"));
  const std::string lists = " is not an accepted attachment type";
  // Only the start of each message is compared; RefusalsSendNothing holds the full wording.
  const struct {
    std::vector<std::string> files;
    std::string error_start;
  } cases[] = {
      {{"PHOTO.PNG", "diagram.svg"}, "diagram.svg: '.svg'" + lists},
      {{"diagram.svg"}, "diagram.svg: '.svg'" + lists},
      {{"README"}, "README: '.'" + lists},
      {{".env"}, ".env: '.'" + lists},
      {{"spec.pdf", "PHOTO.PNG", "gone.png"}, "reading attachment gone.png: No such file or directory"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words{"acme/widget"};
    words.insert(words.end(), c.files.begin(), c.files.end());
    auto r = attach(words);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_TRUE(error_text(r).starts_with(c.error_start)) << r;
  }
  // Neither the public-page read nor an upload went out.
  EXPECT_EQ(wiki.request_count(), 0u);
}

// Covers each ground for refusal on its own: type, size, kind of file and absence. The messages
// are compared in full, since they tell the user what to do next.
TEST_F(PageAttach, RefusalsSendNothing) {
  file("diagram.svg");
  file("README");
  // A name that only begins with a dot counts as having no extension, so .env is reported with '.'
  // just like README.
  file(".env");
  // One byte over the image cap: 10 x 1048576 + 1. The message rounds it to 10.0 MB, so size and
  // cap look equal there. For manual.pdf, 30000000 / 1048576 gives the 28.6 MB shown.
  sparse("big.png", 10485761);
  sparse("film.mp4", 300u * 1048576u);
  sparse("manual.pdf", 30000000);
  // Opening a FIFO for reading blocks until a writer appears, so the client has to look at the
  // kind of file before it opens it; otherwise this case would hang. The accepted extension gets
  // it past the type check.
  ASSERT_EQ(::mkfifo((work / "x.log").c_str(), 0600), 0);
  std::filesystem::create_directories(work / "d.zip");
  const std::string lists =
      " is not an accepted attachment type (no SVG, deliberately: SVG is scriptable); the server would reject this "
      "as BAD_ATTACHMENT_TYPE. Images: png/jpg/jpeg/webp/gif. Videos: mp4/webm/mov/m4v/mkv. Files: "
      "log/txt/md/json/yaml/yml/toml/ini/csv/tsv/xml/patch/diff/zip/gz/tgz/tar/kicad_sym/kicad_mod/kicad_sch/"
      "kicad_pcb/kicad_pro/lbr/glb/gltf/step/stp/stl/obj/pdf/hex/uf2/map";
  const struct {
    const char* file;
    std::string error;
  } cases[] = {
      {"diagram.svg", "diagram.svg: '.svg'" + lists},
      {"README", "README: '.'" + lists},
      {".env", ".env: '.'" + lists},
      {"big.png",
       "big.png is 10.0 MB; image attachments cap at 10 MB (the server would 413). Shrink it first"},
      {"film.mp4",
       "film.mp4 is 300.0 MB; video attachments cap at 256 MB (the server would 413). Shrink it first"},
      {"manual.pdf",
       "manual.pdf is 28.6 MB; file attachments cap at 25 MB (the server would 413). Shrink it first"},
      {"x.log", "reading attachment x.log: not a regular file"},
      {"d.zip", "reading attachment d.zip: not a regular file"},
      {"missing.png", "reading attachment missing.png: No such file or directory"},
  };
  for (const auto& c : cases) {
    // With --public-ok the page is not read, so even a refusal that came too late could only show
    // up as an upload.
    auto r = attach({"acme/widget", c.file, "--public-ok"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_EQ(error_text(r), c.error) << r;
  }
  EXPECT_EQ(wiki.request_count(), 0u);
  // The refused file is still there at its full size.
  EXPECT_EQ(std::filesystem::file_size(work / "big.png"), 10485761u);
}

// The other side of the boundary tested with big.png: 10 x 1048576 = 10485760 bytes is accepted.
// The count in the reply comes from the parsed form, so it also shows that the whole file arrived.
TEST_F(PageAttach, AnImageOfExactlyTheCapGoes) {
  sparse("cap.png", 10485760);
  route_uploads();
  auto r = attach({"acme/widget", "cap.png"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(parse_json(r.out)["data"]["attachments"][0]["bytes"], 10485760);
}

// ---- public page check

TEST_F(PageAttach, PublicPageStopsNonImageFiles) {
  file("spec.pdf");
  file("shot.png");
  route_uploads();
  // The owner and slug are capitalised differently from the reference typed below. The expected
  // message uses this spelling, which shows that the name is taken from the reply.
  wiki.route("GET", "/api/pages/acme/widget",
             Reply::json(200, R"({"page":{"owner":"Acme","slug":"Widget","visibility":"public"}})"));
  auto r = attach({"acme/widget", "spec.pdf", "shot.png"});
  // Status 2 sets a stop that waits for the user's consent apart from a failure, which gives 1.
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.out, "");
  Json env = parse_json(r.err);
  EXPECT_EQ(env["status"], "error");
  // Only the file that needs consent is listed, not the image.
  EXPECT_EQ(json::compact(env["data"]), R"({"ref":"Acme/Widget","files":["spec.pdf"]})");
  ASSERT_EQ(hint_codes(env), std::vector<std::string>{"ATTACHMENT_PUBLIC_CONFIRM"});
  EXPECT_EQ(env["hints"][0]["level"], "error");
  EXPECT_EQ(env["hints"][0]["message"],
            "Acme/Widget is public: anyone can download spec.pdf, and it goes out in notification emails.\n"
            "Do not post private design files, customer data or credentials here.\n"
            "To post it anyway, add --public-ok.");
  EXPECT_EQ(env["hints"][0]["action"],
            "if this file is meant to be public, re-run with --public-ok; nothing was uploaded");
  // The single request is the page read. shot.png would be allowed on its own, but it is held back
  // as well, so the run uploads all of its files or none.
  ASSERT_EQ(wiki.request_count(), 1u);
  EXPECT_EQ(wiki.requests()[0].method, "GET");
}

TEST_F(PageAttach, WhenThePageIsReadAndWhatPrivateMeans) {
  file("spec.pdf");
  file("shot.png");
  route_uploads();
  // Only images, or --public-ok: no page read.
  ASSERT_EQ(attach({"acme/widget", "shot.png"}).status, 0);
  // The same file on the same page is sent without a look at the visibility once the option is
  // given.
  ASSERT_EQ(attach({"acme/widget", "spec.pdf", "--public-ok"}).status, 0);
  EXPECT_EQ(wiki.requests_to("GET", "/api/pages/acme/widget").size(), 0u);

  // Each page reply with the exit status it must lead to. An organisation named by org_id or
  // org_name is enough when visibility is null or not a string, with or without the "page"
  // wrapper. The last reply has a visibility that is not a string and no organisation, so it is
  // treated like a public page.
  const struct {
    const char* page;
    int status;
  } cases[] = {
      {R"({"page":{"visibility":"org"}})", 0},
      {R"({"page":{"visibility":null,"org_id":"o1"}})", 0},
      {R"({"visibility":7,"org_name":"acme"})", 0},
      {R"({"page":{"visibility":7}})", 2},
  };
  for (const auto& c : cases) {
    wiki.clear_requests();
    wiki.route("GET", "/api/pages/acme/widget", Reply::json(200, c.page));
    auto r = attach({"acme/widget", "spec.pdf"});
    EXPECT_EQ(r.status, c.status) << c.page << r;
    // Status 0 must come with exactly one upload and status 2 with none.
    EXPECT_EQ(wiki.requests_to("POST", "/api/pages/acme/widget/attachments").size(), c.status == 0 ? 1u : 0u);
  }

  wiki.clear_requests();
  // If the page cannot be read, its visibility is unknown and the run ends there: one request, no
  // upload, and the wiki's status passed on.
  wiki.route("GET", "/api/pages/acme/widget", Reply::json(404, R"({"error":"page not found"})"));
  auto gone = attach({"acme/widget", "spec.pdf"});
  EXPECT_EQ(gone.status, 1) << gone;
  EXPECT_EQ(parse_json(gone.err)["data"]["http_status"], 404);
  EXPECT_EQ(wiki.request_count(), 1u);
}

// ---- videos: presign on the wiki, PUT to the storage host, confirm on the wiki

class PageAttachVideo : public PageAttach {
 protected:
  // Stands for the storage host, on a port of its own, so the requests of the two hosts are
  // recorded apart. A video goes through three steps: presign on the wiki, PUT here, confirm on
  // the wiki.
  FakeWiki storage;
  // expect_secret_kept() searches for the last piece of this path and for the signature value in
  // upload_url(); change them together or that check finds nothing.
  std::string signed_path = "/bucket/clip-7f3a";
  std::string upload_url() const { return storage.url(signed_path + "?X-Sig=s3cr3t"); }

  // Sets up both wiki steps, with the presign reply chosen by the test. Confirm always succeeds,
  // so a test that expects no confirm has to count the requests.
  void route_presign(Json reply) {
    wiki.route("POST", "/api/pages/acme/widget/attachments/videos/presign",
               Reply::json(200, reply.dump()).with_header("X-Zorv-Build-Priority", "background"));
    wiki.route("POST", "/api/pages/acme/widget/attachments/videos/confirm",
               Reply::json(200, R"({"url":"/att/clip.mp4","stored":"s3"})")
                   .with_header("X-Zorv-Build-Priority", "background"));
  }
  // --public-ok is among the default words because a video is not an image and would otherwise
  // cause a page read, which would upset the request counts.
  CliResult video(std::vector<std::string> words = {"acme/widget", "clip.mp4", "--allow-secret", "x",
                                                    "--public-ok"}) const {
    words.insert(words.begin(), {"page", "attach"});
    // These variables, like the priority header on the wiki's replies, give the client something
    // it could wrongly pass on to the storage host.
    return runner(true).env("ZORV_RUN", "background").env("ZORV_WIKI_BUILD_PRIORITY", "background").run(words);
  }
  // The signed address is enough to write to the storage host, so neither its path nor its
  // signature may appear on either stream, whether the run succeeds or fails.
  void expect_secret_kept(const CliResult& r) const {
    for (const std::string* s : {&r.out, &r.err}) {
      EXPECT_EQ(s->find("clip-7f3a"), std::string::npos) << r;
      EXPECT_EQ(s->find("s3cr3t"), std::string::npos) << r;
    }
  }
};

TEST_F(PageAttachVideo, PresignPutAndConfirm) {
  file("clip.mp4", "MP4-BYTES");
  // No content_type in this reply, which is why the PUT below is expected to fall back to
  // application/octet-stream. TheStorageHostsAnswers covers a reply that names one.
  route_presign({{"token", "tk-1"}, {"upload_url", upload_url()}});
  storage.route("PUT", signed_path, Reply::empty(200));
  auto r = video();
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(json::compact(parse_json(r.out)["data"]),
            R"({"attachments":[{"file":"clip.mp4","url":"/att/clip.mp4","sha256":null,"bytes":null,"stored":"s3"}]})");

  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/api/pages/acme/widget/attachments/videos/presign");
  // The size is announced before any byte is sent: "MP4-BYTES" is 9 bytes long.
  EXPECT_EQ(reqs[0].body, R"({"filename":"clip.mp4","bytes":9})");
  EXPECT_EQ(reqs[1].path, "/api/pages/acme/widget/attachments/videos/confirm");
  EXPECT_EQ(reqs[1].body, R"({"token":"tk-1","filename":"clip.mp4"})");
  EXPECT_EQ(reqs[1].header("X-Zorv-Run"), "background");

  auto puts = storage.requests();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].method, "PUT");
  EXPECT_EQ(puts[0].query(), "X-Sig=s3cr3t");
  EXPECT_EQ(puts[0].body, "MP4-BYTES");
  EXPECT_EQ(puts[0].header("Content-Type"), "application/octet-stream");
  // The storage host is not the wiki: the token and the client's own headers must not reach it,
  // not even a User-Agent.
  for (const char* h : {"Authorization", "X-Zorv-Platform", "X-Zorv-Host", "X-Zorv-Run", "X-Zorv-Build-Priority",
                        "User-Agent"})
    EXPECT_FALSE(puts[0].has_header(h)) << h;
}

TEST_F(PageAttachVideo, TheStorageHostsAnswers) {
  file("clip.mp4", "MP4-BYTES");
  FakeWiki third;
  // Answers 200 only if the full body arrives, so following the 307 means sending the file again
  // and not just repeating the request line.
  third.route("PUT", "/moved", [](const Request& q) { return Reply::empty(q.body == "MP4-BYTES" ? 200 : 400); });
  const struct {
    Reply put;
    int status;
    // Compared in full when the run fails. Of the 403 body only the first line is quoted, and the
    // refused ftp redirect is named by scheme, host and port, without the path and query that hold
    // the signature.
    std::string error;
  } cases[] = {
      {Reply::text(403, "SignatureDoesNotMatch\n<xml/>\n"), 1,
       "presigned video upload PUT failed: HTTP 403 SignatureDoesNotMatch. The signature binds the exact byte count "
       "and content type and expires in ~15 minutes; if the file changed since presign or the link aged out, just "
       "re-run the command"},
      // The status came but the body did not: the status stands.
      {Reply::cut(500, "par", 50), 1,
       "presigned video upload PUT failed: HTTP 500 . The signature binds the exact byte count and content type and "
       "expires in ~15 minutes; if the file changed since presign or the link aged out, just re-run the command"},
      {Reply::redirect(307, third.url("/moved")), 0, ""},
      {Reply::redirect(307, "ftp://127.0.0.1:2121/bucket/clip-7f3a?X-Sig=s3cr3t"), 1,
       "PUT to presigned upload URL failed to send: redirect from http://127.0.0.1:" + std::to_string(storage.port()) +
           " to ftp://127.0.0.1:2121 refused"},
  };
  route_presign({{"token", "tk-1"}, {"upload_url", upload_url()}, {"content_type", "video/mp4"}});
  for (const auto& c : cases) {
    storage.route("PUT", signed_path, c.put);
    auto r = video();
    EXPECT_EQ(r.status, c.status) << r;
    if (c.status != 0) {
      EXPECT_EQ(error_text(r), c.error) << r;
    }
    expect_secret_kept(r);
  }
  auto moved = third.requests();
  // Only one of the four replies leads to this server, and it must be asked just once. The type
  // below shows that the header named by presign survives the redirect.
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].header("Content-Type"), "video/mp4");
  // No confirm after a refused PUT.
  EXPECT_EQ(wiki.requests_to("POST", "/api/pages/acme/widget/attachments/videos/confirm").size(), 1u);
}

// Each reply lacks something or has one unusable value, and the run must stop before the file
// leaves the machine. The first case also fixes the order of the checks: its address is useless
// too, but the missing token is reported.
TEST_F(PageAttachVideo, BrokenPresignRepliesSendNoPut) {
  file("clip.mp4", "MP4-BYTES");
  const struct {
    // Plain http is refused for uploads.example, while the loopback address of the fake storage
    // host passes in the other tests. The content_type with a carriage return would otherwise
    // start a second header line in the PUT.
    Json presign;
    std::string error;
  } cases[] = {
      {{{"upload_url", "x"}}, "video presign returned no token"},
      {{{"token", "t"}}, "video presign returned no upload_url"},
      {{{"token", "t"}, {"upload_url", "http://uploads.example/bucket/clip-7f3a?X-Sig=s3cr3t"}},
       "refused: the upload address handed out by the wiki is not https. Nothing was sent."},
      {{{"token", "t"}, {"upload_url", "PLACEHOLDER"}, {"content_type", "video/mp4\rX-Extra: 1"}},
       "video presign returned an unusable content_type"},
  };
  for (auto c : cases) {
    // The marker is replaced by the real storage address, so that the content_type is the only
    // thing wrong with that reply. The loop copies each case because of this change.
    if (c.presign.value("upload_url", "") == "PLACEHOLDER") c.presign["upload_url"] = upload_url();
    route_presign(c.presign);
    auto r = video();
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(error_text(r), c.error) << r;
    expect_secret_kept(r);
  }
  // Counted once after the loop, so it covers all the cases together.
  EXPECT_EQ(storage.request_count(), 0u);
  EXPECT_EQ(wiki.requests_to("POST", "/api/pages/acme/widget/attachments/videos/confirm").size(), 0u);

  // A refusal by the wiki itself is reported as an ordinary HTTP error with its status.
  wiki.route("POST", "/api/pages/acme/widget/attachments/videos/presign", Reply::json(403, R"({"error":"no"})"));
  auto refused = video();
  EXPECT_EQ(refused.status, 1) << refused;
  EXPECT_EQ(parse_json(refused.err)["data"]["http_status"], 403);
}

}  // namespace
}  // namespace zw::test
