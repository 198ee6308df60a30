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

// A command whose lines are flushed as they come (a change line of `part status --wait`) reports
// the write's own reason, not a later stand-in for it.
TEST(OutputWritesE2E, ALineFlushedAtOnceKeepsTheWritesReason) {
  TempHome home;
  FakeWiki wiki;
  wiki.route("GET", "/api/part-request/pr_1",
             Reply::json(200, R"({"request":{"id":"pr_1"},"status_api":"/api/s/pr_1"})"));
  wiki.route("GET", "/api/s/pr_1", Reply::json(200, R"({"request":{"mpn":"X","state":"built","page_url":"/x/y"}})"));
  std::vector<std::string> sh = {"-c", "exec \"$0\" \"$@\" > /dev/full", kZorvWikiBin, "part", "status", "pr_1",
                                 "--wait"};
  auto r = CliRun(home).wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e").program("/bin/sh").run(sh);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "error: writing standard output: No space left on device\n") << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(wiki.requests_to("GET", "/api/s/pr_1").size(), 1u);

  // On a working stream the same command succeeds with its line.
  auto fine = CliRun(home).wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e").run({"part", "status", "pr_1", "--wait"});
  EXPECT_EQ(fine.status, 0) << fine;
  EXPECT_EQ(fine.out, "X built " + wiki.url("/x/y") + "\n");
}

// A reader that goes away (`| head`) makes a failed write, reported with status 1, never a death
// by SIGPIPE; a program this one starts gets the default disposition back.
TEST(OutputWritesE2E, AClosedPipeIsAFailedWrite) {
  TempHome home;
  FakeWiki wiki;
  wiki.route("GET", "/big", Reply::json(200, "{\"x\":\"" + std::string(4u << 20, 'a') + "\"}"));
  std::vector<std::string> sh = {"-c", "\"$0\" api /big | head -c 10 >/dev/null; echo \"status ${PIPESTATUS[0]}\"",
                                 kZorvWikiBin};
  auto r = CliRun(home).wiki(wiki).program("/bin/bash").run(sh);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "status 1\n") << r;
  EXPECT_EQ(r.err, "error: writing standard output: Broken pipe\n") << r;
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
