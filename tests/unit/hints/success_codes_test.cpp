/*
 * Checks how a server reply turns into hints. A code the client knows gets the client's own level
 * and wording, partly filled from the reply's data, while an unknown code passes through with the
 * server's words. hints_from_response looks at the reply's top-level code and hint as well as its
 * hints array; server_hints is tested on the array alone, and map_success_code on one code at a
 * time. Many cases here concern keys that are absent, null or of the wrong type, since these lead
 * to different results.
 */
#include <gtest/gtest.h>

#include "hints/hints.h"
#include "test_util.h"

namespace zw::hints {
namespace {

using test::codes;
using test::Codes;

Json J(std::string_view text) { return Json::parse(text); }

TEST(ResponseHints, ReplyCodeAndHint) {
  // USE_CURSOR is a known code, so the reply's "server words" are dropped in favour of the
  // client's text.
  Hints h = hints_from_response(J(R"({"code":"USE_CURSOR","hint":"server words"})"));
  ASSERT_EQ(codes(h), Codes{"USE_CURSOR"});
  EXPECT_EQ(h[0].level, HintLevel::info);
  EXPECT_TRUE(h[0].message.starts_with("deep offsets get slower"));

  h = hints_from_response(J(R"({"code":"ODD","hint":"server words"})"));
  ASSERT_EQ(codes(h), Codes{"ODD"});
  EXPECT_EQ(h[0].message, "server words");
  // An unknown code without a hint text has nothing to say and yields no hint. The reverse, a text
  // without a usable code, is kept under SERVER_HINT, and a numeric code counts as no code.
  EXPECT_TRUE(hints_from_response(J(R"({"code":"ODD"})")).empty());
  EXPECT_EQ(codes(hints_from_response(J(R"({"hint":"x"})"))), Codes{"SERVER_HINT"});
  EXPECT_EQ(codes(hints_from_response(J(R"({"code":5,"hint":"x"})"))), Codes{"SERVER_HINT"});
  // No de-duplication here; the printers merge.
  EXPECT_EQ(codes(hints_from_response(J(R"({"hint":"x","hints":[{"message":"y"}]})"))),
            (Codes{"SERVER_HINT", "SERVER_HINT"}));
}

TEST(ServerHints, UnknownElementsPassThrough) {
  Hints h = server_hints(J(R"({"hints":[
      {"code":"A","level":"WARN","message":"m","action":"a","cmd":"c","data":[1]},
      {"level":"warning","hint":"from hint"},
      {"level":"error","message":null,"hint":"ignored"},
      7]})"));
  ASSERT_EQ(codes(h), (Codes{"A", "SERVER_HINT", "SERVER_HINT", "SERVER_HINT"}));
  // "WARN" is not accepted as a level and falls back to info, while "warning" in the next element
  // gives warn.
  EXPECT_EQ(h[0].level, HintLevel::info);
  EXPECT_EQ(h[0].action, "a");
  EXPECT_EQ(h[0].cmd, "c");
  EXPECT_EQ(h[0].data, J("[1]"));
  EXPECT_EQ(h[1].level, HintLevel::warn);
  EXPECT_EQ(h[1].message, "from hint");
  EXPECT_EQ(h[2].level, HintLevel::error);
  // The presence of the message key decides, not its value: a null message gives an empty text and
  // the hint key is not consulted. The element before it has no message key, so its hint is used.
  EXPECT_EQ(h[2].message, "");
  // The bare number 7 still produces a SERVER_HINT with its optional fields unset, so the result
  // has as many hints as the array has elements.
  EXPECT_FALSE(h[3].action.has_value());
  EXPECT_TRUE(server_hints(J(R"({"hints":{}})")).empty());
}

TEST(ServerHints, KnownCodesKeepTheirOwnTexts) {
  Hints h = server_hints(J(R"({"hints":[
      {"code":"REPO_NOT_MATERIALIZED","action":"server action","cmd":"server cmd","level":"error"},
      {"code":"LAYOUT_INVALID","action":"server action","message":null,"hint":"h","data":{"n":1}},
      {"code":"LAYOUT_INVALID","message":""}]})"),
                         "acme/board");
  ASSERT_EQ(h.size(), 3u);
  // For this code the server's level, action and cmd all lose to the client's: the element says
  // error and the hint is a warn.
  EXPECT_EQ(h[0].level, HintLevel::warn);
  EXPECT_EQ(h[0].action, "re-publish to rebuild the page repo; if it keeps failing, tell the wiki maintainers");
  EXPECT_EQ(h[0].cmd, "zorv-wiki pkg publish");
  // LAYOUT_INVALID does take the server's action, and its command is completed with the page
  // reference passed as second argument. A null message falls back to the client's text, unlike
  // for an unknown code, but an empty string, as in the third element, is kept as it is.
  EXPECT_EQ(h[1].action, "server action");
  EXPECT_EQ(h[1].message, "a layout fails the layout.json v1 checks");
  EXPECT_EQ(h[1].cmd, "zorv-wiki page layouts acme/board");
  EXPECT_EQ(h[1].data, J(R"({"n":1})"));
  EXPECT_EQ(h[2].message, "");
}

// Lets a test tell "no data" (nullptr) from "empty data" ("{}"). The parsed Json ends with this
// call, so the returned hint must own whatever it took from it.
std::optional<Hint> success(std::string_view code, const char* data, std::optional<std::string_view> message = {},
                            std::optional<std::string_view> ref = {}) {
  if (data == nullptr) return map_success_code(code, nullptr, message, ref);
  Json d = J(data);
  return map_success_code(code, &d, message, ref);
}

TEST(SuccessCodes, DataDrivenTexts) {
  // The ranked sentence needs both numbers. With one missing, the caller's message is used, and
  // without that a fixed sentence.
  auto preview = success("DISCOVERY_PREVIEW", R"({"your_rank":3,"results_returned":40})", "given");
  EXPECT_EQ(preview->message, "discovery preview: you rank #3 among 40 results for your triggers");
  EXPECT_EQ(success("DISCOVERY_PREVIEW", R"({"your_rank":3})", "given")->message, "given");
  EXPECT_EQ(success("DISCOVERY_PREVIEW", R"({"your_rank":3})")->message, "discovery preview for your triggers");

  // Here the computed text wins over the message passed in. The file that renders may come under
  // render_path or rendered; a name with a space is quoted in the command, and a missing page
  // reference leaves the <owner>/<slug> placeholder.
  auto shadow = success("README_SHADOWED", R"({"edited":"docs.md","render_path":"index.html"})", "ignored", "a/b");
  EXPECT_EQ(shadow->message, "index.html is what renders on the page, so your docs.md change will not be visible");
  EXPECT_EQ(shadow->action, "edit index.html, or delete it to fall back to docs.md");
  EXPECT_EQ(shadow->cmd, "zorv-wiki repo show a/b index.html");
  EXPECT_EQ(success("README_SHADOWED", R"({"rendered":"my page.html"})")->cmd,
            "zorv-wiki repo show <owner>/<slug> 'my page.html'");

  // The stored type describes the page and the release type what was published, so the suggested
  // command moves the page to the release's type, skill. The data is carried on the hint
  // unchanged.
  auto mismatch = success("PAGE_TYPE_MISMATCH", R"({"stored_type":"app","release_type":"skill"})", {}, "a/b");
  EXPECT_EQ(mismatch->message,
            "this page is stored as a app and the release says skill; the release was published, but the page is "
            "still listed, searched and badged as a app");
  EXPECT_EQ(mismatch->action,
            "make the page a skill (it keeps its id, stars, installs, issues and history; --dry-run shows the change "
            "first), or if app is right, set \"type\": \"app\" in package.json and page.json");
  EXPECT_EQ(mismatch->cmd, "zorv-wiki page edit a/b --type skill");
  EXPECT_EQ(mismatch->data, J(R"({"stored_type":"app","release_type":"skill"})"));

  EXPECT_EQ(success("COMMITS_USE_NOREPLY", R"({"commit_email":"x@y"})")->message,
            "your email is private in your Zorv profile, so the commits the wiki makes for you use x@y");
  EXPECT_FALSE(success("COMMITS_USE_NOREPLY", "{}")->data.has_value());
  EXPECT_EQ(success("BREADCRUMBS_AVAILABLE", R"({"count":4})", "ignored")->message,
            "4 approved breadcrumb(s) point to related pages here");
  // The count must be a number; the string "4" gives the general sentence instead.
  EXPECT_EQ(success("BREADCRUMBS_AVAILABLE", R"({"count":"4"})")->message,
            "this page has approved breadcrumbs to related pages");
  // The page named in the data beats the reference from the caller, which serves when there is no
  // data.
  EXPECT_EQ(success("REGISTRY_BUILD_EVALUATED", R"({"page":"acme/x"})", {}, "other/y")->cmd, "zorv-wiki model wait acme/x");
  EXPECT_EQ(success("REGISTRY_BUILD_EVALUATED", nullptr, {}, "other/y")->cmd, "zorv-wiki model wait other/y");
  EXPECT_FALSE(success("ODD", "{}"));
}

// The data picks the variant: is_page_hero raises the level to error and suggests a command,
// serving names the file to point hero.path at, and otherwise the hint is a warning. Without a
// declared file the text says "the declared hero".
TEST(SuccessCodes, HeroDeclarationDangling) {
  auto none = success("HERO_DECLARATION_DANGLING", nullptr, "ignored");
  EXPECT_EQ(none->level, HintLevel::warn);
  EXPECT_EQ(none->message,
            "hero declaration drifted: the manifest points at the declared hero, which ships nowhere. Harmless, but "
            "worth syncing");
  auto page_hero = success("HERO_DECLARATION_DANGLING", R"({"is_page_hero":true,"declared":"h.png"})");
  EXPECT_EQ(page_hero->level, HintLevel::error);
  EXPECT_EQ(page_hero->cmd, "luma-forge pose <owner>/<slug>");
  auto serving = success("HERO_DECLARATION_DANGLING", R"({"declared":"a.png","serving":"b.png"})");
  EXPECT_EQ(serving->action, "point hero.path at b.png (or drop the stale declaration)");
  EXPECT_EQ(success("HERO_DECLARATION_DANGLING", R"({"declared":"a.png"})")->message,
            "hero declaration drifted: the manifest points at a.png, which ships nowhere. Harmless, but worth syncing");
}

TEST(WebUrlHint, FirstPresentKeyDecides) {
  EXPECT_EQ(make_web_url_hint(J(R"({"pr":{"url":"https://u/pr/1"}})"))->message, "https://u/pr/1");
  EXPECT_EQ(make_web_url_hint(J(R"({"data":{"url":"https://u/d"}})"))->code, "WEB_URL");
  // A url key that is present but null ends the search, so the usable pr.url beside it is not
  // tried.
  EXPECT_FALSE(make_web_url_hint(J(R"({"url":null,"pr":{"url":"https://u"}})")));
  EXPECT_FALSE(make_web_url_hint(J(R"({"id":1})")));
}

}  // namespace
}  // namespace zw::hints
