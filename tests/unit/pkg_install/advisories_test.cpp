// The downgrade guard and the advice around the install loop: platform siblings, skipped page
// layers, failed sweep installs, changelogs and publish-time pins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/pkg/install/install_advice.h"
#include "road_fixture.h"
#include "support/envelope.h"

namespace zw::pkg {
namespace {

using test::parse_json;
using test::request_lines;

// Checks the notes that surround an install by feeding each advice function small JSON inputs and
// comparing whole messages, commands and levels. The functions that need the wiki get it through
// the fixture's client, and the recorded request lines show which lookups were made and in what
// order. Routes and recorded requests are shared within a test, so a second scenario has to clear
// the requests first. The other functions work on their arguments alone.
class Advisories : public test::RoadFixture {
 protected:
  void SetUp() override {
    test::RoadFixture::SetUp();
    // A path without a route answers 404, so a test routes only the pages that exist.
    // PublishTimePins depends on this for acme/renamed and x, which must fail to resolve by name.
    wiki.fallback(test::Reply::json(404, R"({"error":"not found"})"));
  }
};

TEST_F(Advisories, DowngradesAreRefusedUnlessPinned) {
  const Json working = parse_json(R"({"acme/tool":{"version":"2.0.0"},"acme/lib":{"version":"1.0.0"}})");
  // Resolved rows come in two shapes, a full "name" or an "owner" with a "slug", and both must
  // match the working keys. Only acme/tool goes backwards, from 2.0.0 to 1.4.0; acme/lib goes up
  // and acme/new has no earlier version to compare.
  const Json resolved = parse_json(R"([{"name":"acme/lib","version":"1.1.0"},
                                  {"owner":"acme","slug":"tool","version":"1.4.0"},
                                  {"name":"acme/new","version":"0.1.0"}])");
  struct Case {
    std::vector<std::string> pinned;
    std::size_t planned;
  };
  // A pin lifts the refusal when it is the full name or the bare slug. With "tool" all three rows
  // are planned; "other/tool" has the right slug but another owner, so acme/tool stays refused and
  // two rows remain.
  for (const Case& c : {Case{{}, 2}, Case{{"acme/tool"}, 3}, Case{{"tool"}, 3}, Case{{"other/tool"}, 2}}) {
    SCOPED_TRACE(c.pinned.empty() ? "" : c.pinned.front());
    const DowngradeOutcome out = refuse_downgrades(resolved, working, c.pinned, Json::array());
    EXPECT_EQ(out.plan.size(), c.planned);
    // A row is either planned or explained by a note, so the two sizes add up to the three
    // resolved rows.
    EXPECT_EQ(out.notes.size(), 3 - c.planned);
    EXPECT_EQ(out.plan[0]["name"], "acme/lib");
  }
  const DowngradeOutcome refused = refuse_downgrades(resolved, working, {}, Json::array());
  ASSERT_EQ(refused.notes.size(), 1u);
  EXPECT_EQ(refused.notes[0].code, "DOWNGRADE_REFUSED");
  EXPECT_EQ(refused.notes[0].level, HintLevel::warn);
  EXPECT_EQ(refused.notes[0].message,
            "kept acme/tool 2.0.0; the resolver chose older 1.4.0 to satisfy a dependent's range. Downgrades are "
            "refused because they delete the newer version's files out from under bystander packages");

  // The entry for acme/other must be passed over to reach the one for acme/tool. There, acme/half
  // names no spec and is left out of the message, while the other two are joined as name@spec.
  const Json stale = parse_json(R"([{"package":"acme/other"},{"package":"acme/tool","constrained_by":
                               [{"by":"acme/app","spec":"^1"},{"by":"acme/half"},{"by":"acme/cli","spec":"1.x"}]}])");
  EXPECT_EQ(downgrade_refusal("acme/tool", "2.0.0", "1.4.0", stale).message,
            "kept acme/tool 2.0.0; acme/app@^1, acme/cli@1.x wanted 1.4.0 (its range is stale). Installing it "
            "would have deleted this version's files out from under every package that loads them");
  // A constraint without a spec gives nothing to quote, so the message falls back to the general
  // wording about the resolver.
  const Json useless = parse_json(R"([{"package":"acme/tool","constrained_by":[{"by":"acme/app"}]}])");
  EXPECT_NE(downgrade_refusal("acme/tool", "2.0.0", "1.4.0", useless).message.find("the resolver chose older"),
            std::string::npos);
}

TEST_F(Advisories, PlatformSiblingsAreLookedUpOncePerSlug) {
  wiki.route("GET", "/api/packages/acme/tool-linux/versions", test::Reply::json(200, R"({"versions":[]})"));
  // Five entries lead to two requests. other/tool repeats the slug "tool" and is not looked up
  // again, lib-linux already carries the platform suffix, and "bare" has no owner. The space in "a
  // b" must be sent as %20.
  const Json entries = parse_json(R"([{"owner":"acme","slug":"tool"},{"owner":"other","slug":"tool"},
                                 {"owner":"acme","slug":"lib-linux"},{"slug":"bare"},
                                 {"owner":"acme","slug":"a b"}])");
  const Hints notes = platform_line_notes(*client, entries, Json::object(), InstallOptions{});
  EXPECT_EQ(request_lines(wiki), (std::vector<std::string>{"GET /api/packages/acme/tool-linux/versions",
                                                        "GET /api/packages/acme/a%20b-linux/versions"}));
  // The lookup for "a b" gets the fallback 404, which counts as no sibling, so only
  // acme/tool-linux yields a note. An empty versions list with status 200 is enough for that.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].code, "PLATFORM_LINE_MISMATCH");
  EXPECT_EQ(notes[0].message,
            "acme/tool resolved for linux, but acme/tool-linux is also published. A dependency carries no platform, "
            "so a package serving several platforms can only name one line, and this may be the wrong one for "
            "linux: both install over the same path (zorv/zorv-wiki-cli#58).");
  EXPECT_EQ(notes[0].cmd.value_or(""), "zorv-wiki pkg install acme/tool-linux");

  // Dropping the linux lookups lets the last check cover both runs below: the single macos line
  // there also proves that the windows run sent nothing.
  wiki.clear_requests();
  InstallOptions windows;
  windows.platform = "windows";
  EXPECT_TRUE(platform_line_notes(*client, entries, Json::object(), windows).empty());
  InstallOptions macos;
  macos.platform = "macos";
  platform_line_notes(*client, parse_json(R"([{"owner":"acme","slug":"tool"}])"), Json::object(), macos);
  EXPECT_EQ(request_lines(wiki), std::vector<std::string>{"GET /api/packages/acme/tool-macos/versions"});
}

TEST_F(Advisories, PageLayerAndScriptNotes) {
  // The bare number 5 is not an object but still counts, so the message says 3 pages and shows it
  // as "?". A missing "by" is shown as "?" too.
  const auto note = page_layer_deps_note(parse_json(R"({"skipped_page_layer":[{"slug":"acme/mcu","by":"acme/board"},
                                                                         {"slug":"acme/cap"}, 5]})"));
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->code, "PAGE_LAYER_DEPS_SKIPPED");
  EXPECT_EQ(note->level, HintLevel::info);
  EXPECT_EQ(note->message,
            "3 page-layer dependency page(s) skipped by the resolver: the board -> library -> component graph is "
            "BOM data, and their files travel via the repo, not install: acme/mcu (declared by acme/board), "
            "acme/cap (declared by ?), ? (declared by ?)");
  // An empty list and a value that is not a list both give no note, rather than a message about
  // zero pages.
  EXPECT_FALSE(page_layer_deps_note(parse_json(R"({"skipped_page_layer":[]})")).has_value());
  EXPECT_FALSE(page_layer_deps_note(parse_json(R"({"skipped_page_layer":{"slug":"x"}})")).has_value());

  std::string long_error;
  // Each round adds four bytes, as é takes two in UTF-8. The expected cut of 160 bytes therefore
  // holds exactly 40 rounds and ends on a whole character.
  for (int i = 0; i < 100; ++i) long_error += "é.x";
  const Hint plain = self_package_script_note("acme/tool", long_error);
  EXPECT_EQ(plain.message, "acme/tool: install script failed -- skipped (" + long_error.substr(0, 160) + ")");
  EXPECT_FALSE(plain.cmd.has_value());
  EXPECT_EQ(plain.action.value_or(""),
            "skipped; the rest of the update continued -- re-run its install or check its install.sh");
  // The CLI's own package gets a different action and a self-update command, since re-running its
  // install would try to overwrite the running program.
  const Hint own = self_package_script_note("zorv/zorv-wiki-cli", "busy");
  EXPECT_EQ(own.cmd.value_or(""), "zorv-wiki self-update");
  EXPECT_EQ(own.action.value_or(""),
            "the CLI can't overwrite its own running binary via pkg update; update it with self-update (atomic "
            "rename) instead");
}

TEST_F(Advisories, ChangelogNotesForChangedVersions) {
  const Json list = parse_json(R"([{"name":"acme/tool","version":"1.3.0"},{"name":"acme/new","version":"1.0.0"},
                              {"name":"acme/same","version":"2.0.0"},{"name":"acme/odd","version":"1.0.0 beta"}])");
  // Only packages with an earlier, different version get a note: acme/new is absent here and
  // acme/same is unchanged, which leaves acme/tool and acme/odd.
  const std::map<std::string, std::string> before{
      {"acme/tool", "1.2.0"}, {"acme/same", "2.0.0"}, {"acme/odd", "0.9.0 rc"}};
  // The two trailing slashes of the base address must be dropped, or the compare link would
  // contain an empty path segment.
  const Hints notes = changelog_notes("https://wiki.example//", list, before);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].code, "CHANGELOG_AVAILABLE");
  EXPECT_EQ(notes[0].message, "acme/tool: 1.2.0 -> 1.3.0");
  EXPECT_EQ(notes[0].action.value_or(""),
            "what changed since 1.2.0 (deprecations flagged); view the diff at "
            "https://wiki.example/acme/tool/compare?from=1.2.0&to=1.3.0");
  EXPECT_EQ(notes[0].cmd.value_or(""), "zorv-wiki pkg changelog acme/tool --since 1.2.0");
  EXPECT_EQ(*notes[0].data, parse_json(R"({"from":"1.2.0","to":"1.3.0",
                                      "compare_url":"https://wiki.example/acme/tool/compare?from=1.2.0&to=1.3.0"})"));
  // The old version contains a space, so it has to be quoted for the printed command to pass it as
  // one argument.
  EXPECT_EQ(notes[1].cmd.value_or(""), "zorv-wiki pkg changelog acme/odd --since '0.9.0 rc'");
}

TEST_F(Advisories, PublishTimePins) {
  // tool's installed package.json pins two names; lib has none on disk and its published manifest
  // pins one of them again (the first pin wins) and an unsafe one.
  put(store() / "acme" / "tool" / "package.json",
      R"({"deps_resolved":{"acme/same":"pg_same","acme/renamed":"pg_moved","acme/taken":"pg_old","n":3}})");
  wiki.route("GET", "/api/packages/acme/lib/1.1.0/manifest",
             test::Reply::json(200, R"({"deps_resolved":{"acme/same":"pg_other","../admin":"pg_x","x":"../admin"}})"));
  wiki.route("GET", "/api/pages/acme/same", test::Reply::json(200, R"({"page":{"public_id":"pg_same"}})"));
  wiki.route("GET", "/api/pages/acme/taken", test::Reply::json(200, R"({"page":{"public_id":"pg_new"}})"));
  wiki.route("GET", "/api/pages/pg_moved", test::Reply::json(200, R"({"page":{"owner":"acme","slug":"fresh"}})"));
  // acme/tool changes from 0.9.0 to 1.0.0 and acme/lib is new, so their pins are checked.
  // acme/still keeps its version and must be skipped.
  const Json prior = parse_json(R"({"acme/still":{"version":"1.0.0"},"acme/tool":{"version":"0.9.0"}})");
  const Json list = parse_json(R"([{"name":"acme/still","version":"1.0.0"},{"name":"acme/tool","version":"1.0.0"},
                              {"name":"acme/lib","version":"1.1.0"}])");
  // This pin would be reported as diverged if it were read, because acme/taken answers with
  // pg_new. Its absence from the notes shows that unchanged packages are left out.
  put(store() / "acme" / "still" / "package.json", R"({"deps_resolved":{"acme/taken":"pg_never"}})");
  const Hints notes = pin_check_notes(*client, list, prior);

  // The manifest comes first because the pins of all packages are gathered before any page is
  // looked up. A name that fails is followed by a lookup of its pin, as with acme/renamed and
  // pg_moved. The name "../admin", the pin "../admin" of x and the number under "n" never become a
  // request.
  EXPECT_EQ(request_lines(wiki), (std::vector<std::string>{"GET /api/packages/acme/lib/1.1.0/manifest",
                                                        "GET /api/pages/acme/same", "GET /api/pages/acme/renamed",
                                                        "GET /api/pages/pg_moved", "GET /api/pages/acme/taken",
                                                        "GET /api/pages/x"}));
  // acme/same matches its first pin, pg_same, and stays silent; lib's later pg_other would have
  // made it diverge. x resolves neither by name nor by a usable pin, so nothing is said about it.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].code, "DEPS_PIN_MOVED");
  EXPECT_EQ(notes[0].message,
            "acme/renamed no longer resolves by name, but its publish-time pin does: the page now lives at "
            "acme/fresh");
  EXPECT_EQ(notes[0].cmd.value_or(""), "zorv-wiki pkg install pg_moved");
  EXPECT_EQ(notes[1].code, "DEPS_PIN_DIVERGED");
  EXPECT_EQ(notes[1].message,
            "acme/taken no longer denotes the page its dependent was published against (pinned pg_old): the slug "
            "was re-registered by a different page, so the installed acme/taken may not be what the publisher "
            "tested");
  EXPECT_EQ(notes[1].cmd.value_or(""), "zorv-wiki pkg install pg_old");
}

}  // namespace
}  // namespace zw::pkg
