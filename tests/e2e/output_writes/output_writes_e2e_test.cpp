// A result that cannot be written is a failure: standard output on /dev/full.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/fake_wiki.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

namespace zw::test {
namespace {

// Runs the program with standard output on /dev/full.
CliResult run_on_full(const TempHome& home, const FakeWiki& wiki, const std::vector<std::string>& args) {
  std::vector<std::string> sh = {"-c", "exec \"$0\" \"$@\" > /dev/full", kZorvWikiBin};
  sh.insert(sh.end(), args.begin(), args.end());
  return CliRun(home).wiki(wiki).program("/bin/sh").run(sh);
}

TEST(OutputWritesE2E, AResultThatCannotBeWrittenExitsOne) {
  TempHome home;
  FakeWiki wiki;
  wiki.route("GET", "/x", Reply::json(200, R"({"ok":true})"));
  const std::vector<std::vector<std::string>> cases = {
      {"--version"},
      {"--json", "config", "show"},
      {"config", "show"},
      {"api", "/x"},
      {"--help"},
  };
  for (const auto& args : cases) {
    auto r = run_on_full(home, wiki, args);
    EXPECT_EQ(r.status, 1) << args.front() << " " << r;
    EXPECT_EQ(r.err, "error: writing standard output: No space left on device\n") << args.front() << " " << r;
  }
  // The same commands on a working stream succeed.
  auto fine = CliRun(home).wiki(wiki).run({"--version"});
  EXPECT_EQ(fine.status, 0) << fine;
}

// A failing command keeps its own status and message; the write failure is added.
TEST(OutputWritesE2E, AFailureKeepsItsStatus) {
  TempHome home;
  FakeWiki wiki;
  auto r = run_on_full(home, wiki, {"--no-such-flag"});
  EXPECT_EQ(r.status, 2) << r;
  EXPECT_EQ(r.err.find("error: writing standard output"), std::string::npos) << r;
}

}  // namespace
}  // namespace zw::test
