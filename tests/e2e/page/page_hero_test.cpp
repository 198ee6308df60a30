// `page hero` end to end: what it sends for each mode, the local hardware precheck, the push of a
// local picture, the title-bar check and the two "unavailable" shows.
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

namespace fs = std::filesystem;

// The first 33 bytes of a PNG: signature and IHDR with the given size.
std::string png_head(std::uint32_t width, std::uint32_t height) {
  // The length is given because the literal holds NUL bytes, at which a plain C string conversion
  // would stop: 8 bytes of signature, 4 of chunk length and 4 of chunk type make 16.
  std::string out("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  // PNG stores sizes with the high byte first, width before height: 1600 is 0x640 and goes out as
  // 00 00 06 40.
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
  // 16 + 8 + 9 gives the 33 bytes. The last four are the chunk's checksum, left at zero, so these
  // headers pass only while the precheck reads the size without verifying it.
  out += std::string("\x08\x06\0\0\0\0\0\0\0", 9);
  return out;
}

// Serves one page, acme/widget, from the fake wiki. A test puts files into `work`, calls hero(),
// and reads back what reached the wiki with hero_bodies() and pushes(). Both cover the requests
// since the start of the test or the last clear_requests(), so counts add up over several runs.
class PageHero : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;
  // Must stay below `home`: members are initialised in declaration order and this one calls
  // home.path().
  fs::path work = home.path() / "work";

  // The page starts out as hardware, so `--image` with a local file meets the precheck unless a
  // test calls gated(false).
  void SetUp() override {
    fs::create_directories(work);
    wiki.route("POST", "/api/pages/acme/widget/hero", Reply::json(200, R"({"ok": true})"));
    wiki.route("GET", "/api/pages/acme/widget/hero", Reply::json(200, R"({"hero": {"headline": "Hi"}})"));
    wiki.route("POST", "/api/pages/acme/widget/files", Reply::json(200, R"({"commit": "abc"})"));
    gated(true);
  }
  void gated(bool hardware) {
    wiki.route("GET", "/api/pages/acme/widget",
               Reply::json(200, hardware ? R"({"page": {"type": "Hardware", "kind": "board"}})"
                                         : R"({"page": {"type": "app"}})"));
  }
  // Binary mode keeps the line-ending bytes of a PNG signature as they are. The temporary stream
  // closes at the end of its statement, so the file is complete before the program starts.
  void put(const std::string& name, const std::string& bytes) const {
    fs::create_directories((work / name).parent_path());
    std::ofstream(work / name, std::ios::binary) << bytes;
  }
  // Runs inside `work`, so relative names given to `--image` and `--screenshot` resolve to what
  // put() wrote. With no words it is the plain show.
  CliResult hero(std::vector<std::string> words, std::vector<std::pair<std::string, std::string>> env = {}) const {
    words.insert(words.begin(), {"--json", "page", "hero", "acme/widget"});
    CliRun run(home);
    run.wiki(wiki).cwd(work);
    for (auto& [k, v] : env) run.env(k, v);
    return run.run(words);
  }
  // Parsing and printing again removes differences in spacing, but the results are compared as
  // text, so the key order in the expected strings matters.
  std::vector<std::string> hero_bodies() const {
    std::vector<std::string> out;
    for (const Request& r : wiki.requests_to("POST", "/api/pages/acme/widget/hero"))
      out.push_back(json::compact(parse_json(r.body)));
    return out;
  }
  // The repository paths and message of each asset commit.
  std::vector<std::string> pushes() const {
    std::vector<std::string> out;
    for (const Request& r : wiki.requests_to("POST", "/api/pages/acme/widget/files")) {
      auto parts = parse_multipart(r.header("Content-Type"), r.body);
      if (!parts) {
        // An unreadable body is kept as a marker, so the comparison fails visibly instead of
        // coming up one commit short.
        out.push_back("<not multipart>");
        continue;
      }
      std::string line;
      // A file part adds its target path and any other part its content, as in `Set hero
      // asset;screenshots/hero.mp4;`. The picture's bytes are not compared.
      for (const FormPart& p : *parts) line += p.name == "files" ? p.filename.value_or("?") + ";" : p.data + ";";
      out.push_back(line);
    }
    return out;
  }
};

TEST_F(PageHero, ModesSendTheirBodies) {
  // An accent without a headline or image is no change: the current hero is shown and nothing is
  // posted.
  auto shown = hero({"--accent", "#ff0000"});
  ASSERT_EQ(shown.status, 0) << shown;
  EXPECT_EQ(parse_json(shown.out)["data"]["hero"]["headline"], "Hi");
  EXPECT_TRUE(hero_bodies().empty());

  // Clearing wins over a headline given with it; the body holds only a null path.
  ASSERT_EQ(hero({"--clear", "--headline", "Big news"}).status, 0);
  ASSERT_EQ(hero({"--image", "docs/hero.png"}).status, 0);  // names no local file: sent as it is
  ASSERT_EQ(hero({"--headline", "Fast", "--subhead", "very fast", "--accent", "#112233"}).status, 0);
  EXPECT_EQ(hero_bodies(), (std::vector<std::string>{
                               R"({"path":null})", R"({"path":"docs/hero.png"})",
                               R"({"headline":"Fast","subhead":"very fast","screenshot":null,"accent":"#112233"})"}));
  EXPECT_TRUE(pushes().empty());
  EXPECT_TRUE(wiki.requests_to("GET", "/api/pages/acme/widget").empty());  // no local file: no precheck

  // An existing file named by its absolute path is still not pushed as a screenshot: the path goes
  // into the body unchanged. A relative name of a local file is pushed, and an absolute `--image`
  // is refused.
  put("shots/abs.png", png_head(1600, 1000));
  const std::string absolute = (work / "shots/abs.png").string();
  auto screenshot = hero({"--headline", "Fast", "--subhead", "very fast", "--screenshot", absolute});
  ASSERT_EQ(screenshot.status, 0) << screenshot;
  EXPECT_TRUE(pushes().empty());
  EXPECT_EQ(parse_json(hero_bodies().back())["screenshot"], absolute);
}

TEST_F(PageHero, LocalImagePathsAndChromeAreRefused) {
  // Unix, drive-letter and network-share forms are refused by their shape alone, as none of these
  // files exists. `--clear` does not get round the check.
  for (const std::string image : {"/abs/hero.png", "C:\\x\\hero.png", "\\\\server\\share\\hero.png"}) {
    auto r = hero({"--clear", "--image", image});
    EXPECT_EQ(r.status, 1) << r;
    const Json err = parse_json(r.err);
    EXPECT_EQ(err["data"]["image"], image) << r;
    EXPECT_EQ(err["hints"][0]["code"], "IMAGE_IS_LOCAL_PATH") << r;
  }
  auto chrome = hero({"--image", "docs/hero.png", "--chrome"});
  EXPECT_EQ(chrome.status, 1) << chrome;
  EXPECT_NE(chrome.err.find("--chrome / --no-chrome apply to a billboard"), std::string::npos) << chrome;
  EXPECT_TRUE(hero_bodies().empty());
}

TEST_F(PageHero, HardwarePrecheckOnTheHeader) {
  struct Case {
    std::uint32_t width, height;
    bool passes;
  };
  // The limits from both sides: 1599 is one pixel too narrow, while 1600x1019 (ratio about 1.570)
  // passes and 1600x1020 (about 1.569) does not. Height 0 must come out as a refusal, not as a
  // division by zero.
  const Case cases[] = {{1600, 1000, true},  {1920, 1200, true}, {1600, 1019, true},
                        {1599, 1000, false}, {1600, 1020, false}, {1600, 0, false}};
  for (const Case& c : cases) {
    put("hero.png", png_head(c.width, c.height));
    // Makes the counts below belong to this size alone; otherwise the bodies of earlier passing
    // sizes would be counted too.
    wiki.clear_requests();
    auto r = hero({"--image", "./hero.png"});
    const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height);
    if (c.passes) {
      EXPECT_EQ(r.status, 0) << label << r;
      EXPECT_EQ(hero_bodies().size(), 1u) << label;
      continue;
    }
    EXPECT_EQ(r.status, 1) << label << r;
    const Json err = parse_json(r.err);
    // The path is reported as `hero.png` although `./hero.png` was typed.
    EXPECT_EQ(err["data"], Json::parse(R"({"stage": "hardware_precheck", "ref": "acme/widget", "path": "hero.png"})"))
        << label;
    EXPECT_EQ(err["hints"][0]["code"], "HARDWARE_HERO_INVALID") << label;
    EXPECT_EQ(err["hints"][1]["code"], "HARDWARE_PRECHECK") << label;
    EXPECT_TRUE(hero_bodies().empty()) << label;
    EXPECT_TRUE(pushes().empty()) << label;
  }
  // Ten bytes are too short to hold a size, and that is refused under the same code as a wrong
  // size.
  put("tiny.png", "0123456789");
  wiki.clear_requests();
  auto tiny = hero({"--image", "tiny.png"});
  EXPECT_EQ(tiny.status, 1) << tiny;
  EXPECT_NE(tiny.err.find("HARDWARE_HERO_INVALID"), std::string::npos);

  // "0" turns it off; anything else leaves it on.
  wiki.clear_requests();
  EXPECT_EQ(hero({"--image", "tiny.png"}, {{"ZORV_WIKI_HARDWARE_PRECHECK", "0"}}).status, 0);
  EXPECT_EQ(hero({"--image", "tiny.png"}, {{"ZORV_WIKI_HARDWARE_PRECHECK", "00"}}).status, 1);
  // Only the run with "0" posted; the run with "00" was stopped before sending.
  EXPECT_EQ(hero_bodies().size(), 1u);

  // Not a hardware page: no gate.
  gated(false);
  EXPECT_EQ(hero({"--image", "tiny.png"}).status, 0);
}

TEST_F(PageHero, LocalPicturesArePushedFirst) {
  // The page is hardware and these bytes are no PNG, yet the run succeeds: the precheck does not
  // hold back this billboard screenshot.
  put("clip.mp4", "not a png at all");
  put("shots/Hero.PNG", png_head(1600, 1000));
  put("noext", png_head(1600, 1000));
  ASSERT_EQ(hero({"--headline", "Fast", "--subhead", "very fast", "--screenshot", "clip.mp4"}).status, 0);
  ASSERT_EQ(hero({"--image", "shots/Hero.PNG"}).status, 0);
  ASSERT_EQ(hero({"--image", "noext"}).status, 0);
  // The target name is fixed but for the extension, which is lowercased (`Hero.PNG` gives
  // `hero.png`) and falls back to png when the file has none.
  EXPECT_EQ(pushes(), (std::vector<std::string>{"Set hero asset;screenshots/hero.mp4;",
                                                "Set hero asset;screenshots/hero.png;",
                                                "Set hero asset;screenshots/hero.png;"}));
  const auto bodies = hero_bodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(parse_json(bodies[0])["screenshot"], "screenshots/hero.mp4");
  EXPECT_EQ(bodies[1], R"({"path":"screenshots/hero.png"})");

  // From here the push is refused, and the hero must not be set to a picture that never arrived:
  // the count of bodies stays at three.
  wiki.route("POST", "/api/pages/acme/widget/files", Reply::json(403, R"({"error": "read-only page"})"));
  auto refused = hero({"--image", "noext"});
  EXPECT_EQ(refused.status, 1) << refused;
  EXPECT_NE(refused.err.find("auto-push of noext failed (HTTP 403): read-only page"), std::string::npos) << refused;
  EXPECT_EQ(hero_bodies().size(), 3u);
}

TEST_F(PageHero, TitleBarCheck) {
  const std::vector<std::string> billboard{"--headline", "Fast", "--subhead", "very fast"};
  // After posting, the program fetches the composed hero and compares it with the flag. Here the
  // title bar is present although `--no-chrome` asked for none, which gives a hint but no failure.
  wiki.route("GET", "/hero/acme/widget", Reply::bytes(200, "<html><div>Zorv webview</div></html>", "text/html"));
  auto with = billboard;
  with.push_back("--no-chrome");
  auto shown_with = hero(with);
  ASSERT_EQ(shown_with.status, 0) << shown_with;
  const Json hints = parse_json(shown_with.out)["hints"];
  ASSERT_EQ(hints.size(), 1u) << shown_with.out;
  EXPECT_EQ(hints[0]["code"], "CHROME_NOT_APPLIED");
  EXPECT_NE(hints[0]["message"].get<std::string>().find("composed it with the title bar"), std::string::npos);
  EXPECT_EQ(parse_json(hero_bodies().back())["chrome"], false);

  wiki.route("GET", "/hero/acme/widget", Reply::bytes(200, "<html>plain</html>", "text/html"));
  auto without = billboard;
  without.push_back("--chrome");
  auto shown_without = hero(without);
  ASSERT_EQ(shown_without.status, 0) << shown_without;
  EXPECT_NE(shown_without.out.find("composed it without the title bar"), std::string::npos) << shown_without.out;

  // When the composed hero cannot be fetched there is nothing to compare, so the run succeeds
  // without a hint.
  wiki.route("GET", "/hero/acme/widget", Reply::bytes(500, "oops", "text/plain"));
  auto failed = hero(without);
  ASSERT_EQ(failed.status, 0) << failed;
  EXPECT_TRUE(parse_json(failed.out)["hints"].empty()) << failed.out;
}

TEST_F(PageHero, ShowUnavailable) {
  // A 404 without a code is taken as a wiki that lacks this endpoint: status 0, with the endpoint
  // named in the data.
  wiki.route("GET", "/api/pages/acme/widget/hero", Reply::json(404, R"({"error": "Not found"})"));
  auto missing = hero({});
  ASSERT_EQ(missing.status, 0) << missing;
  Json env = parse_json(missing.out);
  EXPECT_EQ(env["status"], "unavailable");
  EXPECT_EQ(env["data"], Json::parse(R"({"endpoint": "/api/pages/acme/widget/hero"})"));
  EXPECT_EQ(env["hints"][0]["code"], "ENDPOINT_NOT_YET_AVAILABLE");

  // The code NO_HERO says that the page exists and has no hero, so the data names the page with a
  // null hero.
  wiki.route("GET", "/api/pages/acme/widget/hero", Reply::json(404, R"({"error": "no hero", "code": "NO_HERO"})"));
  auto coded = hero({});
  ASSERT_EQ(coded.status, 0) << coded;
  env = parse_json(coded.out);
  EXPECT_EQ(env["status"], "unavailable");
  EXPECT_EQ(env["data"], Json::parse(R"({"reference": "acme/widget", "hero": null})"));

  // Any other code is the failure it names: a missing page is no "unavailable" hero.
  wiki.route("GET", "/api/pages/acme/widget/hero",
             Reply::json(404, R"({"error": "page not found", "code": "PAGE_NOT_FOUND"})"));
  auto gone = hero({});
  EXPECT_EQ(gone.status, 1) << gone;
  EXPECT_EQ(gone.out, "") << gone;
  env = parse_json(gone.err);
  EXPECT_EQ(env["status"], "error");
  EXPECT_EQ(env["data"]["http_status"], 404);
  EXPECT_FALSE(env["hints"].empty()) << gone;

  // Only a 404 can turn into "unavailable"; a server error stays a failure.
  wiki.route("GET", "/api/pages/acme/widget/hero", Reply::json(500, R"({"error": "boom"})"));
  EXPECT_EQ(hero({}).status, 1);
}

}  // namespace
}  // namespace zw::test
