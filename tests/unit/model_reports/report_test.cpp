// The texts of model status, model report and model plan, from reply values.
#include <gtest/gtest.h>

#include "commands/model/report.h"
#include "support/json_util.h"

namespace zw::test {
namespace {

using namespace zw::model;
using Lines = std::vector<std::string>;

// The parse result is dereferenced unchecked, so the text passed here must be valid JSON.
Json j(const std::string& text) { return *json::parse(text); }

// The order of the hints is kept, so a comparison with a list of codes also checks which hint
// comes first.
std::vector<std::string> codes(const Hints& hints) {
  std::vector<std::string> out;
  for (const Hint& h : hints) out.push_back(h.code);
  return out;
}

TEST(StatusReport, TheEmptyShape) {
  // An empty builds array here and a missing one below both read as "no builds yet". Without a
  // policy the headline says the server reports none, and there is no policy line at the end.
  ReportText r = print_model_status("acme/r1", j("{}"), j(R"({"builds":[]})"));
  EXPECT_EQ(r.lines, (Lines{"acme/r1 \u00b7 the registry serves this page's models; the server reports no build policy "
                            "(builds are not on)",
                            "models", "  (the registry serves no model for this page)", "no builds yet"}));
  EXPECT_TRUE(r.hints.empty());

  // Two of the four policy fields are given. The absent ones print "?" rather than "no", so an
  // unknown answer is not mistaken for a refusal.
  ReportText p = print_model_status("acme/r1", j(R"({"policy":{"buildsThisPage":true,"buildOnPush":false},
                                                   "updatedAt":"2025-03-01T12:34:56Z"})"),
                                    j("{}"));
  EXPECT_EQ(p.lines, (Lines{"acme/r1 \u00b7 the registry builds and serves this page's models",
                            "models (updated 2025-03-01 12:34:56 UTC)", "  (the registry serves no model for this page)",
                            "no builds yet",
                            "policy: builds on push no \u00b7 serves models ? \u00b7 refuses generated files ? \u00b7 "
                            "builds this page yes"}));
}

TEST(StatusReport, ModelRows) {
  // Sizes round up to whole KB, so 1 byte is 1 KB and 1048575 bytes are 1024 KB; from 1048576
  // bytes on the unit is MB with one decimal. The largest 64-bit size, divided by 1048576, gives
  // 17592186044416.0 and pushes its column wider instead of being cut. A hash is shortened to 12
  // characters, and a shorter one is printed whole.
  ReportText r = print_model_status(
      "acme/r1",
      j(R"({"models":[{"slot":"model","path":"a.glb","size":0,"sha256":"0123456789abcdef","build":4,"origin":"pipeline"},
                      {"slot":"web","path":"b.glb","size":1,"sha256":"abc","build":4,"warnings":[1,2]},
                      {"slot":"x","size":1048575},{"slot":"y","size":1048576},{"slot":"z","size":18446744073709551615},
                      {"slot":"\u00e9t\u00e9"}]})"),
      j("{}"));
  // Nine lines are the headline, the "models" heading, six rows and "no builds yet". The assertion
  // stops the test before a shorter list would be indexed out of range.
  ASSERT_EQ(r.lines.size(), 9u);
  EXPECT_EQ(r.lines[2], "  model     a.glb                              0 KB  0123456789ab  build 4  pipeline");
  EXPECT_EQ(r.lines[3], "  web       b.glb                              1 KB  abc  build 4  ? \u00b7 2 warning(s)");
  EXPECT_EQ(r.lines[4], "  x         (no repo path)                  1024 KB    build -  ?");
  EXPECT_EQ(r.lines[5], "  y         (no repo path)                   1.0 MB    build -  ?");
  EXPECT_EQ(r.lines[6], "  z         " + std::string("(no repo path)") + std::string(16, ' ') + " 17592186044416.0 MB    build -  ?");
  // Padding counts characters, not bytes: the three-letter slot takes five bytes in UTF-8 yet gets
  // the same column as "model". The spaces are 16 to fill the path column to 30, 1 separator, 8
  // for the absent size, and 2 on either side of the empty hash.
  EXPECT_EQ(r.lines[7], "  \u00e9t\u00e9       " + std::string("(no repo path)") + std::string(16 + 1 + 8 + 2 + 2, ' ') + "build -  ?");
}

TEST(StatusReport, NewestBuildAndServedText) {
  // Both slots come from build 12, so the cases vary just in how the newest build relates to the
  // one being served.
  const std::string models = R"({"models":[{"slot":"model","build":12},{"slot":"web","build":12}]})";
  struct Case {
    std::string build;
    std::string line;
  };
  // A newer build that passed while the slots still point at 12 is reported as having moved no
  // pointer. If its error says it was superseded, that text wins over the "passed" status, and the
  // number of the successor, 14, is taken from the error.
  for (const Case& c : std::vector<Case>{
           {R"({"id":13,"status":"queued"})",
            "the page serves build 12; build 13 replaces it if it passes (zorv-wiki model wait acme/r1)"},
           {R"({"id":12,"status":"passed"})", "the page serves build 12"},
           {R"({"id":13,"status":"passed"})", "the page serves build 12; build 13 moved no model pointer"},
           {R"({"id":13,"status":"passed","error":"REGISTRY_BUILD_SUPERSEDED by 14"})",
            "build 13 was superseded by build 14; the page serves build 12"},
           {R"({"id":13,"status":"failed"})", "the page serves build 12 (a failed build moves no pointer)"}}) {
    ReportText r = print_model_status("acme/r1", j(models), j(R"({"builds":[)" + c.build + "]}"));
    EXPECT_EQ(r.lines.back(), c.line) << c.build;
  }
  // With two model rows the build line lands at index 4, after the headline, the heading and the
  // rows, and the build's error follows it. A cancelled build raises the same hint code as a
  // failed one, but the message keeps the word "cancelled".
  ReportText failed = print_model_status(
      "acme/r1", j(models),
      j(R"({"builds":[{"id":13,"status":"cancelled","finishedAt":"2025-03-01T12:34:56Z","error":"E: x"}]})"));
  EXPECT_EQ(failed.lines[4], "latest build 13 \u00b7 cancelled \u00b7 2025-03-01 12:34:56 UTC");
  EXPECT_EQ(failed.lines[5], "  E: x");
  ASSERT_EQ(codes(failed.hints), Lines{"MODEL_BUILD_FAILED"});
  EXPECT_EQ(failed.hints[0].message, "build 13 was cancelled, so the page keeps the model from build 12");
  EXPECT_EQ(failed.hints[0].cmd, "zorv-wiki model report acme/r1 13");
  // With no model served there is no build number to name, so the message ends in "no registry
  // model".
  ReportText unserved = print_model_status("acme/r1", j("{}"), j(R"({"builds":[{"id":13,"status":"failed"}]})"));
  EXPECT_EQ(unserved.hints[0].message, "build 13 failed, so the page keeps no registry model");
}

TEST(StatusReport, SlotsSplitAndHintOrder) {
  // The newest build is failed in every call, so MODEL_BUILD_FAILED is expected throughout and
  // what changes is whether the split hint follows it.
  auto hints_for = [](const std::string& models) {
    return codes(print_model_status("acme/r1", j(models), j(R"({"builds":[{"id":50,"status":"failed"}]})")).hints);
  };
  EXPECT_EQ(hints_for(R"({"models":[{"slot":"model","build":41},{"slot":"web","build":40}]})"),
            (Lines{"MODEL_BUILD_FAILED", "MODEL_SLOTS_SPLIT"}));
  EXPECT_EQ(hints_for(R"({"models":[{"slot":"model","build":41},{"slot":"web","build":41}]})"),
            Lines{"MODEL_BUILD_FAILED"});
  // The first web row decides. It has no build to compare with 41, and the later web row from
  // build 40 is not used in its place, so no split is reported.
  EXPECT_EQ(hints_for(R"({"models":[{"slot":"model","build":41},{"slot":"web"},{"slot":"web","build":40}]})"),
            Lines{"MODEL_BUILD_FAILED"});
  ReportText r = print_model_status("acme/r1", j(R"({"models":[{"slot":"model","build":41},{"slot":"web","build":40}]})"),
                                    j("{}"));
  // The prefix pins build 41 and the search below pins build 40, which leaves the advice in the
  // rest of the message free to change.
  EXPECT_EQ(r.hints[0].message.substr(0, 60), "the model slot comes from build 41 and the web slot from bui");
  EXPECT_NE(r.hints[0].message.find("build 40:"), std::string::npos);

  // A label read from the reply is quoted in commands.
  ReportPage page = ReportPage::from_reply(j(R"({"page":{"owner":"acme","slug":"r 1"}})"), "pg_x");
  // The reply names an owner and a slug, so the label is made from them and "pg_x" does not
  // appear. The label itself holds no quotes; they are added when it is put into a command, where
  // the space would otherwise split it into two arguments.
  EXPECT_EQ(page.shown, "acme/r 1");
  ReportText quoted = print_model_status(page, j(R"({"models":[{"slot":"model","build":41},{"slot":"web","build":40}]})"), j("{}"));
  EXPECT_EQ(quoted.hints[0].cmd, "zorv-wiki model rebuild 'acme/r 1'");
}

TEST(BuildReport, HeadlineErrorAndSources) {
  struct Case {
    std::string recipe;
    std::string tail;
  };
  // A version may be a string or a number and prints the same. A missing one leaves the slash
  // standing, "mesh/", unlike the plan text, which drops it. When the recipe carries a pipeline,
  // that leads as name@version and the recipe moves into parentheses, with "?" for a missing name.
  for (const Case& c : std::vector<Case>{
           {R"({"name":"mesh","version":"2"})", " \u00b7 recipe mesh/2"},
           {R"({"name":"mesh","version":2})", " \u00b7 recipe mesh/2"},
           {R"({"name":"mesh"})", " \u00b7 recipe mesh/"},
           {R"({"name":"mesh","version":2,"pipeline":{"name":"p","version":3}})", " \u00b7 p@3 (recipe mesh/2)"},
           {R"({"pipeline":{"name":"p","version":"v1"}})", " \u00b7 p@v1 (recipe ?/)"}}) {
    ReportText r = print_build_report("acme/r1", j(R"({"id":4,"status":"passed","recipe":)" + c.recipe + "}"), {});
    EXPECT_EQ(r.lines[0], "acme/r1 build 4 \u00b7 passed" + c.tail) << c.recipe;
  }
  // The error line is expected right after the headline; at(1) throws if it was not printed, so
  // the test fails instead of reading past the end.
  auto error_of = [](const std::string& error) {
    Json b = Json::object();
    b["error"] = error;
    return print_build_report("acme/r1", b, {}).lines.at(1);
  };
  // The part before ": " is set apart as a code only if it looks like one. Lower-case letters, a
  // space, a leading underscore or a missing separator each make the whole text print after
  // "error:".
  EXPECT_EQ(error_of("REGISTRY_BUILD_SKIPPED: no recipe"), "error REGISTRY_BUILD_SKIPPED: no recipe");
  EXPECT_EQ(error_of("Registry: x"), "error: Registry: x");
  EXPECT_EQ(error_of("BAD CODE: x"), "error: BAD CODE: x");
  EXPECT_EQ(error_of("NO_SEPARATOR"), "error: NO_SEPARATOR");
  EXPECT_EQ(error_of("_X: y"), "error: _X: y");

  // The commit is cut to 8 characters. A missing status leaves the headline ending after its dot,
  // an empty source prints "? ?", and an empty output prints "? (no path)".
  ReportText r = print_build_report(
      "acme/r1",
      j(R"({"id":4,"sourceCommit":"abcdef1234","sources":[{"role":"board","path":"b.kicad_pcb"},{}],
            "result":{"route":"molecule","metadataComplete":false},"outputs":[{"slot":"model","path":"m.glb"},{}]})"),
      {});
  EXPECT_EQ(r.lines, (Lines{"acme/r1 build 4 \u00b7 ", "route molecule \u00b7 metadata incomplete (3D only: no footprint or symbol JSON)",
                            "source commit abcdef12 \u00b7 2 source(s): board b.kicad_pcb \u00b7 ? ?",
                            "outputs: model m.glb \u00b7 ? (no path)"}));
}

TEST(BuildReport, StagesChecksWarningsAndCensus) {
  // Only the JSON value true passes a check. Check "c" has no result, so fetch scores 2/3, and the
  // string "true" does not count, so the unnamed stage scores 0/4; together they make the five
  // failed checks. The number among the warnings is skipped, which leaves two.
  Json build = j(R"({"id":4,"status":"passed","warnings":["w1",5,"w2"],"report":{"stages":[
      {"name":"fetch","ms":1500,"checks":[{"id":"a","pass":true},{"id":"b","pass":true},{"id":"c"}]},
      {"name":"mesh","checks":[]},
      {"checks":[{"pass":"true","detail":"bad"},{"id":"e","pass":false,"detail":""},{"id":"f","detail":{"n":1}},
                 {"id":"g","detail":null}]}]}})");
  ReportText r = print_build_report("acme/r1", build, j(R"({"applies":false})"));
  // 1500 ms prints as 1.5 s. A stage without a time or checks shows just its name. An empty or
  // null detail adds nothing after the check id, while an object is written as compact JSON.
  EXPECT_EQ(r.lines, (Lines{"acme/r1 build 4 \u00b7 passed", "stages: fetch 1.5 s 2/3 \u00b7 mesh \u00b7 ? 0/4",
                            "failed checks (5)", "  fetch: c", "  ?: ?: bad", "  ?: e", "  ?: f: {\"n\":1}", "  ?: g",
                            "warnings (2)", "  w1", "  w2", "pin census: not taken (no board file the build can read)"}));
  ASSERT_EQ(codes(r.hints), Lines{"MODEL_WARNINGS"});
  EXPECT_EQ(r.hints[0].message, "build 4 passed with 2 warning(s); the model is served");

  // The warnings hint says that the model is served, so a failed build with warnings does not
  // raise it.
  EXPECT_EQ(print_build_report("acme/r1", j(R"({"status":"failed","warnings":["w"]})"), {}).hints.size(), 0u);
  // 7.0 is a floating-point value, not an integer, so it prints "?" just as the absent group count
  // does.
  EXPECT_EQ(print_build_report("acme/r1", j("{}"), j(R"({"counts":{"machinePins":3,"machineContacts":4,
            "legacyContacts":0,"testPoints":1,"ignored":2,"refused":7.0}})")).lines.back(),
            "pin census: 3 machine pins \u00b7 4 machine contacts \u00b7 0 legacy contacts \u00b7 1 test points \u00b7 ? "
            "groups \u00b7 2 ignored \u00b7 ? refused");
  EXPECT_EQ(print_build_report("acme/r1", j("{}"), j(R"({"applies":false,"reason":"no board"})")).lines.back(),
            "pin census: not taken (no board)");
  // A census that applies but holds no counts adds no line, so the headline stands alone.
  EXPECT_EQ(print_build_report("acme/r1", j("{}"), j(R"({"applies":true})")).lines.size(), 1u);
  // A null build is accepted: the id falls back to 0 and the status to empty text.
  EXPECT_EQ(print_build_report("acme/r1", j("null"), std::nullopt).lines, Lines{"acme/r1 build 0 \u00b7 "});
}

TEST(BuildReport, PinCensusShapes) {
  // The measurements sit in the second stage, so the census has to be found by the stage name
  // "names" and not by position.
  auto census = [](const std::string& measurements) {
    return pin_census_of(j(R"({"report":{"stages":[{"name":"fetch"},{"name":"names","measurements":)" + measurements +
                           "}]}}"));
  };
  // The compact text also fixes the order of the keys. An object that already has "counts" is
  // passed through, with "applies":true appended only if that key is missing; an odd value such as
  // "yes" is left as it is.
  EXPECT_EQ(json::compact(*census(R"({"counts":{"groups":2},"applies":"yes"})")), R"({"counts":{"groups":2},"applies":"yes"})");
  EXPECT_EQ(json::compact(*census(R"({"counts":{"groups":2}})")), R"({"counts":{"groups":2},"applies":true})");
  // Without "counts", the presence of machinePins, even as null, marks a flat object whose members
  // are then wrapped as the counts.
  EXPECT_EQ(json::compact(*census(R"({"machinePins":null,"x":1})")), R"({"counts":{"machinePins":null,"x":1},"applies":true})");
  // A census that does not apply gets an explicit null reason if none was given. One that applies
  // but has neither counts nor machinePins yields nullopt, so the report has nothing to print.
  EXPECT_EQ(json::compact(*census(R"({"applies":false})")), R"({"applies":false,"reason":null})");
  EXPECT_EQ(json::compact(*census(R"({"applies":false,"reason":3})")), R"({"applies":false,"reason":3})");
  EXPECT_EQ(census(R"({"applies":true})"), std::nullopt);
  EXPECT_EQ(pin_census_of(j(R"({"report":{"stages":[]}})")), std::nullopt);
  EXPECT_EQ(pin_census_of(j(R"({"report":{"stages":[{"name":"names"}]}})")), std::nullopt);
  // A count is shown only for a non-negative integer; -1 and the string "3" both become "?".
  EXPECT_EQ(count_text(j(R"({"a":3,"b":-1,"c":"3"})"), "a"), "3");
  EXPECT_EQ(count_text(j(R"({"a":3,"b":-1,"c":"3"})"), "b"), "?");
  EXPECT_EQ(count_text(j(R"({"a":3,"b":-1,"c":"3"})"), "c"), "?");
}

TEST(PlanReport, Forms) {
  auto plan = [](const std::string& text) { return print_model_plan("acme/r1", j(text)); };
  // An object without a name is treated like a null recipe, even though it has a version.
  EXPECT_EQ(plan(R"({"recipe":null})"), Lines{"acme/r1 plan \u00b7 no recipe applies, so a write builds nothing"});
  EXPECT_EQ(plan(R"({"recipe":{"version":2}})")[0], "acme/r1 plan \u00b7 no recipe applies, so a write builds nothing");
  EXPECT_EQ(plan(R"({"recipe":"mesh"})")[0], "acme/r1 plan \u00b7 recipe mesh");
  EXPECT_EQ(plan(R"({"recipe":{"name":"mesh","version":"2"}})")[0], "acme/r1 plan \u00b7 recipe mesh/2");
  EXPECT_EQ(plan(R"({"recipe":{"name":"mesh","version":2}})")[0], "acme/r1 plan \u00b7 recipe mesh/2");
  EXPECT_EQ(plan(R"({"recipe":{"name":"mesh"}})")[0], "acme/r1 plan \u00b7 recipe mesh");
  // Sources may be bare paths or objects, and a role that is not text prints "?". Values that are
  // not plain text are written as JSON, hence [1]. The cap's count is the string "5", so it keeps
  // its quotes. With no paths listed, the ambiguous line shows a gap of two spaces.
  EXPECT_EQ(plan(R"({"recipe":"m","sources":["a.step",{"role":"board","path":"b.pcb"},{"role":1}],
                     "missing":{"footprint":"f.kicad_mod","n":[1]},
                     "ambiguous":{"role":"board","recipe":"m"},
                     "overflow":{"recipe":"m","cap":2,"role":"step","count":"5"},
                     "reasons":["one",{"why":2}]})"),
            (Lines{"acme/r1 plan \u00b7 recipe m", "sources: a.step \u00b7 board b.pcb \u00b7 ? ?",
                   "missing: footprint f.kicad_mod \u00b7 n [1]",
                   "ambiguous: the board source of m matches  at the same depth",
                   "over cap: m reads at most 2 step files; the page has \"5\"", "reasons:", "  one",
                   "  {\"why\":2}"}));
  // Empty sources and reasons print no line at all, while an empty overflow object still prints
  // its line with "?" in each place. The number among the paths is dropped, leaving "a, b".
  EXPECT_EQ(plan(R"({"recipe":"m","ambiguous":{"paths":["a",1,"b"]},"overflow":{},"sources":[],"reasons":[]})"),
            (Lines{"acme/r1 plan \u00b7 recipe m", "ambiguous: the ? source of ? matches a, b at the same depth",
                   "over cap: ? reads at most ? ? files; the page has ?"}));
  // A policy of the wrong type is read as one with no fields, so each answer is unknown.
  EXPECT_EQ(policy_line(j("[]")),
            "policy: builds on push ? \u00b7 serves models ? \u00b7 refuses generated files ? \u00b7 builds this page ?");
}

}  // namespace
}  // namespace zw::test
