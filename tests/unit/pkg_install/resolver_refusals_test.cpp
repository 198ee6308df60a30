// Resolver refusals: the plain install's error envelope with what the store knows, and the update
// sweep that takes the refused packages out and resolves again, one scripted run per case.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/pkg/install/install_run.h"
#include "commands/pkg/install/resolver_refusals.h"
#include "output/output.h"
#include "road_fixture.h"
#include "support/envelope.h"
#include "support/in_process.h"

namespace zw::pkg {
namespace {

using test::parse_json;
using test::hint_codes;

// Gives the first hint with the code, or null when the envelope has no hints or none matches. The
// pointer points into the envelope, so a caller that passes a temporary parse_json result must use
// it within the same expression.
const Json* hint_with(const Json& envelope, std::string_view code) {
  if (const Json* hints = json::find(envelope, "hints"))
    for (const Json& h : *hints)
      if (h.value("code", "") == code) return &h;
  return nullptr;
}

// The index the sweeps start from: app and tool declare dep, lib declares tool.
constexpr const char* kPrior = R"({
  "acme/app": {"version": "1.0.0", "dependencies": {"acme/dep": "^1"}},
  "acme/tool": {"version": "1.0.0", "dependencies": {"acme/dep": "~1.2"}},
  "acme/lib": {"version": "1.0.0", "dependencies": {"acme/tool": "^1"}},
  "acme/solo": {"version": "1.0.0"}
})";

// The helper tests take the road fixture because the page lookup needs its client and fake wiki;
// the other helpers are called on JSON or names given in the test.
class SweepHelpers : public test::RoadFixture {};

TEST_F(SweepHelpers, FailingNameOfARefusal) {
  struct Case {
    const char* body;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {R"({"code":"NO_SATISFYING_VERSION","data":{"slug":"acme/x"}})", "acme/x"},
      {R"({"code":"NO_PLATFORM_BUILD","data":{"slug":"bare"}})", "bare"},
      {R"({"code":"OTHER","data":{"slug":"acme/x"}})", std::nullopt},
      {R"({"error":"No version of acme/tool satisfies ^2"})", "acme/tool"},
      {R"({"error":"No version of tool satisfies ^2"})", std::nullopt},
      {R"({"error":"No version of \u3000 acme/tool"})", "acme/tool"},
      {R"({"error":"No version of "})", std::nullopt},
      {R"({"code":7,"data":"x","error":["No version of acme/x"]})", std::nullopt},
      {R"([1,2])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(registry_resolve_error(parse_json(c.body)), c.name);
  }
}

TEST_F(SweepHelpers, DeclarersAndDependentsFromTheIndex) {
  // z/b stands before z/a so that sorted results can be told from results in index order. z/c has
  // a range that is no string and z/d has its dependencies as a list, to show how each helper
  // treats malformed entries.
  const Json index = parse_json(R"({
    "z/b": {"dependencies": {"acme/dep": "^2", "other/a": "1"}},
    "z/a": {"dependencies": {"acme/dep": "^1"}},
    "z/c": {"dependencies": {"acme/dep": 3}},
    "z/d": {"dependencies": ["acme/dep"]},
    "z/e": {"dependencies": {"z/b": "*"}},
    "z/f": {"dependencies": {"z/f": "*", "z/e": "*"}}
  })");
  // Needs a string range, so z/c and z/d drop out, and the result is sorted by name although the
  // index lists z/b first.
  EXPECT_EQ(declarers_of(index, "acme/dep"), (std::vector<Declarer>{{"z/a", "^1"}, {"z/b", "^2"}}));
  EXPECT_EQ(format_declarers(declarers_of(index, "acme/dep")),
            (std::vector<std::string>{"z/a (declares ^1)", "z/b (declares ^2)"}));
  EXPECT_TRUE(declarers_of(Json::array(), "acme/dep").empty());
  // By last part too ("other/dep" names the same slug); a self-dependency ends.
  EXPECT_EQ(direct_dependents(index, "other/dep"), (std::vector<std::string>{"z/b", "z/a", "z/c"}));
  // Walks upwards from the dependency: z/a, z/b and z/c name it directly, z/e comes in through z/b
  // and z/f through z/e. z/f also depends on itself, so the walk must remember the names it has
  // seen or it would not end.
  EXPECT_EQ(transitive_dependents(index, "acme/dep"),
            (std::vector<std::string>{"z/a", "z/b", "z/c", "z/e", "z/f"}));
  const Json requests = parse_json(R"({"new/tool":"latest","old/tool":"^1","acme/x":"1"})");
  EXPECT_EQ(plan_names_matching(requests, "acme/x"), std::vector<std::string>{"acme/x"});
  // "moved/tool" is not a requested name, so it matches by its last part, and both owners' tool
  // are returned. This is how a package that changed its owner is still found among the requests.
  EXPECT_EQ(plan_names_matching(requests, "moved/tool"), (std::vector<std::string>{"new/tool", "old/tool"}));
  EXPECT_TRUE(plan_names_matching(requests, "nothing").empty());
  // The caller may pass the result of a failed lookup: a null list gives no slugs. In the list
  // below, an entry without a string slug is dropped and the others keep their order.
  EXPECT_EQ(collect_slugs(nullptr), std::vector<std::string>{});
  const Json forbidden = parse_json(R"([{"slug":"a"},{"slug":3},"b",{"slug":"c"}])");
  EXPECT_EQ(collect_slugs(&forbidden), (std::vector<std::string>{"a", "c"}));
}

TEST_F(SweepHelpers, StaleInstallAdvice) {
  struct Case {
    const char* name;
    const char* action;
    const char* cmd;
  };
  // The rename advice goes to a name that has an owner and lacks the zorv- prefix; a name that has
  // the prefix already, or no owner, gets the general advice. The search uses the last part of the
  // name, in shell quotes when it holds a space. A null action means that the case leaves the
  // action unchecked.
  const Case cases[] = {
      {"acme/tool",
       "likely renamed (June slug consolidation) -- try reinstalling as acme/zorv-tool, or search to confirm the "
       "current name",
       "zorv-wiki discover search -q tool"},
      {"acme/zorv-tool", "reinstall under its current name, or search to find it",
       "zorv-wiki discover search -q zorv-tool"},
      {"tool", "reinstall under its current name, or search to find it", "zorv-wiki discover search -q tool"},
      {"acme/my tool", nullptr, "zorv-wiki discover search -q 'my tool'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Hint h = renamed_package_note(c.name);
    EXPECT_EQ(h.code, "STALE_INSTALL");
    EXPECT_EQ(h.level, HintLevel::warn);
    EXPECT_EQ(h.message, std::string(c.name) + " is installed but the registry no longer resolves it -- skipped");
    if (c.action != nullptr) {
      EXPECT_EQ(h.action.value_or(""), c.action);
    }
    EXPECT_EQ(h.cmd.value_or(""), c.cmd);
  }
}

TEST_F(SweepHelpers, InstallablePageKinds) {
  // The replies vary where the kind stands (under page or at the top), which field holds it (kind
  // or type) and its letter case. The 404 carries a board body on purpose: the status must decide,
  // so that page gives no kind.
  wiki.route("GET", "/api/pages/acme/board", test::Reply::json(200, R"({"page":{"kind":"board"}})"));
  wiki.route("GET", "/api/pages/acme/proj", test::Reply::json(200, R"({"kind":"project"})"));
  wiki.route("GET", "/api/pages/acme/hw", test::Reply::json(200, R"({"page":{"type":"Hardware"}})"));
  wiki.route("GET", "/api/pages/acme/comp", test::Reply::json(200, R"({"page":{"type":"Component"}})"));
  wiki.route("GET", "/api/pages/acme/gone", test::Reply::json(404, R"({"page":{"kind":"board"}})"));
  // The question mark belongs to the slug here. Were it sent as the start of a query, the request
  // would name the page acme/a and miss this route.
  wiki.route("GET", "/api/pages/acme/a?b", test::Reply::json(200, R"({"page":{"type":"hardware"}})"));
  EXPECT_EQ(check_installable_page(*client, "acme/board"), "project");
  EXPECT_EQ(check_installable_page(*client, "acme/proj"), "project");
  EXPECT_EQ(check_installable_page(*client, "acme/hw"), "hardware");
  EXPECT_EQ(check_installable_page(*client, "acme/comp"), std::nullopt);
  EXPECT_EQ(check_installable_page(*client, "acme/gone"), std::nullopt);
  EXPECT_EQ(check_installable_page(*client, "acme/a?b"), "hardware");
  // Names with a ".." part must be turned down before a request is made, so the count has to stay
  // the same across both calls.
  const std::size_t before = wiki.request_count();
  EXPECT_EQ(check_installable_page(*client, "../x"), std::nullopt);
  EXPECT_EQ(check_installable_page(*client, "acme/.."), std::nullopt);
  EXPECT_EQ(wiki.request_count(), before);
}

// One scripted run per case: the resolver answers the replies in turn (the last one repeats).
class SweepRun : public test::RoadFixture {
 protected:
  // The base set-up comes first because it prepares the store and the client. A test that needs
  // other installed packages overwrites this index before its run.
  void SetUp() override {
    test::RoadFixture::SetUp();
    put(store() / ".installed.json", kPrior);
  }

  // Needs at least one reply, since the index is held at size - 1. With two replies, the first
  // request gets number 0, the second number 1 and later ones number 1 again. The list and the
  // counter are shared pointers because the route handler outlives this call. Calling script again
  // in a test starts over with new replies.
  void script(std::vector<std::pair<int, std::string>> replies) {
    auto shared = std::make_shared<std::vector<std::pair<int, std::string>>>(std::move(replies));
    auto next = std::make_shared<std::size_t>(0);
    wiki.route("POST", "/api/packages/resolve", [shared, next](const test::Request&) {
      const auto& [status, body] = (*shared)[std::min(*next, shared->size() - 1)];
      ++*next;
      return test::Reply::json(status, body);
    });
  }

  // The versions argument picks the mode: a map, even an empty one, makes the run an update sweep,
  // and no value makes it a plain install.
  test::InProcessResult run(const Json& specs, bool sweep) {
    std::optional<std::map<std::string, std::string>> versions;
    if (sweep) versions = std::map<std::string, std::string>{};
    return test::run_in_process(true, [&]() -> Result<void> {
      auto r = resolve_and_install(specs, *client, InstallOptions{}, {}, versions, default_install_run_steps());
      // An error that has already printed its status is passed on as it is. Another one is written
      // as a FAILED line and ended with status 1, so that it shows in the captured output.
      if (!r && !r.error().printed_status()) {
        output::stderr_sink().write("FAILED: " + r.error().text() + "\n");
        return output::ended(1);
      }
      return r;
    });
  }

  // The packages asked for in each resolve round, in order: the size tells how many rounds ran and
  // the last element what was left after the removals. The request log lasts for the whole test,
  // so a second scenario clears it first.
  std::vector<Json> resolve_packages() const {
    std::vector<Json> out;
    for (const test::Request& r : wiki.requests())
      if (r.path == "/api/packages/resolve") out.push_back(parse_json(r.body)["packages"]);
    return out;
  }

  // Reads standard error only when standard output is empty, so a test need not know which of the
  // two carried the envelope.
  static Json envelope(const test::InProcessResult& r) { return parse_json(r.out.empty() ? r.err : r.out); }
};

TEST_F(SweepRun, MissingPackagesAreSkippedOrEndWithTheError) {
  // Of the two missing names just acme/tool was requested, so the second round asks for acme/app
  // alone. acme/lib still gets its note, which is why two STALE_INSTALL hints are expected.
  script({{404, R"({"missing":["acme/tool","acme/lib"]})"}, {200, R"({"resolved":[]})"}});
  const auto r = run(parse_json(R"({"acme/app":"latest","acme/tool":"latest"})"), true);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(resolve_packages(), (std::vector<Json>{parse_json(R"({"acme/app":"latest","acme/tool":"latest"})"),
                                                   parse_json(R"({"acme/app":"latest"})")}));
  const Json out = parse_json(r.out);
  EXPECT_EQ(hint_codes(out).at(0), "STALE_INSTALL");
  EXPECT_EQ(hint_codes(out).at(1), "STALE_INSTALL");
  EXPECT_NE(hint_with(out, "STALE_INSTALL")->value("action", "").find("acme/zorv-tool"), std::string::npos);

  // Names nobody requested: the notes are made, then the plain error ends the run.
  wiki.clear_requests();
  script({{404, R"({"missing":["acme/gone"],"error":"gone"})"}});
  const auto fails = run(parse_json(R"({"acme/app":"latest"})"), true);
  EXPECT_EQ(fails.status, 1);
  const Json env = envelope(fails);
  EXPECT_EQ(env["status"], "error") << fails.out << fails.err;
  // Removing acme/gone would leave the requests unchanged, and asking again would bring the same
  // refusal. So there is one round, and the run ends before the signing key is fetched.
  EXPECT_EQ(resolve_packages().size(), 1u);
  EXPECT_EQ(requests_to("/api/signing-key"), 0u);
}

TEST_F(SweepRun, LastRequestSkippedEndsEarlyWithNothingUpdated) {
  // The registry names the package by its new owner, so neworg/tool matches the requested
  // acme/tool by the last part. That empties the requests: no second round follows and the run
  // ends with status 0.
  script({{403, R"({"forbidden":[{"slug":"neworg/tool"}]})"}});
  const auto r = run(parse_json(R"({"acme/tool":"latest"})"), true);
  ASSERT_EQ(r.status, 0) << r.err;
  const Json out = parse_json(r.out);
  // The skipped list has the registry's name, while the uninstall command below has to use the
  // name it is installed under.
  EXPECT_EQ(out["data"], parse_json(R"({"updated":[],"skipped":["neworg/tool"]})"));
  const Json* note = hint_with(out, "ACCESS_SKIPPED");
  ASSERT_NE(note, nullptr) << r.out;
  EXPECT_EQ((*note)["message"],
            "no read access to neworg/tool (private to its org): installed here as acme/tool -- the page was "
            "transferred. Left it at its installed version and continued the sweep");
  EXPECT_EQ((*note)["cmd"], "zorv-wiki pkg uninstall acme/tool");
  EXPECT_EQ(requests_to("/api/signing-key"), 0u);

  // An unresolvable dependency takes its dependents along.
  wiki.clear_requests();
  script({{409, R"({"error":"No version of acme/dep satisfies ^2"})"}});
  const auto dep = run(parse_json(R"({"acme/lib":"latest","acme/dep":"latest","acme/tool":"latest","acme/app":"1"})"), true);
  ASSERT_EQ(dep.status, 0) << dep.err;
  const Json dep_out = parse_json(dep.out);
  // acme/app and acme/tool declare acme/dep, and acme/lib reaches it through acme/tool. With
  // acme/dep itself that removes all four requests, listed by name and not in request order.
  EXPECT_EQ(dep_out["data"], parse_json(R"({"updated":[],"skipped":["acme/app","acme/dep","acme/lib","acme/tool"]})"));
  EXPECT_EQ((*hint_with(dep_out, "UNRESOLVABLE_SKIPPED"))["message"],
            "No version of acme/dep satisfies ^2: left the declaring package(s) at their installed versions and "
            "continued the sweep: acme/app, acme/dep, acme/lib, acme/tool");
  // The page of the failing name is asked for once, to tell a page-layer name from a version that
  // cannot be satisfied.
  EXPECT_EQ(wiki.requests_to("GET", "/api/pages/acme/dep").size(), 1u);
}

TEST_F(SweepRun, ConflictsLeaveTheirDeclarersAndAreSweptFourTimes) {
  // An undeclared slug gets its note but removes nothing; the declared one removes its declarers.
  script({{409, R"({"conflicts":[{"slug":"acme/none","allSpecs":["^1","^2"]},{"slug":"acme/dep","allSpecs":["^1"]}]})"},
          {200, R"({"resolved":[]})"}});
  const auto r = run(parse_json(R"({"acme/app":"latest","acme/tool":"latest","acme/solo":"latest"})"), true);
  ASSERT_EQ(r.status, 0) << r.err;
  // In the index acme/app and acme/tool declare acme/dep, so both leave the requests and acme/solo
  // goes into the second round.
  EXPECT_EQ(resolve_packages().back(), parse_json(R"({"acme/solo":"latest"})"));
  std::vector<std::string> messages;
  const Json out = parse_json(r.out);
  for (const Json& h : out["hints"])
    if (h["code"] == "CONFLICT_SKIPPED") messages.push_back(h["message"]);
  // One note per conflict, in the order of the reply. The text names each declarer with its own
  // range from the index, which can differ from the specs the registry reports: acme/tool declares
  // ~1.2 here, although the reply lists just ^1.
  EXPECT_EQ(messages, (std::vector<std::string>{
                "dependency conflict on acme/none (specs: ^1, ^2): left the declaring package(s) at their installed "
                "versions and continued the sweep -- (no local declarer found)",
                "dependency conflict on acme/dep (specs: ^1): left the declaring package(s) at their installed "
                "versions and continued the sweep -- acme/app (declares ^1), acme/tool (declares ~1.2)"}))
      << r.out;

  // Nothing to remove: the conflict error with its declarers.
  wiki.clear_requests();
  // acme/lib declares acme/tool but was not requested, so there is nothing to take out, and the
  // sweep ends with the registry's error after one round.
  script({{409, R"({"conflicts":[{"slug":"acme/tool","allSpecs":["^1"]}]})"}});
  const auto stuck = run(parse_json(R"({"acme/solo":"latest"})"), true);
  EXPECT_EQ(stuck.status, 1);
  const Json env = envelope(stuck);
  EXPECT_EQ(env["data"]["http_status"], 409);
  EXPECT_EQ((*hint_with(env, "CONFLICT_DECLARER"))["message"], "acme/lib declares acme/tool@^1");
  EXPECT_EQ(resolve_packages().size(), 1u);
}

TEST_F(SweepRun, TheFifthConflictIsNoLongerSwept) {
  std::string index = "{";
  std::vector<std::pair<int, std::string>> replies;
  Json requests = Json::object();
  // Package p/i declares d/i, and reply i reports a conflict on d/i, so each round can remove
  // exactly one request. Six packages leave two over when the limit is reached, which shows that
  // the limit ends the run and not a lack of requests.
  for (int i = 1; i <= 6; ++i) {
    // Doubled braces print as single ones, and the first argument puts a comma before every entry
    // but the first. The closing brace of the index is added when the file is written.
    index += fmt::format(R"({}"p/{}": {{"version": "1.0.0", "dependencies": {{"d/{}": "^{}"}}}})", i > 1 ? "," : "", i,
                         i, i);
    requests[fmt::format("p/{}", i)] = "latest";
    replies.emplace_back(409, fmt::format(R"({{"conflicts":[{{"slug":"d/{}","allSpecs":["^{}"]}}]}})", i, i));
  }
  put(store() / ".installed.json", index + "}");
  script(replies);
  const auto r = run(requests, true);
  EXPECT_EQ(r.status, 1);
  // Rounds one to four remove p/1 to p/4. The fifth asks for p/5 and p/6, and its conflict on d/5
  // becomes the error, so the sixth reply is not used.
  EXPECT_EQ(resolve_packages().size(), 5u);
  EXPECT_EQ(resolve_packages().back(), parse_json(R"({"p/5":"latest","p/6":"latest"})"));
  const Json env = envelope(r);
  EXPECT_EQ((*hint_with(env, "CONFLICT_DECLARER"))["message"], "p/5 declares d/5@^5");
  // The error envelope carries no skip notes from the four earlier rounds, just the declarers of
  // the last conflict.
  EXPECT_EQ(hint_with(env, "CONFLICT_SKIPPED"), nullptr);
}

TEST_F(SweepRun, CyclesAreSkippedInTheSweepAndAnErrorOtherwise) {
  // Neither cycle member is in the installed index; they are removed because the cycle names them
  // and they were requested. The message repeats the first name at the end to close the circle.
  script({{409, R"({"cycle":["acme/a","acme/b"]})"}, {200, R"({"resolved":[]})"}});
  const auto r = run(parse_json(R"({"acme/a":"latest","acme/b":"latest","acme/solo":"latest"})"), true);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ((*hint_with(parse_json(r.out), "CYCLE_SKIPPED"))["message"],
            "dependency cycle acme/a -> acme/b -> acme/a: left the involved package(s) at their installed versions "
            "and continued the sweep");
  EXPECT_EQ(resolve_packages().back(), parse_json(R"({"acme/solo":"latest"})"));

  // A plain install: the error, with the local declarers; the cycle read from data.
  wiki.clear_requests();
  put(store() / ".installed.json", R"({"x/a":{"dependencies":{"acme/a":"^1"}},"x/b":{"dependencies":{"acme/b":"2"}}})");
  // The top-level cycle is no list, so the one under data has to be used.
  script({{409, R"({"cycle":"not a list","data":{"cycle":["acme/a","acme/b"]}})"}});
  const auto plain = run(parse_json(R"({"acme/a":"latest"})"), false);
  EXPECT_EQ(plain.status, 1);
  const Json env = envelope(plain);
  std::vector<std::string> tail;
  // Collects both codes in one pass, so the comparison also fixes their order: declarers first, in
  // the order of the cycle, then the cycle itself.
  for (const Json& h : env["hints"])
    if (h["code"] == "CYCLE_DECLARER" || h["code"] == "DEPENDENCY_CYCLE") tail.push_back(h["message"]);
  EXPECT_EQ(tail, (std::vector<std::string>{"x/a declares acme/a@^1", "x/b declares acme/b@2",
                                            "cycle: acme/a -> acme/b -> acme/a"}));
}

TEST_F(SweepRun, PageLayerNamesAreToldApart) {
  wiki.route("GET", "/api/pages/acme/board", test::Reply::json(200, R"({"page":{"kind":"board"}})"));
  wiki.route("GET", "/api/pages/acme/dep", test::Reply::json(200, R"({"page":{"type":"hardware"}})"));
  // The resolver's code alone says no more than that a build is missing. It takes the page lookup,
  // where the kind is board, to turn this into advice for a project.
  script({{422, R"({"code":"NO_PLATFORM_BUILD","data":{"slug":"acme/board"}})"}});
  const auto plain = run(parse_json(R"({"acme/board":"latest"})"), false);
  EXPECT_EQ(plain.status, 1);
  const Json plain_env = envelope(plain);
  const Json* note = hint_with(plain_env, "NOT_AN_INSTALLABLE_PACKAGE");
  ASSERT_NE(note, nullptr) << plain.err;
  EXPECT_EQ((*note)["message"],
            "acme/board is a PROJECT (a factory scaffold layout), not an installable package: clone its files and "
            "open the layout JSON in the 3D editor");
  EXPECT_EQ((*note)["cmd"], "zorv-wiki repo download acme/board --extract");

  wiki.clear_requests();
  // acme/dep was not requested, but acme/app declares it and is taken out, leaving acme/solo for
  // the second round. acme/tool declares it as well and is absent from the message below, since it
  // was not among the requests.
  script({{422, R"({"code":"NO_PLATFORM_BUILD","data":{"slug":"acme/dep"}})"}, {200, R"({"resolved":[]})"}});
  const auto swept = run(parse_json(R"({"acme/app":"latest","acme/solo":"latest"})"), true);
  ASSERT_EQ(swept.status, 0) << swept.err;
  ASSERT_NE(hint_with(parse_json(swept.out), "NOT_INSTALLABLE_SKIPPED"), nullptr) << swept.out;
  EXPECT_EQ((*hint_with(parse_json(swept.out), "NOT_INSTALLABLE_SKIPPED"))["message"],
            "acme/dep is a page-layer hardware page with no installable build for this platform; left its "
            "declarer(s) at their installed versions and continued the sweep: acme/app");

  // A failing name that cannot stand as a page reference is not looked up.
  wiki.clear_requests();
  script({{422, R"({"code":"NO_SATISFYING_VERSION","data":{"slug":"../x"},"error":"nope"})"}});
  const auto odd = run(parse_json(R"({"acme/solo":"latest"})"), true);
  EXPECT_EQ(odd.status, 1);
  // The name also matches no request and has no declarer, so the run ends with the error. Looking
  // at the whole request log makes sure that no page was asked for under another spelling of the
  // path.
  for (const test::Request& q : wiki.requests()) EXPECT_FALSE(q.path.starts_with("/api/pages")) << q.path;
}

}  // namespace
}  // namespace zw::pkg
