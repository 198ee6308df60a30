// The part handler in-process: the printer it is given, the clock and folders of the request log.
#include "commands/part/part_run.h"

#include <gtest/gtest.h>

#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/map_env.h"
#include "support/temp_home.h"

namespace zw::part {
namespace {

using namespace std::chrono_literals;
using test::Reply;

// Runs run_part in-process against a fake wiki and checks its status, what it prints and the log
// it leaves in a temporary home. A test first routes a reply, then builds a PartIo over its own
// printer and memory sinks, and then makes the call. The fixture's clock, home and client carry
// over between calls in one test, so the log builds up there, while the next test starts with
// fresh ones.
Request single(std::string mpn) {
  Request r;
  r.mpn = std::move(mpn);
  return r;
}

class PartRun : public ::testing::Test {
 protected:
  test::TempHome home;
  test::FakeWiki wiki;
  platform::FakeClock clock;
  // Members are built in declaration order, and make_client reads both wiki and home, so client
  // has to stay below them.
  ApiClient client = make_client();

  ApiClient make_client() {
    auto built = test::build_test_client(test::config_for(wiki.base_url()),
                                         test::sources_in_home(test::MapEnv{{{"ZORV_WIKI_TOKEN", "tok"}}}, home));
    if (!built) ADD_FAILURE() << built.error().text();
    return std::move(*built);
  }

  PartIo io_over(output::Printer printer) {
    HelperIo helper;
    // The helper keeps a pointer to the fixture's clock, so a later clock.advance reaches a PartIo
    // that is already built.
    helper.clock = &clock;
    return PartIo{printer, std::move(helper),
                  platform::KnownFolders(test::MapEnv{{{"XDG_DATA_HOME", home.data_dir().string()}}}.lookup(),
                                         [] { return std::optional<std::string>(); }),
                  [] { return Result<std::string>(Error(std::string("standard input must not be read"))); }};
  }
};

TEST_F(PartRun, ReplyValuesLoseTerminalControlsOnATerminalOnly) {
  wiki.route("POST", "/api/part-request",
             Reply::json(200, R"({"request":{"id":"pr_1","mpn":"LM\u001b[2J358","state":"built"}})"));
  const Request request = single("LM358");
  {
    // On a terminal only the escape byte goes; the printable "[2J" after it stays.
    output::MemorySink out(true), err(true);
    PartIo io = io_over(output::Printer(out, err, false));
    ASSERT_EQ(run_part(request, client, io).value(), 0);
    EXPECT_EQ(out.text.find('\x1b'), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("requested LM[2J358: built"), std::string::npos) << out.text;
  }
  {
    output::MemorySink out(false), err(false);
    PartIo io = io_over(output::Printer(out, err, false));
    ASSERT_EQ(run_part(request, client, io).value(), 0);
    EXPECT_NE(out.text.find("requested LM\x1b[2J358: built"), std::string::npos) << out.text;
  }
}

TEST_F(PartRun, TheSweepNoticeUsesTheGivenClockAndFolders) {
  wiki.route("POST", "/api/part-request", Reply::json(200, R"({"request":{"mpn":"X","state":"queued"}})"));
  output::MemorySink out, err;
  PartIo io = io_over(output::Printer(out, err, true));
  for (auto mpn : {"A", "B", "C"}) {
    err.text.clear();
    out.text.clear();
    ASSERT_EQ(run_part(single(mpn), client, io).value(), 0);
    // The window is 600 s, so at C the entry for B is already 700 s old and is dropped. The clock
    // starts at 1700000000, and two advances before C give the 1700001400 in the log.
    clock.advance(700s);  // each one leaves the window before the next
  }
  EXPECT_EQ(out.text.find("PART_REQUEST_SWEEP"), std::string::npos) << out.text;
  const auto log = test::read_file(home.app_data_dir() / "part-request-log");
  ASSERT_TRUE(log);
  EXPECT_EQ(*log, "1700001400 C\n");
}

TEST_F(PartRun, FailedRepliesReturnStatusOne) {
  wiki.route("GET", "/api/part-request/batches", Reply::json(503, R"({"code":"BUSY"})"));
  output::MemorySink out, err;
  PartIo io = io_over(output::Printer(out, err, true));
  EXPECT_EQ(run_part(Batch{BatchList{}}, client, io).value(), 1);
  EXPECT_EQ(out.text, "");
  auto envelope = json::parse(err.text);
  ASSERT_TRUE(envelope) << err.text;
  EXPECT_EQ((*envelope)["status"], "error");
  EXPECT_EQ((*envelope)["data"]["http_status"], 503);
}

}  // namespace
}  // namespace zw::part
