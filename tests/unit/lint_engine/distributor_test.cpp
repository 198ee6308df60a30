// Distributor links of component pages, and group pages.
#include <gmock/gmock.h>

#include "core/lint/checks.h"
#include "helpers.h"

namespace zw::lint_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The rule's text is compared whole, so rewording the warning in the rule means rewording it here
// too. `names` is the list of unsatisfied distributors joined by a comma and a space, in the order
// digikey, mouser, lcsc, whatever the order of keys in the manifest.
std::string missing_warning(std::string_view names) {
  return "component is missing distributor number(s): " + std::string(names) +
         " (component.distributor_links). Sourcing tools (BOM panels, shelfkeeper, parts search) key on these; add "
         "each real distributor part number, or set a distributor to false ONLY when the part is genuinely not "
         "carried there (e.g. \"mouser\": false)";
}

// Names all three distributors as missing, because this error stands for a page with no usable
// entry at all. One usable entry is enough to get the milder text of missing_warning instead.
const std::string kRequired =
    "DISTRIBUTOR_NUMBERS_REQUIRED: a new component page is refused at create/first publish with none of digikey, "
    "mouser, lcsc in component.distributor_links (missing: digikey, mouser, lcsc). Name at least one real number, a "
    "{part} object, or an explicit false per distributor not carrying the part";

// `links_json` is pasted in unquoted as the value of distributor_links, so it must be a complete
// JSON value but need not be an object; a bare string is passed below to test the wrong type.
std::vector<LintIssue> links(Package& p, std::string_view links_json) {
  return p.run(lint_distributor_links,
               std::string(R"({"type":"component","component":{"distributor_links":)") + std::string(links_json) + "}}");
}

TEST(LooksLikePlaceholder, Cases) {
  // Letter case and surrounding blanks don't matter, and a text made up of x's or question marks,
  // with or without punctuation between them, counts too.
  for (const char* yes : {"TBD", " todo ", "WIP", "Placeholder", "n/a", "NONE", "<mpn>", "XXX-XXXX", "???", "x.x_x"})
    EXPECT_TRUE(looks_like_placeholder(yes)) << yes;
  // The whole text has to match, so "tbd2" and the unclosed "<mpn" pass. Blank text is no
  // placeholder either, which is why the links rule must turn down a blank part separately.
  for (const char* no : {"ABC-123", "tbd2", "<mpn", "X1", "", "   "}) EXPECT_FALSE(looks_like_placeholder(no)) << no;
}

TEST(DistributorLinks, WhatSatisfiesADistributor) {
  Package p;
  // One of each accepted form: a plain number, an object with a part, and an explicit false.
  EXPECT_THAT(links(p, R"({"digikey":"296-1395-5-ND","mouser":{"part":"595-NE555P"},"lcsc":false})"), IsEmpty());
  // Unlike false, true settles nothing: it gives no number and doesn't say the part isn't carried.
  EXPECT_THAT(messages(links(p, R"({"digikey":"296-1395-5-ND","mouser":{"part":"595-NE555P"},"lcsc":true})")),
              ElementsAre(missing_warning("lcsc")));
  // A blank part and a placeholder both leave their distributor missing. The jlcpcb number stands
  // in for the absent lcsc key, so lcsc is not listed, and that one usable entry keeps this a
  // warning.
  EXPECT_THAT(messages(links(p, R"({"digikey":{"part":"  "},"mouser":"TBD","jlcpcb":"C46749"})")),
              ElementsAre(missing_warning("digikey, mouser")));
  // lcsc unusable, jlcpcb tried next.
  EXPECT_THAT(messages(links(p, R"({"digikey":false,"mouser":false,"lcsc":null,"jlcpcb":{"part":"C46749"}})")),
              IsEmpty());
  // All three keys are present, yet a placeholder, true and an array are each unusable, so the
  // result is the same as for an empty object.
  auto none = links(p, R"({"digikey":"<mpn>","mouser":true,"lcsc":[1]})");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].message, kRequired);
  EXPECT_EQ(none[0].severity, LintSeverity::Error);
  // Another distributor's usable entry turns the error into the warning.
  EXPECT_THAT(messages(links(p, R"({"arrow":{"url":"https://arrow.example/p/1","part":"NE555P"}})")),
              ElementsAre(missing_warning("digikey, mouser, lcsc")));
  // Only the scheme differs from the case above: with http the arrow entry no longer counts as
  // usable, and the error returns.
  EXPECT_THAT(messages(links(p, R"({"arrow":{"url":"http://arrow.example/p/1","part":"NE555P"}})")),
              ElementsAre(kRequired));
  // A value of the wrong type, for the links or for the whole component, reads as having no links
  // rather than being skipped.
  EXPECT_THAT(messages(links(p, R"("digikey")")), ElementsAre(kRequired));
  EXPECT_THAT(messages(p.run(lint_distributor_links, R"({"type":"component","component":"x"})")), ElementsAre(kRequired));
}

TEST(DistributorLinks, RecordSourcesAndKinds) {
  Package p;
  // No component at all: silence; a page.json component is the fallback.
  EXPECT_THAT(p.run(lint_distributor_links, R"({"type":"component"})"), IsEmpty());
  // Read only because the manifest below has no component of its own. Once this file is broken
  // JSON, the rule is silent again, as if there were no component.
  p.tree.write("page.json", R"({"component":{"distributor_links":{"digikey":"A-1","mouser":"B-2"}}})");
  EXPECT_THAT(messages(p.run(lint_distributor_links, R"({"type":"component"})")), ElementsAre(missing_warning("lcsc")));
  p.tree.write("page.json", "{broken");
  EXPECT_THAT(p.run(lint_distributor_links, R"({"type":"component"})"), IsEmpty());
  // Group 17's condition in a package run: molecules and other kinds get nothing.
  auto has_required = [&](std::string_view m) {
    // A full lint also returns other groups' findings, so this searches for the one message
    // instead of comparing the whole list.
    auto all = messages(p.lint(m));
    return std::any_of(all.begin(), all.end(), [](const std::string& s) { return s == kRequired; });
  };
  EXPECT_TRUE(has_required(R"({"type":"hardware","component":{}})"));
  // A kind that is not a string doesn't exempt the page; the string "molecule" does.
  EXPECT_TRUE(has_required(R"({"type":"component","kind":7,"component":{}})"));
  EXPECT_FALSE(has_required(R"({"type":"component","kind":"molecule","component":{}})"));
  EXPECT_FALSE(has_required(R"({"type":"app","component":{}})"));
}

TEST(GroupPage, TheGroupRecord) {
  Package p;
  auto run = [&](std::string_view component) {
    return messages(p.run(lint_group_page, std::string(R"({"kind":"group","component":)") + std::string(component) + "}"));
  };
  const std::string kRequiredGroup = "group pages require component.group ({ tier?, member_count, members? })";
  EXPECT_THAT(run("{}"), ElementsAre(kRequiredGroup));
  EXPECT_THAT(run("3"), ElementsAre(kRequiredGroup));
  std::string members = "[";
  // Builds "M0" to "M500", which is 501 names and so one past the limit of 500.
  for (int i = 0; i < 501; ++i) members += (i ? ",\"M" : "\"M") + std::to_string(i) + "\"";
  members += "]";
  // The three checks are independent: one bad field doesn't hide the next, and findings come in
  // the order member_count, tier, members.
  EXPECT_THAT(run(R"({"group":{"member_count":1,"tier":"family","members":)" + members + "}}"),
              ElementsAre("component.group.member_count must be an integer of at least 2",
                          "component.group.tier must be one of class, series, cad",
                          "component.group.members lists at most 500 MPNs"));
  EXPECT_THAT(run(R"({"group":{"member_count":2,"members":["A",3]}})"),
              ElementsAre("component.group.members must be an array of MPN strings"));
  // 2.0 is refused although it equals 2, since the number must be written as an integer. A null
  // tier counts as a wrong value, whereas leaving tier out is fine.
  EXPECT_THAT(run(R"({"group":{"member_count":2.0,"tier":null}})"),
              ElementsAre("component.group.member_count must be an integer of at least 2",
                          "component.group.tier must be one of class, series, cad"));
  // The lower bound itself is accepted, and so is an empty members list.
  EXPECT_THAT(run(R"({"group":{"member_count":2,"tier":"cad","members":[]}})"), IsEmpty());
  // A group of the wrong type counts as present, so the complaint is about its member_count and
  // not about a missing group.
  EXPECT_THAT(run(R"({"group":"x"})"), ElementsAre("component.group.member_count must be an integer of at least 2"));
  // Any page type runs group 18.
  auto all = messages(p.lint(R"({"type":"app","kind":"group"})"));
  EXPECT_THAT(all, ::testing::Contains(kRequiredGroup));
}

}  // namespace
}  // namespace zw::lint_test
