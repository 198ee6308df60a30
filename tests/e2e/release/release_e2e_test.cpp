// The release command line end to end: refusals, help, and the subcommands that send one request.
#include <gtest/gtest.h>

#include <string>

#include "support/cli_run.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw {
namespace {

using test::CliResult;
using test::CliRun;
using test::FakeWiki;
using test::TempHome;

// Runs the command line as a whole process and checks what it settles by itself: the exit status,
// the stream that carries the text, and that bad arguments cost no request.
TEST(ReleaseE2E, MissingArgumentsAreRefusedBeforeAnythingIsSent) {
  TempHome home;
  FakeWiki wiki;
  const std::vector<std::vector<std::string>> lines = {
      {"release", "upload", "acme/tool", "1.0"},
      {"release", "platform", "acme/tool", "1.0"},
      {"release", "view", "acme/tool@1.0"},
  };
  for (const auto& line : lines) {
    CliResult r = CliRun(home).wiki(wiki).run(line);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_TRUE(r.out.empty()) << r;
    EXPECT_NE(r.err.find("the following required arguments were not provided:"), std::string::npos) << r;
  }
  // The byte 0xff cannot occur in UTF-8, so this --out value is refused with the same status 2 as
  // a missing argument.
  CliResult not_utf8 = CliRun(home).wiki(wiki).run({"release", "download", "acme/tool", "1.0", "--out", "d\xff"});
  EXPECT_EQ(not_utf8.status, 2) << not_utf8;
  EXPECT_NE(not_utf8.err.find("not valid UTF-8"), std::string::npos) << not_utf8;
  // All four runs share this wiki, so one count at the end covers them.
  EXPECT_EQ(wiki.request_count(), 0u);
}

// No wiki is attached to these runs, so help has to print and exit 0 without a server.
TEST(ReleaseE2E, SubcommandHelp) {
  TempHome home;
  CliResult notes = CliRun(home).run({"release", "notes", "--help"});
  EXPECT_EQ(notes.status, 0) << notes;
  EXPECT_NE(notes.out.find("-m, --message <MESSAGE>"), std::string::npos) << notes;
  EXPECT_NE(notes.out.find("--file <FILE>"), std::string::npos) << notes;
  CliResult platform = CliRun(home).run({"release", "platform", "--help"});
  EXPECT_EQ(platform.status, 0) << platform;
  EXPECT_NE(platform.out.find("The platform tag the asset carries now [default: any]"), std::string::npos)
      << platform;
}

}  // namespace
}  // namespace zw
