// The request log behind the sweep notice, over a fake clock and folders in a temporary home.
#include "commands/part/request_log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/json_util.h"
#include "support/map_env.h"
#include "support/temp_home.h"

namespace zw::part {
namespace {

using namespace std::chrono_literals;

// Drives log_request_and_sweep_hint with a fake clock and reads back the two files it keeps: a log
// with one line of seconds and part number per request, and a stamp with the time of the last
// notice. A notice needs three distinct part numbers in the last 600 s and no stamp from the last
// 300 s. Tests reach each edge by advancing the clock or by writing the files themselves before a
// request.
class RequestLog : public ::testing::Test {
 protected:
  test::TempHome home;
  platform::FakeClock clock;
  // The initialiser reads home, so home must be declared first.
  platform::KnownFolders folders{test::MapEnv{{{"HOME", home.path().string()},
                                               {"XDG_DATA_HOME", home.data_dir().string()}}}
                                     .lookup(),
                                 [] { return std::optional<std::string>(); }};

  std::uint64_t now() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count());
  }
  std::filesystem::path log_path() const { return home.app_data_dir() / "part-request-log"; }
  std::filesystem::path stamp_path() const { return home.app_data_dir() / "part-request-sweep-shown"; }
  std::optional<Hint> request(std::string_view mpn) { return log_request_and_sweep_hint(mpn, folders, clock); }
  std::string log() const { return test::read_file(log_path()).value_or("<no log>"); }
};

TEST_F(RequestLog, ThreeDifferentPartsGiveTheNoticeOnce) {
  EXPECT_FALSE(request("LM358"));
  clock.advance(10s);
  EXPECT_FALSE(request("NE555"));
  clock.advance(10s);
  // The spaces around the part number are trimmed before it is logged, as the log check below
  // shows.
  auto notice = request(" LM7805 ");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->level, HintLevel::warn);
  EXPECT_EQ(notice->code, "PART_REQUEST_SWEEP");
  EXPECT_EQ(notice->message, "3 single part requests in the last ten minutes: each one sends the requester its own email");
  EXPECT_EQ(notice->action,
            "for parts that belong together (one board, one BOM), request them as one batch so the requester gets one "
            "summary email: --bom with a Datasheet column, or open a batch and add each part with --batch");
  EXPECT_EQ(notice->cmd, "zorv-wiki part batch open --ref \"<what the parts are for>\"");
  // The length counts the two quotes around the placeholder but no backslashes: those belong to
  // the C++ literal, not to the command a user would copy.
  EXPECT_EQ(notice->cmd->size(), 58u);
  EXPECT_EQ(json::compact(*notice->data), R"({"requests":3,"window_secs":600})");

  // The clock has moved 20 s since the first request, so the three entries lie at t - 20, t - 10
  // and t.
  const std::uint64_t t = now();
  EXPECT_EQ(log(), fmt::format("{} LM358\n{} NE555\n{} LM7805\n", t - 20, t - 10, t));
  EXPECT_EQ(test::read_file(stamp_path()), std::to_string(t));
  struct stat st {};
  ASSERT_EQ(::stat(log_path().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. Only the owner may read the log or enter its
  // folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(home.app_data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A fourth part within 300 s of the notice: quiet, although four parts are in the window.
  clock.advance(299s);
  EXPECT_FALSE(request("TL431"));
  // 300 s after the notice, with three or more parts still in the window: the notice again.
  clock.advance(1s);
  // The oldest entry is now 320 s old, so all five parts still count. TL431 is among them: a
  // request that gets no notice is logged all the same.
  auto again = request("TL072");
  ASSERT_TRUE(again);
  EXPECT_EQ(json::compact(*again->data), R"({"requests":5,"window_secs":600})");
}

TEST_F(RequestLog, TheSamePartCountsOnceAndCaseCounts) {
  // Trimming makes the first three requests one part. The two other spellings differ in case and
  // count separately, so the fifth request is the one that reaches three.
  EXPECT_FALSE(request("LM358"));
  EXPECT_FALSE(request("  LM358"));
  EXPECT_FALSE(request("LM358 "));
  EXPECT_FALSE(request("lm358"));
  auto notice = request("Lm358");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->message.substr(0, 2), "3 ");
}

TEST_F(RequestLog, TheWindowAndBadLines) {
  const std::uint64_t t = now();
  // An entry exactly 600 s old is out and one of 599 s is in. Lines with no space, or whose time
  // is not an unsigned number, are dropped; a leading plus is accepted and is gone when the log is
  // written back. An empty part number counts as a part, and a time ahead of the clock stays in
  // the window.
  test::write_file(log_path(), fmt::format("{} OLD\n{} KEEP\n12345\nabc def\n-5 neg\n+{} PLUS\n{} \n{} FUTURE\n", t - 600,
                                           t - 599, t - 5, t - 1, t + 1000));
  // KEEP, PLUS, the empty part number, FUTURE and the new one: five distinct, no stamp yet.
  auto notice = request("NEW");
  ASSERT_TRUE(notice);
  EXPECT_EQ(json::compact(*notice->data), R"({"requests":5,"window_secs":600})");
  EXPECT_EQ(log(), fmt::format("{} KEEP\n{} PLUS\n{} \n{} FUTURE\n{} NEW\n", t - 599, t - 5, t - 1, t + 1000, t));
}

TEST_F(RequestLog, Stamps) {
  const std::uint64_t t = now();
  // With A and B already in the window, a request for C always makes three, so the stamp alone
  // decides each case.
  test::write_file(log_path(), fmt::format("{} A\n{} B\n", t, t));
  struct Case {
    std::string stamp;
    bool notice;
  } cases[] = {
      {fmt::format(" +{}\n", t - 299), false},
      {fmt::format("{}", t - 300), true},
      {"-5", true},
      {"12ab", true},
      {"", true},
      {fmt::format("{}", t + 100), false},  // dated in the future
  };
  // The first stamp is 299 s old despite its space, plus sign and newline, so it keeps the request
  // quiet; at 300 s the notice returns. A stamp that does not parse as a whole number counts as no
  // stamp.
  for (const Case& c : cases) {
    test::write_file(stamp_path(), c.stamp);
    EXPECT_EQ(request("C").has_value(), c.notice) << "stamp '" << c.stamp << "'";
    test::write_file(log_path(), fmt::format("{} A\n{} B\n", t, t));
  }
  // The future stamp stays quiet until 300 s after its own time.
  test::write_file(stamp_path(), fmt::format("{}", t + 100));
  // The clock is now at t + 399 and the stamp at t + 100, which makes 299 s: still quiet. One more
  // second makes 300, and the notice that follows replaces the stamp with the current time.
  clock.advance(399s);
  test::write_file(log_path(), fmt::format("{} A\n{} B\n", now(), now()));
  EXPECT_FALSE(request("C"));
  clock.advance(1s);
  EXPECT_TRUE(request("D"));
  EXPECT_EQ(test::read_file(stamp_path()), std::to_string(now()));
}

TEST_F(RequestLog, NoFolderNoRecordNoNotice) {
  // The data folder's place is taken by a file: the folder cannot be made.
  const auto blocked = home.write("blocked", "not a folder");
  // Three distinct parts would normally bring the notice. Without a folder to record them in, each
  // call returns nothing rather than failing, and the file in the way keeps its content.
  platform::KnownFolders under_a_file(test::MapEnv{{{"XDG_DATA_HOME", blocked.string()}}}.lookup(),
                                      [] { return std::optional<std::string>(); });
  for (auto mpn : {"A", "B", "C"}) EXPECT_FALSE(log_request_and_sweep_hint(mpn, under_a_file, clock));
  EXPECT_EQ(test::read_file(blocked), "not a folder");

  // No data folder, no home.
  platform::KnownFolders nowhere(test::MapEnv{}.lookup(), [] { return std::optional<std::string>(); });
  for (auto mpn : {"A", "B", "C"}) EXPECT_FALSE(log_request_and_sweep_hint(mpn, nowhere, clock));
}

TEST_F(RequestLog, AClockBefore1970CountsAsZero) {
  // Fifty seconds before the epoch is a negative count, which would wrap to a huge number if it
  // were cast to unsigned; it is logged as 0.
  platform::FakeClock early(platform::Clock::WallTime{} - std::chrono::seconds(50));
  EXPECT_FALSE(log_request_and_sweep_hint("A", folders, early));
  EXPECT_EQ(log(), "0 A\n");
}

}  // namespace
}  // namespace zw::part
