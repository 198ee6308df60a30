// `pkg permissions --sweep` when a settings file cannot be folded: a warning names it, nothing
// in it changes, and the other file is still folded.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "commands/pkg/automode/permissions.h"
#include "platform/clock.h"
#include "unit/pkg_install/road_fixture.h"

namespace zw::test {
namespace {

// Sets up a package that registered Bash(acme:*) and two settings files with narrower rules it
// covers, then disturbs the edit of one file through a hook and checks what is left in both.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PermissionsSweep : public RoadFixture {};

TEST_F(PermissionsSweep, AFoldThatCannotBeWrittenIsReported) {
  std::filesystem::create_directories(store());
  std::ofstream(store() / ".installed.json")
      << R"j({"acme/tool":{"version":"1.0.0","registered_permissions":["Bash(acme:*)"]}})j";
  const std::filesystem::path dir = home() / ".claude";
  std::filesystem::create_directories(dir);
  const std::string settings = R"j({"permissions":{"allow":["Bash(acme:*)","Bash(acme list)"]}})j";
  const std::string local = R"j({"permissions":{"allow":["Bash(acme)"]}})j";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // command reads it.
  std::ofstream(dir / "settings.json") << settings;
  std::ofstream(dir / "settings.local.json") << local;

  // Someone else keeps rewriting settings.json while it is being edited, so that edit gives up.
  platform::FakeClock clock;
  agents::EditSeams seams;
  seams.clock = &clock;
  int touched = 0;
  seams.before_compare = [&] {
    if (slurp(dir / "settings.json").find("acme list") == std::string::npos) return;
    // Each call adds one more trailing space than the last, so the file keeps changing while its
    // JSON means the same. With a fixed text, a second attempt could find the file unchanged and
    // succeed.
    std::ofstream(dir / "settings.json") << settings << std::string(static_cast<std::size_t>(++touched), ' ');
  };
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const Result<int> r = pkg::cmd_pkg_permissions(true, *client, seams);
  const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_NE(out.find("PERMISSIONS_SETTINGS_UNTOUCHED"), std::string::npos) << out;
  EXPECT_NE(out.find("settings.json: its subsumed one-off rule(s) Bash(acme list) were not folded:"),
            std::string::npos) << out;
  EXPECT_NE(out.find("zorv-wiki pkg permissions --sweep"), std::string::npos) << out;
  EXPECT_NE(slurp(dir / "settings.json").find("Bash(acme list)"), std::string::npos);
  // The search text has a bracket right after acme, so the registered Bash(acme:*) does not match
  // it; only the one-off rule would.
  EXPECT_EQ(slurp(dir / "settings.local.json").find("Bash(acme)"), std::string::npos);
}

}  // namespace
}  // namespace zw::test
