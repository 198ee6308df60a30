// `brand` as the real binary against the fake wiki: what each subcommand sends, prints and
// leaves on disk, and the refusals that send nothing.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/base64.h"
#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

namespace fs = std::filesystem;

// The guide is read through its owner but written as files of the page acme/brand, so reads and
// commits go to different routes.
constexpr const char* kBrandRoute = "/api/owners/acme/brand";
constexpr const char* kCommitRoute = "/api/pages/acme/brand/files";

// Gives the message of the first hint with this code. When there is none it returns a marker such
// as "<no BRAND_PUSHED>", so a failed comparison names the missing hint instead of showing an
// empty text.
std::string hint_message(const Json& envelope, std::string_view code) {
  if (const Json* hs = json::find(envelope, "hints"))
    for (const Json& h : *hs)
      if (h.value("code", "") == code) return h.value("message", "");
  return "<no " + std::string(code) + ">";
}

// A guide that passes the local check.
Json guide(const char* logos = R"({"mark":"logos/mark.svg"})") {
  // The order of the members matters: the confirm test compares the keys of the pushed guide one
  // by one, with logos after typography.
  Json g = Json::parse(R"({"brand_manifest":"1.0","owner":"acme","name":"Acme","status":"starter",
    "colors":{"primary":"#6a3cf0","background":"#fff","text":"#111"},
    "typography":{"display":{"family":"Georgia"},"body":{"family":"Arial"}}})");
  // The logos come in as JSON text so that a test can choose the asset paths. The default names
  // logos/mark.svg; a push test has to write that file, or the command will look for it on the
  // page.
  g["logos"] = Json::parse(logos);
  return g;
}

// A test routes the guide with route_brand(), puts files under work, runs the binary with brand(),
// and then checks three places: the envelope, the recorded requests and the disk. The binary runs
// in work, so relative paths on the command line and in messages start there. home has to stay
// before work, which is built from it.
class Brand : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;
  fs::path work = home.path() / "work";

  void SetUp() override {
    fs::create_directories(work);
    // Whatever a test doesn't route is absent from the wiki. Several tests lean on this, such as a
    // pull of a guide that has no SKILL.md on the page.
    wiki.fallback(Reply::json(404, R"({"error":"not found"})"));
  }

  // JSON mode is the default here. Typed text alone doesn't make standard input a terminal;
  // confirm needs the terminal flag as well.
  CliResult brand(std::vector<std::string> words, bool json = true, bool terminal = false,
                  std::string typed = "") const {
    words.insert(words.begin(), "brand");
    CliRun run(home);
    run.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e").cwd(work).stdin_bytes(std::move(typed));
    if (json) run.env("ZORV_WIKI_JSON", "1");
    if (terminal) run.stdin_terminal();
    return run.run(words);
  }
  // For runs that would hang if the binary opened a FIFO or read a device: the deadline turns the
  // hang into a failed test.
  CliResult run_with_deadline(std::vector<std::string> words) const {
    words.insert(words.begin(), "brand");
    CliRun run(home);
    run.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e").env("ZORV_WIKI_JSON", "1").cwd(work);
    return run.deadline(std::chrono::seconds(5)).run(words);
  }
  // A second call replaces the reply of the first, which lets one test step through several states
  // of the guide.
  void route_brand(const Json& reply) { wiki.route("GET", kBrandRoute, Reply::json(200, reply.dump())); }
  std::vector<std::string> sent() const { return request_lines(wiki); }
  // Only the posts to the page's files, so that reads made on the way don't count as commits.
  std::vector<Request> commits() const { return wiki.requests_to("POST", kCommitRoute); }
  // Creates the folders above the file first, and writes in binary mode so that fonts and broken
  // UTF-8 arrive byte for byte.
  fs::path write(const fs::path& file, std::string_view bytes) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
};

// ---- grammar

TEST_F(Brand, BareShowsHelpAndSetWithoutEditsIsRefused) {
  CliResult bare = brand({}, false);
  // Both streams are joined because the test doesn't care which of them carries the help.
  EXPECT_NE((bare.out + bare.err).find("Usage:"), std::string::npos) << bare;
  EXPECT_NE((bare.out + bare.err).find("confirm"), std::string::npos) << bare;
  CliResult set = brand({"set", "acme"}, false);
  // Missing edits are an error of the command line, so it ends with 2 before the guide is read.
  EXPECT_EQ(set.status, 2) << set;
  EXPECT_NE(set.err.find("EDITS"), std::string::npos) << set;
  EXPECT_EQ(wiki.request_count(), 0u);
}

// ---- show

TEST_F(Brand, ShowPrintsTheViewOrTheReplyAsData) {
  // x isn't part of the human view, but has to survive in JSON mode, where the reply is passed on
  // whole.
  const Json reply = Json{{"owner", "acme"}, {"status", "starter"}, {"brand", guide()}, {"x", 1}};
  route_brand(reply);
  CliResult human = brand({"show", "acme"}, false);
  ASSERT_EQ(human.status, 0) << human;
  EXPECT_EQ(human.out,
            "acme brand guide: starter\n\nname      Acme\ncolors    primary #6a3cf0   background #fff   text #111\n"
            "display   Georgia\nbody      Arial\n");
  // The blanks around the owner are trimmed: both runs must ask for the same path.
  CliResult json = brand({"show", " acme "});
  ASSERT_EQ(json.status, 0) << json;
  EXPECT_EQ(parse_json(json.out)["data"], reply);
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/owners/acme/brand", "GET /api/owners/acme/brand"}));

  // Nothing is routed for this owner, so the 404 comes from the fixture's fallback.
  CliResult missing = brand({"show", "nobody"});
  EXPECT_EQ(missing.status, 1) << missing;
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(parse_json(missing.err)["data"]["http_status"], 404) << missing;
}

// A manifest that is not a regular file cannot be read: the next source of the owner is tried,
// and nothing waits on a FIFO or reads a device without end.
TEST_F(Brand, ManifestsThatAreNotRegularFilesArePassedOver) {
  route_brand(Json{{"owner", "acme"}, {"status", "starter"}, {"brand", guide()}});
  // The signed-in user has another name than the owner in package.json, so the owner asked for
  // tells which source was used.
  wiki.route("GET", "/api/owners/ada/brand", Reply::json(200, R"({"owner":"ada","status":"missing"})"));
  wiki.route("GET", "/auth/me", Reply::json(200, R"({"user":{"username":"ada"}})"));
  const fs::path page = work / "page.json";
  const fs::path package = work / "package.json";
  // Opening a FIFO that has no writer blocks, /dev/zero never ends, and a folder can't be read as
  // a file. The first two are reached only if the kind of file isn't checked before reading.
  const std::function<void(const fs::path&)> forms[] = {
      [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
      [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
      [](const fs::path& p) { fs::create_directory(p); },
  };
  for (const auto& make : forms) {
    wiki.clear_requests();
    // The round before left its odd files under both names. remove_all deletes a link itself, not
    // what it points to, so /dev/zero isn't touched.
    fs::remove_all(page);
    fs::remove_all(package);
    make(page);
    // page.json can't be read and package.json can, so the request for acme proves that the search
    // went on to the next source.
    write(package, R"({"owner":"acme"})");
    CliResult r = run_with_deadline({"show"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(sent(), std::vector<std::string>{"GET /api/owners/acme/brand"});
    // Both unreadable: the signed-in user.
    fs::remove(package);
    // With neither manifest readable the owner has to come from /auth/me, which names ada.
    make(package);
    CliResult me = run_with_deadline({"show"});
    ASSERT_EQ(me.status, 0) << me;
    EXPECT_EQ(parse_json(me.out)["data"]["owner"], "ada");
  }
}

// A reply the reader gives up on is not "no guide": nothing is offered, written or pushed.
TEST_F(Brand, AGuideNestedTooDeeplyIsAReplyThatCouldNotBeRead) {
  // The text is valid JSON with balanced brackets, but its 300 nested arrays go past the limit of
  // 256. The members in front say confirmed and can_edit, so nothing but the depth can stop the
  // commands.
  std::string deep = R"({"owner":"acme","status":"confirmed","can_edit":true,"brand":{"name":"Acme","x":)";
  deep += std::string(300, '[') + std::string(300, ']') + "}}";
  wiki.route("GET", kBrandRoute, Reply::json(200, deep));
  wiki.route("GET", "/auth/me", Reply::json(200, R"({"user":{"username":"ada"}})"));
  // A commit would succeed if one were sent, so the empty list at the end shows that none was
  // tried.
  wiki.route("POST", kCommitRoute, Reply::json(200, "{}"));
  const std::vector<std::vector<std::string>> commands = {
      {"set", "acme", "name=New"}, {"show", "acme"}, {"pull", "acme"}, {"confirm", "acme"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    // Runs on a terminal with the right answer typed, so that confirm has all it needs apart from
    // a readable guide.
    CliResult r = brand(command, true, true, "acme\n");
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("the wiki's reply about acme's brand guide could not be read (it is not JSON, or it nests "
                         "deeper than 256 levels); nothing was changed"),
              std::string::npos)
        << r;
    // This text belongs to a missing guide. Offering to create one here could replace a guide that
    // does exist.
    EXPECT_EQ(r.err.find("create the guide"), std::string::npos) << r;
  }
  EXPECT_TRUE(commits().empty());
  EXPECT_FALSE(fs::exists(work / "acme-brand"));
}

// ---- pull

class Pull : public Brand {
 protected:
  // A guide with two usable assets among paths that must not be used, served together with its two
  // texts. The base SetUp has to run first, as it makes the work folder and sets the 404 fallback.
  void SetUp() override {
    Brand::SetUp();
    // mark and alt name the same file. The u members are a step to the parent, an absolute path, a
    // drive letter, a step hidden behind backslashes and an empty segment; n isn't text at all.
    Json g = guide(R"({"mark":"logos/mark one.svg","alt":"logos/mark one.svg","u1":"../x.svg","u2":"/etc/x.svg",
                      "u3":"C:\\x.svg","u4":"a\\..\\x.svg","u5":"a//b.svg","n":3})");
    g["typography"]["display"]["file"] = "fonts/Inter.woff2";
    route_brand(Json{{"owner", "acme"}, {"status", "starter"}, {"brand", g}});
    // One text comes as a JSON string and the other as plain text. Both have to end up on disk as
    // the text itself, without quotes or escapes.
    wiki.route("GET", "/api/pages/acme/brand/files/SKILL.md", Reply::json(200, R"("# Acme skill\n")"));
    wiki.route("GET", "/api/pages/acme/brand/files/README.md", Reply::text(200, "plain readme"));
    // The length is given because the data starts with a zero byte, which would end a plain C
    // string at once.
    wiki.route("GET", "/api/pages/acme/brand/files/fonts/Inter.woff2", Reply::bytes(200, std::string("\0font", 5)));
    // The route is written with a real blank, while the recorded request shows it as %20.
    wiki.route("GET", "/api/pages/acme/brand/files/logos/mark one.svg", Reply::bytes(200, "<svg/>"));
  }
};

TEST_F(Pull, WritesTheGuideAndItsSafeAssetsOnce) {
  CliResult r = brand({"pull", "acme"});
  ASSERT_EQ(r.status, 0) << r;
  const Json env = parse_json(r.out);
  // The guide comes first, then the texts, then the assets. The logo named twice is fetched and
  // listed once, and none of the u paths appears.
  EXPECT_EQ(env["data"]["files"],
            Json::parse(R"(["brand.json","SKILL.md","README.md","fonts/Inter.woff2","logos/mark one.svg"])"));
  EXPECT_EQ(env["data"]["dir"], "acme-brand");
  EXPECT_EQ(env["data"]["status"], "starter");
  EXPECT_EQ(hint_message(env, "BRAND_PULLED"), "5 file(s) written to acme-brand");
  const fs::path dir = work / "acme-brand";
  const std::string brand_json = *read_file(dir / "brand.json");
  // The file is the indented form with one newline at its end, so formatting it again changes
  // nothing.
  EXPECT_EQ(brand_json, json::pretty(parse_json(brand_json)) + "\n");
  EXPECT_EQ(*read_file(dir / "SKILL.md"), "# Acme skill\n");
  EXPECT_EQ(*read_file(dir / "README.md"), "plain readme");
  EXPECT_EQ(*read_file(dir / "fonts/Inter.woff2"), std::string("\0font", 5));
  EXPECT_EQ(*read_file(dir / "logos/mark one.svg"), "<svg/>");
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET /api/owners/acme/brand", "GET /api/pages/acme/brand/files/SKILL.md",
                        "GET /api/pages/acme/brand/files/README.md",
                        "GET /api/pages/acme/brand/files/fonts/Inter.woff2",
                        "GET /api/pages/acme/brand/files/logos/mark%20one.svg"}));
  // ../x.svg, taken from acme-brand, would land here in the work folder; a//b.svg would have made
  // the folder a checked next.
  EXPECT_FALSE(fs::exists(work / "x.svg"));
  EXPECT_FALSE(fs::exists(dir / "a"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "SKILL.md").c_str(), &st), 0);
  // The mask can be read only by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);  // the child runs under the test's umask
  // Pulled again into --out: the same files, overwritten.
  CliResult again = brand({"pull", "acme", "--out", "acme-brand"});
  ASSERT_EQ(again.status, 0) << again;
  // The first pull left these files in place, so the second also shows that existing files don't
  // stop it.
  EXPECT_EQ(*read_file(dir / "README.md"), "plain readme");
}

TEST_F(Pull, NeverWritesThroughLinksAtNamesOrFolders) {
  const fs::path outside = home.path() / "outside";
  fs::create_directories(outside);
  write(outside / "keep.json", "kept");
  const fs::path dir = work / "d";
  fs::create_directories(dir);
  // Two kinds of link are laid out: a folder on the way to an asset, and the name of a file that
  // pull itself writes.
  fs::create_directory_symlink(outside, dir / "fonts");
  fs::create_symlink(outside / "keep.json", dir / "brand.json");
  CliResult r = brand({"pull", "acme", "-o", "d"});
  ASSERT_EQ(r.status, 0) << r;
  // The font is left out, since its folder is a link, and the rest is still written. brand.json is
  // listed because the link at its name is replaced, not followed.
  EXPECT_EQ(parse_json(r.out)["data"]["files"],
            Json::parse(R"(["brand.json","SKILL.md","README.md","logos/mark one.svg"])"));
  EXPECT_EQ(*read_file(outside / "keep.json"), "kept");
  // One entry means that only keep.json is there; the font didn't slip in through the linked
  // folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::is_symlink(dir / "brand.json"));
  EXPECT_TRUE(fs::is_regular_file(dir / "brand.json"));
}

TEST_F(Brand, PullNeverWritesAnAssetOverTheFixedFiles) {
  // Three of the logos carry the names of files that pull writes itself. Only logos/m.svg is a
  // real asset.
  const Json g = guide(R"({"mark":"brand.json","a":"SKILL.md","b":"README.md","c":"logos/m.svg"})");
  route_brand(Json{{"owner", "acme"}, {"status", "starter"}, {"brand", g}});
  wiki.route("GET", "/api/pages/acme/brand/files/SKILL.md", Reply::text(200, "the skill"));
  wiki.route("GET", "/api/pages/acme/brand/files/README.md", Reply::text(200, "the readme"));
  wiki.route("GET", "/api/pages/acme/brand/files/logos/m.svg", Reply::bytes(200, "<svg/>"));
  // Served so that the fetch would succeed: if the logo path were followed, these bytes would
  // replace the guide.
  wiki.route("GET", "/api/pages/acme/brand/files/brand.json", Reply::bytes(200, "an old guide file"));
  CliResult r = brand({"pull", "acme"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(parse_json(r.out)["data"]["files"], Json::parse(R"(["brand.json","SKILL.md","README.md","logos/m.svg"])"));
  // SKILL.md and README.md are asked for once each, as texts, and brand.json isn't asked for at
  // all.
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/owners/acme/brand", "GET /api/pages/acme/brand/files/SKILL.md",
                                              "GET /api/pages/acme/brand/files/README.md",
                                              "GET /api/pages/acme/brand/files/logos/m.svg"}));
  const fs::path dir = work / "acme-brand";
  EXPECT_EQ(parse_json(*read_file(dir / "brand.json")), g);
  EXPECT_EQ(*read_file(dir / "SKILL.md"), "the skill");
  EXPECT_EQ(*read_file(dir / "README.md"), "the readme");
}

TEST_F(Brand, PullRefusesPrivateAndMissingGuides) {
  for (const char* status : {"private", "missing"}) {
    // The status alone decides; there is no brand member in these replies. The editable_by text
    // turns up as the hint's action below.
    route_brand(Json{{"owner", "acme"}, {"status", status}, {"editable_by", {{"text", "Members of acme."}}}});
    CliResult r = brand({"pull", "acme"});
    EXPECT_EQ(r.status, 1) << r;
    const Json env = parse_json(r.err);
    EXPECT_EQ(hint_codes(env), std::vector<std::string>{status == std::string("private") ? "BRAND_GUIDE_PRIVATE"
                                                                                     : "BRAND_GUIDE_MISSING"});
    EXPECT_EQ(env["hints"][0]["message"], fmt::format("nothing to pull: acme's guide is {}", status));
    EXPECT_EQ(env["hints"][0]["action"], "Members of acme.");
    // Only owner and status are passed on, so editable_by must not show up in the data.
    EXPECT_EQ(env["data"], (Json{{"owner", "acme"}, {"status", status}}));
    EXPECT_FALSE(fs::exists(work / "acme-brand"));
  }
  // The status is compared exactly, so Missing with a capital isn't a refusal. The pull then goes
  // ahead with no guide and two texts that answer 404: it makes the folder, writes no file and
  // still ends with 0.
  route_brand(Json{{"owner", "acme"}, {"status", "Missing"}});
  CliResult pulled = brand({"pull", "acme"});
  EXPECT_EQ(pulled.status, 0) << pulled;
  EXPECT_EQ(parse_json(pulled.out)["data"]["files"], Json::array());
  EXPECT_TRUE(fs::is_directory(work / "acme-brand"));
}

// ---- push

TEST_F(Brand, PushSendsTheGuideItsFilesAndTheTexts) {
  const fs::path dir = work / "guide";
  Json g = guide(R"({"mark":"logos/my mark.svg"})");
  g["typography"]["display"]["file"] = "fonts/f.woff2";
  // The same font is named in two places, but has to be sent as one file.
  g["typography"]["body"]["file"] = "fonts/f.woff2";
  write(dir / "brand.json", g.dump());
  // Large enough to be encoded in several pieces, and not a multiple of three.
  std::string font;
  // The count is 3 times 33333 plus 2, so the base64 text ends in padding. Adding i / 251 shifts
  // the pattern as it goes, so pieces that were swapped or repeated would show.
  for (int i = 0; i < 100'001; ++i) font += static_cast<char>(i * 7 + i / 251);
  write(dir / "fonts/f.woff2", font);
  // Quotes, a newline, a tab, a backslash, a control character and a two-byte letter each have to
  // survive the escaping in the request body.
  const std::string skill = "skill \"text\"\n\twith \\ and \x01 and \xc3\xa9";
  write(dir / "SKILL.md", skill);
  // Not valid UTF-8, so it can't be sent as text and is missing from the files expected below.
  write(dir / "README.md", "\xff\xfe not text");
  // The logo isn't in the folder but is already on the page. One GET settles that, and the push
  // goes on without sending it.
  wiki.route("GET", "/api/pages/acme/brand/files/logos/my mark.svg", Reply::bytes(200, "<svg/>"));
  wiki.route("POST", kCommitRoute, Reply::json(200, R"({"commit":"c1"})"));

  CliResult r = brand({"push", "guide", "-m", "tweak \"\xc3\xa9\""});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/pages/acme/brand/files/logos/my%20mark.svg",
                                              "POST /api/pages/acme/brand/files"}));
  const Json body = parse_json(commits().at(0).body);
  Json want = Json::object();
  want["files"] = Json::array({Json{{"path", "brand.json"}, {"content", json::pretty(g) + "\n"}},
                               Json{{"path", "fonts/f.woff2"}, {"content", base64_encode(font)}, {"encoding", "base64"}},
                               Json{{"path", "SKILL.md"}, {"content", skill}}});
  want["message"] = "tweak \"\xc3\xa9\"";
  // First the parsed content with its order, then the exact bytes of the body, which also fixes
  // the escapes and the lack of blanks.
  EXPECT_EQ(body.dump(), want.dump());
  EXPECT_EQ(commits().at(0).body, json::compact(want));
  const Json env = parse_json(r.out);
  EXPECT_EQ(env["data"], Json::parse(R"({"commit":"c1"})"));
  // A starter guide still needs a person's approval, hence the second hint with the confirm
  // command.
  EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"BRAND_PUSHED", "BRAND_GUIDE_STARTER"}));
  EXPECT_EQ(hint_message(env, "BRAND_PUSHED"), "3 file(s) pushed to acme/brand (starter)");
  EXPECT_EQ(env["hints"][1]["cmd"], "zorv-wiki brand confirm acme");
}

TEST_F(Brand, PushRefusesPathsOutsideTheFolderAndSendsNothing) {
  // The file exists, so the refusal has to come from the path leading out of the folder and not
  // from a failed read.
  write(work / "secret.png", "TOPSECRET-BYTES");
  write(work / "guide/brand.json", guide(R"({"mark":"../secret.png"})").dump());
  wiki.route("POST", kCommitRoute, Reply::json(200, "{}"));
  CliResult r = brand({"push", "guide"});
  EXPECT_EQ(r.status, 1) << r;
  const Json env = parse_json(r.err);
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"BRAND_JSON_INVALID"});
  EXPECT_EQ(env["hints"][0]["message"], "logos.mark: ../secret.png is neither in this directory nor already on acme/brand");
  EXPECT_EQ(env["data"]["owner"], "acme");
  // The page isn't even asked whether it has the file; the path alone is enough to refuse.
  EXPECT_EQ(wiki.request_count(), 0u);
}

// A link that leads out of the guide folder counts as a path outside it: never read, never
// asked for, never sent. A link that stays inside is followed.
TEST_F(Brand, PushNeverFollowsLinksOutOfTheFolder) {
  const fs::path outside = home.path() / "outside";
  write(outside / "id_rsa", "PRIVATE-KEY-BYTES");
  write(outside / "mark.svg", "PRIVATE-LOGO-BYTES");
  write(outside / "SKILL.md", "PRIVATE-SKILL-TEXT");
  const fs::path dir = work / "g";
  fs::create_directories(dir / "fonts");
  // From work/g/fonts three steps up is the home, so the link reaches the key in outside. The
  // logos link sits one level higher and needs two.
  fs::create_symlink("../../../outside/id_rsa", dir / "fonts/Inter.woff2");
  fs::create_directory_symlink("../../outside", dir / "logos");
  // logos/gone.svg doesn't exist behind the link. It must still be reported as leading out, not
  // looked up on the page as a file that is merely missing here.
  Json g = guide(R"({"mark":"logos/mark.svg","wide":"logos/gone.svg"})");
  g["typography"]["display"]["file"] = "fonts/Inter.woff2";
  write(dir / "brand.json", g.dump());
  wiki.route("POST", kCommitRoute, Reply::json(200, "{}"));
  CliResult r = brand({"push", "g", "-m", "t"});
  EXPECT_EQ(r.status, 1) << r;
  const Json env = parse_json(r.err);
  EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"BRAND_JSON_INVALID", "BRAND_JSON_INVALID",
                                                       "BRAND_JSON_INVALID"}));
  // The findings come in a fixed order, typography before logos, with a message for each path, so
  // all are reported in one run.
  EXPECT_EQ(env["hints"][0]["message"], "typography.display.file: fonts/Inter.woff2 is a link that leads out of this "
                                         "directory");
  EXPECT_EQ(env["hints"][1]["message"], "logos.mark: logos/mark.svg is a link that leads out of this directory");
  EXPECT_EQ(env["hints"][2]["message"], "logos.wide: logos/gone.svg is a link that leads out of this directory");
  EXPECT_EQ(wiki.request_count(), 0u);

  // The same guide with its files inside the folder (one through a link that stays inside), and
  // the texts linked from outside: the files go, the texts stay behind.
  fs::remove(dir / "logos");
  fs::remove(dir / "fonts/Inter.woff2");
  write(dir / "assets/Inter.woff2", "FONT");
  fs::create_symlink("../assets/Inter.woff2", dir / "fonts/Inter.woff2");
  write(dir / "logos/mark.svg", "<svg/>");
  write(dir / "logos/gone.svg", "<svg id=w/>");
  // One link is relative and the other absolute, and both leave the folder. A text is optional, so
  // it is left behind, whereas an asset named by the guide stops the push.
  fs::create_symlink("../../outside/SKILL.md", dir / "SKILL.md");
  fs::create_symlink(outside / "id_rsa", dir / "README.md");
  CliResult pushed = brand({"push", "g", "-m", "t"});
  ASSERT_EQ(pushed.status, 0) << pushed;
  ASSERT_EQ(commits().size(), 1u);
  const Json body = parse_json(commits()[0].body);
  std::vector<std::string> paths;
  for (const Json& f : body["files"]) paths.push_back(f["path"].get<std::string>());
  // logos/gone.svg comes before logos/mark.svg although the guide names mark first. The font is
  // sent under the name the guide uses, not under the assets path it links to.
  EXPECT_EQ(paths, (std::vector<std::string>{"brand.json", "fonts/Inter.woff2", "logos/gone.svg", "logos/mark.svg"}));
  EXPECT_EQ(body["files"][1]["content"], base64_encode("FONT"));
  for (const Request& q : wiki.requests()) {
    EXPECT_EQ(q.body.find("PRIVATE"), std::string::npos);
    // Fonts and logos travel as base64, where the plain word can't be found, so the encoded form
    // of the key is searched for too.
    EXPECT_EQ(q.body.find(base64_encode("PRIVATE-KEY-BYTES")), std::string::npos);
  }
  const Json pushed_env = parse_json(pushed.out);
  EXPECT_EQ(hint_message(pushed_env, "BRAND_PUSHED"), "4 file(s) pushed to acme/brand (starter)");
  // The texts left behind are named, each in a warning.
  std::vector<std::string> left_out;
  for (const Json& h : pushed_env["hints"])
    if (h["code"] == "BRAND_LINK_LEFT_OUT") {
      EXPECT_EQ(h["level"], "warn");
      left_out.push_back(h["message"]);
    }
  EXPECT_EQ(left_out, (std::vector<std::string>{"SKILL.md is a link that leads out of g; it was not sent",
                                                "README.md is a link that leads out of g; it was not sent"}));
}

// The guide is the user's file: its numbers travel and come back as written.
TEST_F(Brand, TheGuideKeepsItsNumbersOnPushAndPull) {
  // Each number would change if it were read and written again as a machine number: 1.50 would
  // lose its zero, the thirty digits don't fit in 64 bits, and 1E3 has other spellings.
  const std::string voice = R"("voice":{"n": 1.50, "big": 123456789012345678901234567890, "e": 1E3})";
  std::string text = guide().dump();
  // Inserted as text just before the closing brace, because building it through Json could already
  // rewrite the numbers.
  text.insert(text.size() - 1, "," + voice);
  write(work / "g/brand.json", text);
  write(work / "g/logos/mark.svg", "<svg/>");
  wiki.route("POST", kCommitRoute, Reply::json(200, R"({"commit":"c1"})"));
  CliResult pushed = brand({"push", "g", "-m", "t"});
  ASSERT_EQ(pushed.status, 0) << pushed;
  const std::string sent_guide = parse_json(commits().at(0).body)["files"][0]["content"];
  for (const char* number : {"\"n\": 1.50", "\"big\": 123456789012345678901234567890", "\"e\": 1E3"})
    EXPECT_NE(sent_guide.find(number), std::string::npos) << number << " in " << sent_guide;

  // The pushed text is placed in the reply as it stands, so the pull starts from the very bytes
  // that were sent.
  wiki.route("GET", kBrandRoute,
             Reply::json(200, R"({"owner":"acme","status":"starter","brand":)" + sent_guide + "}"));
  CliResult pulled = brand({"pull", "acme"});
  ASSERT_EQ(pulled.status, 0) << pulled;
  const std::string written = *read_file(work / "acme-brand/brand.json");
  // Byte equality covers the layout too: push and pull have to write the guide in the same form.
  EXPECT_EQ(written, sent_guide);
}

// Fixed names are compared without case: on a file system that ignores case an asset named
// BRAND.JSON would replace the guide.
TEST_F(Brand, PullComparesTheFixedNamesWithoutCase) {
  const Json g = guide(R"({"mark":"logos/m.svg","c5":"BRAND.JSON","c7":"skill.md","c8":"ReadMe.MD"})");
  route_brand(Json{{"owner", "acme"}, {"status", "confirmed"}, {"brand", g}});
  // Replaces the 404 fallback, so that each asset could be fetched and a wrong name would really
  // be written.
  wiki.fallback(Reply::bytes(200, "asset bytes"));
  CliResult r = brand({"pull", "acme"});
  ASSERT_EQ(r.status, 0) << r;
  for (const std::string& line : sent()) {
    EXPECT_EQ(line.find("BRAND.JSON"), std::string::npos) << line;
    EXPECT_EQ(line.find("skill.md"), std::string::npos) << line;
    EXPECT_EQ(line.find("ReadMe.MD"), std::string::npos) << line;
  }
  const fs::path dir = work / "acme-brand";
  // Where the file system ignores case, BRAND.JSON exists as another name for brand.json.
  // equivalent() tells that apart from a second file.
  EXPECT_FALSE(fs::exists(dir / "BRAND.JSON") && !fs::equivalent(dir / "BRAND.JSON", dir / "brand.json"));
  EXPECT_FALSE(fs::exists(dir / "skill.md") && !fs::equivalent(dir / "skill.md", dir / "SKILL.md"));
  EXPECT_EQ(parse_json(*read_file(dir / "brand.json")), g);
}

TEST_F(Brand, PushReportsEveryFindingAndPostsNothing) {
  Json g = guide();
  // A blank name counts as missing, and the status is compared with its case. The extra member
  // isn't an error and must not appear in the list.
  g["name"] = " ";
  g["status"] = "Confirmed";
  g["extra"] = true;
  write(work / "brand.json", g.dump());
  write(work / "logos/mark.svg", "<svg/>");
  // With no folder given, push takes the guide from the working folder.
  CliResult r = brand({"push"});
  EXPECT_EQ(r.status, 1) << r;
  const Json env = parse_json(r.err);
  EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"BRAND_JSON_INVALID", "BRAND_JSON_INVALID"}));
  EXPECT_EQ(env["data"]["errors"], Json::parse(R"([{"field":"name","message":"required"},
      {"field":"status","message":"must be \"starter\" or \"confirmed\""}])"));
  // The local check comes before any request, so no lookup is made for the assets either.
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(Brand, PushWithoutAMessageAndItsLocalErrors) {
  Json g = guide();
  g["status"] = "confirmed";
  g["confirmed_by"] = "ada";
  g["confirmed_at"] = "2024-02-29T23:59:59Z";
  // An unknown member gives a warning, and the push still goes through.
  g["extra"] = 1;
  write(work / "brand.json", g.dump());
  write(work / "logos/mark.svg", "<svg/>");
  wiki.route("POST", kCommitRoute, Reply::json(200, "{}"));
  CliResult r = brand({"push"});
  ASSERT_EQ(r.status, 0) << r;
  const Json body = parse_json(commits().at(0).body);
  EXPECT_EQ(body["message"], "brand guide");
  // The guide and its logo; the texts aren't in the folder and are simply left out.
  EXPECT_EQ(body["files"].size(), 2u);
  const Json env = parse_json(r.out);
  // No starter hint here, because the guide is already confirmed.
  EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"BRAND_JSON_WARNING", "BRAND_PUSHED"}));
  EXPECT_EQ(hint_message(env, "BRAND_PUSHED"), "2 file(s) pushed to acme/brand (confirmed)");

  const std::string before = *read_file(work / "brand.json");
  CliResult missing = brand({"push", "nowhere"}, false);
  EXPECT_EQ(missing.status, 1) << missing;
  EXPECT_NE(missing.err.find("reading nowhere/brand.json"), std::string::npos) << missing;
  write(work / "bad/brand.json", "{");
  CliResult bad = brand({"push", "bad"}, false);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("parsing bad/brand.json"), std::string::npos) << bad;
  // An owner that isn't text counts as no owner. Push takes the page to write to from this member,
  // so it can't go on.
  write(work / "num/brand.json", R"({"owner":3})");
  CliResult num = brand({"push", "num"}, false);
  EXPECT_EQ(num.status, 1);
  EXPECT_NE(num.err.find("brand.json has no `owner`; it must equal the page owner"), std::string::npos) << num;
  // The one commit is from the first run; the three failing runs added none.
  EXPECT_EQ(commits().size(), 1u);
  // Push reads the user's file and must not write it back in another layout.
  EXPECT_EQ(*read_file(work / "brand.json"), before);
}

// ---- set

TEST_F(Brand, SetOnAConfirmedGuideReturnsItToStarter) {
  Json g = guide();
  g["status"] = "confirmed";
  g["confirmed_by"] = "ada";
  g["confirmed_at"] = "2024-02-29T23:59:59Z";
  g["voice"] = "calm";
  route_brand(Json{{"status", "confirmed"}, {"brand", g}});
  wiki.route("POST", kCommitRoute, Reply::json(200, R"({"ok":true})"));
  // The first edit sets the value that is already there. The second is split at its first equals
  // sign and trimmed on both sides: the path is name and the value X=Y.
  CliResult r = brand({"set", "acme", "colors.primary=#6a3cf0", " name = X=Y "});
  ASSERT_EQ(r.status, 0) << r;
  // rfind with position 0 matches only at the start, so the warning has to be the first thing on
  // stderr.
  EXPECT_EQ(r.err.rfind("warning [BRAND_RECONFIRM_NEEDED]: the guide was confirmed; an edit returns it to starter "
                        "until a human confirms it again\n  $ zorv-wiki brand confirm acme\n", 0), 0u) << r;
  const Json env = parse_json(r.out);
  EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"BRAND_PUSHED", "BRAND_GUIDE_STARTER"}));
  EXPECT_EQ(hint_message(env, "BRAND_PUSHED"), "1 file(s) pushed to acme/brand (starter)");
  const Json body = parse_json(commits().at(0).body);
  EXPECT_EQ(body["message"], "brand: set colors.primary, name");
  ASSERT_EQ(body["files"].size(), 1u);
  // Built from the original guide, so the exact comparison below also shows that status keeps its
  // place and voice is untouched. Only the two confirmed members go, as they vouch for a version
  // that has changed.
  Json want = g;
  want["status"] = "starter";
  want["name"] = "X=Y";
  want.erase("confirmed_by");
  want.erase("confirmed_at");
  EXPECT_EQ(body["files"][0]["content"], json::pretty(want) + "\n");
}

TEST_F(Brand, SetRefusalsSendNoCommit) {
  route_brand(Json{{"status", "starter"}, {"brand", guide()}});
  // The second edit is bad, so the good one before it must not be committed either: it is all or
  // nothing. The guide itself is still read once.
  CliResult bogus = brand({"set", "acme", "name=X", "bogus"}, false);
  EXPECT_EQ(bogus.status, 1) << bogus;
  EXPECT_NE(bogus.err.find("edit 'bogus' is not <dot.path>=<value>"), std::string::npos) << bogus;
  EXPECT_EQ(sent(), std::vector<std::string>{"GET /api/owners/acme/brand"});

  // name holds a text, so a path through it has nowhere to go. Replacing the text with an object
  // would lose the value.
  CliResult under = brand({"set", "acme", "name.first=X"}, false);
  EXPECT_EQ(under.status, 1) << under;
  EXPECT_NE(under.err.find("name.first: 'first' sits under a value, not an object"), std::string::npos) << under;

  route_brand(Json{{"status", "missing"}});
  CliResult none = brand({"set", "acme", "a=1"}, false);
  EXPECT_EQ(none.status, 1) << none;
  EXPECT_NE(none.err.find("acme has no brand.json to edit (status missing); create the guide first"),
            std::string::npos)
      << none;

  wiki.clear_requests();
  // The owner is checked before its guide is asked for, so unlike the refusals above not even the
  // GET is sent.
  CliResult dot = brand({"set", ".", "a=1"}, false);
  EXPECT_EQ(dot.status, 1) << dot;
  EXPECT_NE(dot.err.find("refused: '.' cannot stand as a path segment. Nothing was sent."), std::string::npos) << dot;
  EXPECT_EQ(wiki.request_count(), 0u);
  EXPECT_TRUE(commits().empty());
}

// ---- confirm

TEST_F(Brand, ConfirmNeedsATerminal) {
  // Standard input isn't a terminal here, and that is refused before the first request.
  CliResult r = brand({"confirm", "acme"});
  EXPECT_EQ(r.status, 1) << r;
  const Json env = parse_json(r.err);
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"HUMAN_CONFIRM_REQUIRED"});
  EXPECT_EQ(env["hints"][0]["cmd"], "zorv-wiki brand confirm acme");
  EXPECT_EQ(env["data"], (Json{{"owner", "acme"}, {"verb", "confirm"}}));
  EXPECT_EQ(wiki.request_count(), 0u);
}

// Adds what a confirmation needs on top of the base fixture: a guide that may be edited, a
// signed-in user and a page that takes commits. The blanks around ada are there on purpose, as the
// recorded name must be trimmed.
class Confirm : public Brand {
 protected:
  void SetUp() override {
    Brand::SetUp();
    route_brand(Json{{"owner", "acme"}, {"status", "starter"}, {"can_edit", true}, {"brand", guide()}});
    wiki.route("GET", "/auth/me", Reply::json(200, R"({"user":{"username":" ada "}})"));
    wiki.route("POST", kCommitRoute, Reply::json(200, R"({"ok":true})"));
  }
};

TEST_F(Confirm, TheTypedHandleConfirmsTheGuide) {
  // The typed handle is trimmed, so blanks around it still confirm.
  CliResult r = brand({"confirm", "acme"}, true, true, " acme \n");
  ASSERT_EQ(r.status, 0) << r;
  // The view and the prompt go to stderr, which leaves stdout to the envelope that is parsed at
  // the end.
  EXPECT_NE(r.err.find("acme brand guide: starter\n"), std::string::npos) << r;
  EXPECT_NE(r.err.find("\nConfirming records YOU (ada) as the human who approved this guide.\n"
                       "Type the owner handle (acme) to confirm: "),
            std::string::npos)
      << r;
  ASSERT_EQ(commits().size(), 1u);
  const Json body = parse_json(commits()[0].body);
  EXPECT_EQ(body["message"], "brand: confirmed");
  const Json pushed = parse_json(body["files"][0]["content"].get<std::string>());
  EXPECT_EQ(pushed["status"], "confirmed");
  EXPECT_EQ(pushed["confirmed_by"], "ada");
  // Whole seconds in UTC, such as 2024-02-29T23:59:59Z; a time with milliseconds wouldn't match.
  EXPECT_TRUE(std::regex_match(pushed["confirmed_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << pushed;
  // status kept its place; the two new keys were appended.
  std::vector<std::string> keys;
  for (const auto& [k, v] : pushed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"brand_manifest", "owner", "name", "status", "colors", "typography",
                                            "logos", "confirmed_by", "confirmed_at"}));
  EXPECT_EQ(hint_codes(parse_json(r.out)), std::vector<std::string>{"BRAND_PUSHED"});
}

// What the person approves is text for a person in both modes: a terminal gets it without the
// guide's controls, a pipe gets it as it came, and the guide itself is pushed unchanged.
TEST_F(Confirm, TheApprovedViewLosesTheGuidesControlsOnATerminal) {
  // The literal is split because a hex escape takes every hex digit that follows, and \x9b31 would
  // be read as one number. The bytes c2 9b are a control character in UTF-8, which a search for
  // single low bytes would miss.
  const std::string painted = "\x1b[2J\x1b[HAcme\xc2\x9b" "31m\x07";
  Json g = guide();
  g["name"] = painted;
  route_brand(Json{{"owner", "acme"}, {"status", "starter"}, {"can_edit", true}, {"brand", g}});
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    wiki.clear_requests();
    // Built by hand, because brand() can't make stderr a terminal. Standard input is one in both
    // rounds, as confirm insists on it.
    CliRun run(home);
    run.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e").env("ZORV_WIKI_JSON", "1").cwd(work).stdin_bytes("acme\n");
    run.stdin_terminal();
    if (terminal) run.stderr_terminal();
    CliResult r = run.run({"brand", "confirm", "acme"});
    ASSERT_EQ(r.status, 0) << r;
    // Only the controls themselves go; the printable rest of a sequence stays, so the name reads
    // [2J[HAcme31m on a terminal.
    const std::string shown_name = terminal ? std::string("name      [2J[HAcme31m\n") : "name      " + painted + "\n";
    EXPECT_NE(r.err.find(shown_name), std::string::npos) << r;
    // One comparison covers both rounds: on a terminal no escape may be left, in a pipe it has to
    // be there.
    EXPECT_EQ(r.err.find('\x1b') == std::string::npos, terminal) << r;
    EXPECT_NE(r.err.find("Type the owner handle (acme) to confirm: "), std::string::npos) << r;
    ASSERT_EQ(commits().size(), 1u);
    const Json body = parse_json(commits()[0].body);
    EXPECT_EQ(parse_json(body["files"][0]["content"].get<std::string>())["name"], painted);
  }
}

TEST_F(Confirm, AnotherAnswerAbortsAndSendsNothing) {
  // The handle is compared with its case, so ACME isn't acme, and neither an empty line nor the
  // end of input counts as consent.
  for (const char* typed : {"ACME\n", "\n", "\x04"}) {  // \x04: the end of input on a terminal
    wiki.clear_requests();
    CliResult r = brand({"confirm", "acme"}, true, true, typed);
    EXPECT_EQ(r.status, 1) << r;
    // The view and the prompt stand before the envelope on stderr, and neither holds a brace, so
    // the first one starts the JSON.
    const Json env = parse_json(r.err.substr(r.err.find("{")));
    EXPECT_EQ(hint_codes(env), std::vector<std::string>{"BRAND_CONFIRM_ABORTED"});
    EXPECT_EQ(env["data"], (Json{{"owner", "acme"}, {"confirmed", false}}));
    EXPECT_TRUE(commits().empty());
  }
}

TEST_F(Confirm, NotEditableOrNoHandleStopsBeforeThePrompt) {
  // can_edit has to be the value true. The text "yes" doesn't count, and the data below reports it
  // as false.
  route_brand(Json{{"owner", "acme"}, {"can_edit", "yes"}, {"editable_by", {{"text", "Only acme admins."}}},
                   {"brand", guide()}});
  CliResult r = brand({"confirm", "acme"}, true, true, "acme\n");
  EXPECT_EQ(r.status, 1) << r;
  // stderr is parsed whole, without a cut, so this fails if the view or the prompt was printed
  // first.
  const Json env = parse_json(r.err);
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"BRAND_NOT_EDITABLE"});
  EXPECT_EQ(env["hints"][0]["message"], "Only acme admins.");
  EXPECT_EQ(env["data"], (Json{{"owner", "acme"}, {"can_edit", false}}));

  route_brand(Json{{"owner", "acme"}, {"can_edit", true}, {"brand", guide()}});
  // The guide may be edited now, but without a user there is no name to put in confirmed_by.
  wiki.route("GET", "/auth/me", Reply::json(401, R"({"error":"no"})"));
  CliResult anon = brand({"confirm", "acme"}, false, true, "acme\n");
  EXPECT_EQ(anon.status, 1) << anon;
  EXPECT_NE(anon.err.find("the registry did not name you, so confirmed_by cannot be filled"), std::string::npos)
      << anon;
  // The person isn't shown the guide and asked to approve it when the approval couldn't be
  // recorded.
  EXPECT_EQ(anon.err.find("brand guide:"), std::string::npos) << anon;
  EXPECT_TRUE(commits().empty());
}

}  // namespace
}  // namespace zw::test
