// One update sweep through the real steps: a conflict swept, a downgrade refused, a package
// installed with its skills and its program's allow rule, and the changelog, in the run's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/pkg/install/install_run.h"
#include "output/output.h"
#include "road_fixture.h"
#include "support/envelope.h"
#include "support/in_process.h"

namespace zw::pkg {
namespace {

using test::parse_json;
using test::hint_codes;

// Runs resolve_and_install with the default steps against a fake registry and reads back the JSON
// output, the index and the settings file. The first resolver reply reports a conflict and the
// second resolves two packages, so a single run passes through the conflict, downgrade, install
// and changelog branches. The hints must then appear in a fixed relative order, and the files must
// show that the upgraded package alone changed version.
class UpdateSweep : public test::RoadFixture {};

TEST_F(UpdateSweep, NotesComeInTheRunsOrder) {
  // One entry for each outcome: tool can be upgraded, big is newer than what the resolver will
  // offer, and app declares the dependency that the conflict reply names.
  put(store() / ".installed.json", R"({
    "acme/tool": {"version": "1.0.0"},
    "acme/big": {"version": "2.0.0"},
    "acme/app": {"version": "1.0.0", "dependencies": {"acme/dep": "^1"}}
  })");
  std::vector<test::TarMember> members = tool_members("2");
  // The bin name "tool" is what the rule Bash(tool:*) checked at the end is built from.
  members[0].content = R"({"name":"acme/tool","bin":"tool","install":{"binary":"./bin/tool"}})";
  members.push_back({"SKILL.md", "---\nname: tool\ndescription: the tool\n---\nUse the tool.\n"});
  Json tool = serve("acme", "tool", "1.1.0", members);
  tool["type"] = "skill";
  Json big = serve("acme", "big", "1.0.0", tool_members());
  const std::string second = Json{{"resolved", Json::array({tool, big})}}.dump();
  // Replies are used in order: the 409 answers the first resolve, and the 200 answers the retry
  // made once the conflicting declarer has been left out.
  wiki.route("POST", "/api/packages/resolve",
             {test::Reply::json(409, R"({"conflicts":[{"slug":"acme/dep","allSpecs":["^1","^2"]}]})"),
              test::Reply::json(200, second)});

  const auto r = test::run_in_process(true, [&]() -> Result<void> {
    const Json specs = parse_json(R"({"acme/tool":"latest","acme/big":"latest","acme/app":"latest"})");
    const std::map<std::string, std::string> versions{{"acme/tool", "1.0.0"}, {"acme/big", "2.0.0"},
                                                      {"acme/app", "1.0.0"}};
    auto done = resolve_and_install(specs, *client, InstallOptions{}, {}, versions, default_install_run_steps());
    // An error that has not been printed yet is written to stderr here, so the status assertion
    // below can show its text through r.err.
    if (!done && !done.error().printed_status()) {
      output::stderr_sink().write("FAILED: " + done.error().text() + "\n");
      return output::ended(1);
    }
    return done;
  });
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Json out = parse_json(r.out);
  EXPECT_EQ(out["data"]["installed"], parse_json(R"([{"name":"acme/tool","version":"1.1.0","type":"skill"}])"));
  const std::vector<std::string> codes = hint_codes(out);
  // A code that is absent gives codes.size(), which is why presence is asserted before the
  // positions are compared.
  const auto at = [&](std::string_view code) {
    return std::find(codes.begin(), codes.end(), code) - codes.begin();
  };
  const std::vector<std::string_view> order = {"DOWNGRADE_REFUSED", "CONFLICT_SKIPPED", "SKILLS_DELIVERED",
                                               "PERMISSIONS_REGISTERED", "CHANGELOG_AVAILABLE"};
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    ASSERT_LT(static_cast<std::size_t>(at(order[i])), codes.size()) << r.out;
    if (i > 0) {
      EXPECT_LT(at(order[i - 1]), at(order[i])) << r.out;
    }
  }

  // The refused downgrade and the swept declarer stay as they were; the tool's rule is recorded.
  const Json index = parse_json(read(store() / ".installed.json").value_or(""));
  EXPECT_EQ(index["acme/big"]["version"], "2.0.0");
  EXPECT_EQ(index["acme/app"]["version"], "1.0.0");
  EXPECT_EQ(index["acme/tool"]["version"], "1.1.0");
  EXPECT_NE(index["acme/tool"].dump().find("Bash(tool:*)"), std::string::npos) << index.dump();
  EXPECT_NE(read(home() / ".claude" / "settings.json").value_or("").find("Bash(tool:*)"), std::string::npos);
  // The downgrade from 2.0.0 to 1.0.0 is refused before the tarball is fetched.
  EXPECT_EQ(requests_to("/t/big-1.0.0.tgz"), 0u);
  EXPECT_EQ(requests_to("/api/packages/acme/tool-linux/versions"), 1u);
}

}  // namespace
}  // namespace zw::pkg
