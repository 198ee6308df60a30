// `pkg add`'s write: a failing writer leaves package.json byte for byte and installs nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "commands/pkg/install/add.h"
#include "unit/pkg_install/road_fixture.h"

namespace zw::test {
namespace {

// Runs the add command with a writer that fails on purpose, then checks that the error text comes
// back, the manifest is unchanged and no request went out.
class AddWrite : public RoadFixture {};

TEST_F(AddWrite, AFailedWriteLeavesTheFileAndInstallsNothing) {
  std::filesystem::create_directories(project());
  const std::filesystem::path path = project() / "package.json";
  // The three spaces before "dependencies" would not survive a parse and rewrite, so the
  // comparison also catches a rewrite with equal content.
  const std::string before = "{\"name\":\"me/app\",   \"dependencies\":{\"x/y\":\"1\"}}";
  std::ofstream(path) << before;
  wiki.clear_requests();

  pkg::InstallArgs args;
  args.refs = {"acme/tool@1.0.0"};
  pkg::AddSeams seams;
  seams.folder = project();
  seams.writer = [](int, std::string_view) -> Result<void> { return Error("disk full"); };
  const Result<int> r = pkg::cmd_pkg_add(args, *client, seams);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("disk full"), std::string::npos) << r.error().text();

  std::ifstream in(path);
  std::stringstream after;
  after << in.rdbuf();
  EXPECT_EQ(after.str(), before);
  EXPECT_TRUE(wiki.requests().empty());
  // No temporary file is left beside it.
  std::size_t entries = 0;
  // Matching on the prefix also counts a leftover such as package.json.tmp, so one entry means
  // only the original remains.
  for (const auto& e : std::filesystem::directory_iterator(project()))
    if (e.path().filename().string().starts_with("package.json")) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace zw::test
