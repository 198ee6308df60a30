// The build classifiers, the candidate test and the wait outcomes: pure functions of reply values.
#include <gtest/gtest.h>

#include "commands/model_build/outcomes.h"
#include "commands/model_build/model_records.h"
#include "hints/hints.h"
#include "model_test_util.h"

namespace zw::test {
namespace {

using namespace zw::model;

// An empty status leaves the key out, so the "" row in the table below covers a build with no
// status at all. The error key is written even when it is empty.
Json build_with(const std::string& status, const std::string& error) {
  Json b = Json::object();
  b["id"] = 5;
  if (!status.empty()) b["status"] = status;
  b["error"] = error;
  return b;
}

TEST(ModelRecords, OutcomesAndSuccessors) {
  const std::string sup = "REGISTRY_BUILD_SUPERSEDED";
  struct Case {
    std::string status, error;
    BuildOutcome outcome;
  };
  // The marker counts only when it is complete and the build is passed or cancelled. It has 25
  // characters, so substr(0, 24) drops its last letter and the build stays passed. Text after the
  // marker is allowed, while failed and queued builds keep their own outcome even with it.
  for (const Case& c : std::vector<Case>{{"passed", sup, BuildOutcome::superseded},
                                         {"passed", sup.substr(0, 24), BuildOutcome::passed},
                                         {"cancelled", sup + ": by 9", BuildOutcome::superseded},
                                         {"cancelled", "", BuildOutcome::cancelled},
                                         {"failed", sup, BuildOutcome::failed},
                                         {"queued", sup, BuildOutcome::open},
                                         {"", "", BuildOutcome::open}})
    EXPECT_EQ(build_outcome(build_with(c.status, c.error)), c.outcome) << c.status << " " << c.error;
  // A status that is not a string reads as open, the same as a missing one.
  EXPECT_EQ(build_outcome(j(R"({"status":1})")), BuildOutcome::open);
  EXPECT_EQ(build_outcome_text(BuildOutcome::cancelled), "cancelled");

  // Two numbers follow the marker here, and the later one, 345, is the successor; 12 is the build
  // that was replaced.
  EXPECT_EQ(superseding_build_id(build_with("passed", sup + ": build 12 replaced by 345")), 345u);
  EXPECT_EQ(superseding_build_id(build_with("passed", sup + "77")), 77u);
  EXPECT_EQ(superseding_build_id(build_with("passed", sup + ": a newer build")), std::nullopt);
  // This is 2^64, one more than an unsigned 64-bit id can hold. It must give no id instead of
  // wrapping to 0, while the next case, 2^64 - 1, is still accepted.
  EXPECT_EQ(superseding_build_id(build_with("passed", sup + ": 18446744073709551616")), std::nullopt);
  EXPECT_EQ(superseding_build_id(build_with("passed", sup + ": 18446744073709551615")), 18446744073709551615u);
  // A number in an error without the marker is not a successor, even on a passed build.
  EXPECT_EQ(superseding_build_id(build_with("passed", "OTHER: 9")), std::nullopt);
}

TEST(ModelRecords, TerminalTextAndProgress) {
  std::string s160;
  // Each step adds one character of two bytes, so s160 has 160 characters in 320 bytes. A limit
  // counted in bytes would cut it, perhaps in the middle of a character.
  for (int i = 0; i < 160; ++i) s160 += "\xc3\xa9";
  EXPECT_EQ(shorten_for_terminal(s160), s160);
  EXPECT_EQ(shorten_for_terminal(s160 + "x"), s160 + "... (--json has the full text)");

  EXPECT_EQ(build_progress_line(j(R"({"status":"running","trigger":"push","ms":12345,"job":{"state":"mesh"}})")),
            "running (job mesh) \u00b7 push \u00b7 12.3 s");
  // A duration of 0 is a real value and prints as 0.0 s. The job state is left out here because
  // the build has ended, though the reply still carries it.
  EXPECT_EQ(build_progress_line(j(R"({"status":"passed","ms":0,"job":{"state":"mesh"}})")), "passed \u00b7 0.0 s");
  // A negative duration is dropped. The missing status leaves an empty first part, so the line
  // begins with the separator.
  EXPECT_EQ(build_progress_line(j(R"({"trigger":"push","ms":-1})")), " \u00b7 push");
  EXPECT_EQ(build_progress_line(j("null")), "");
}

TEST(ModelRecords, CandidateBuilds) {
  ModelWait w;
  // The bound is exclusive: build 17 is the last one already known, and 18 is the first that can
  // count. An id sent as the string "18" does not count as a number.
  w.after = 17;
  EXPECT_FALSE(is_candidate_build(w, false, j(R"({"id":17})")));
  EXPECT_FALSE(is_candidate_build(w, false, j(R"({"id":"18"})")));
  EXPECT_TRUE(is_candidate_build(w, false, j(R"({"id":18})")));
  // Campaign builds are turned down even with no filter set.
  EXPECT_FALSE(is_candidate_build(w, false, j(R"({"id":18,"trigger":"campaign"})")));
  w.publish_builds_only = true;
  EXPECT_FALSE(is_candidate_build(w, false, j(R"({"id":18,"trigger":"push"})")));
  EXPECT_TRUE(is_candidate_build(w, false, j(R"({"id":18,"trigger":"publish"})")));
  // Only a readable trigger other than publish rules a build out, so the number 3 passes the
  // filter.
  EXPECT_TRUE(is_candidate_build(w, false, j(R"({"id":18,"trigger":3})")));
  // The second argument says whether the builds at hand carry commits. When it is true, a build
  // with another commit or with none is rejected; when it is false, the commit filter is skipped,
  // or nothing would ever match. publish_builds_only is still set, so these cases also show that a
  // build without a trigger passes it.
  w.commits = {"abc"};
  EXPECT_TRUE(is_candidate_build(w, true, j(R"({"id":18,"sourceCommit":"abc"})")));
  EXPECT_FALSE(is_candidate_build(w, true, j(R"({"id":18,"sourceCommit":"abd"})")));
  EXPECT_FALSE(is_candidate_build(w, true, j(R"({"id":18})")));
  EXPECT_TRUE(is_candidate_build(w, false, j(R"({"id":18})")));  // no build carries a commit
}

const std::string kRef = "acme/r1";

TEST(ModelOutcomes, EndedBuildVerdicts) {
  // The 7 is the build the wait began with and the 2 is the number of warnings. Each adds a hint,
  // the superseded one first, and neither changes the exit code of a passed build.
  auto passed = wait_outcome_hint(j(R"({"id":9,"status":"passed"})"), 7, 2, kRef);
  EXPECT_EQ(passed.exit, 0u);
  ASSERT_EQ(passed.hints.size(), 2u);
  EXPECT_EQ(passed.hints[0].code, "MODEL_BUILD_SUPERSEDED");
  EXPECT_EQ(passed.hints[1].code, "MODEL_WARNINGS");
  EXPECT_EQ(passed.hints[1].cmd, "zorv-wiki model report acme/r1 9");

  // The marker outweighs the passed status. No number follows it, so the message cannot name the
  // newer build and there is no command to offer.
  auto superseded = wait_outcome_hint(j(R"({"id":9,"status":"passed","error":"REGISTRY_BUILD_SUPERSEDED x"})"),
                                      std::nullopt, 0, kRef);
  EXPECT_EQ(superseded.hints[0].message, "build 9 was superseded by a newer build, which holds the result");
  EXPECT_EQ(superseded.hints[0].cmd, std::nullopt);

  // An ended successor that did not pass fails the wait with exit 1, and one message joins both
  // ids, the outcome and the error text.
  auto failed = wait_outcome_hint(j(R"({"id":9,"status":"cancelled","error":"E: gone"})"), 7, 0, kRef);
  EXPECT_EQ(failed.exit, 1u);
  EXPECT_EQ(failed.hints[0].level, HintLevel::error);
  EXPECT_EQ(failed.hints[0].message, "build 7 was superseded by build 9, which was cancelled: E: gone");
  // Without a status the build counts as open, which gives exit 3, as a time-out does.
  EXPECT_EQ(wait_outcome_hint(j(R"({"id":9})"), std::nullopt, 0, kRef).exit, 3u);
}

TEST(ModelOutcomes, ResumeCommandsAndTexts) {
  ModelWait w;
  struct Case {
    std::optional<std::uint64_t> open, build, after;
    std::uint64_t timeout;
    std::string cmd;
  };
  // The command resumes on the open build if there is one, then on the requested build, then after
  // the last known id, so build 8 wins over 41. When a build is named, the timeout is doubled but
  // is at least 120: 45 gives 90 and so 120, and 600 gives 1200. The largest value stays as it is,
  // since doubling would overflow.
  for (const Case& c : std::vector<Case>{
           {43, std::nullopt, std::nullopt, 45, "zorv-wiki model wait acme/r1 --build 43 --timeout 120"},
           {43, std::nullopt, std::nullopt, 600, "zorv-wiki model wait acme/r1 --build 43 --timeout 1200"},
           {43, std::nullopt, std::nullopt, 18446744073709551615u,
            "zorv-wiki model wait acme/r1 --build 43 --timeout 18446744073709551615"},
           {std::nullopt, 8, 41, 45, "zorv-wiki model wait acme/r1 --build 8 --timeout 120"},
           {std::nullopt, std::nullopt, 41, 45, "zorv-wiki model wait acme/r1 --after 41"},
           {std::nullopt, std::nullopt, std::nullopt, 45, "zorv-wiki model wait acme/r1"}}) {
    w.build = c.build;
    w.after = c.after;
    WaitOutcome o = wait_timeout_hint(kRef, w, c.open, c.timeout);
    EXPECT_EQ(o.hints[0].cmd, c.cmd);
    EXPECT_EQ(o.exit, 3u);
    // The build key is present even when no build is open, so readers of the data find the same
    // keys in each case.
    EXPECT_EQ(keys_of(o.data), (std::vector<std::string>{"outcome", "exit", "build", "timeout_s"}));
  }
  w = {};
  EXPECT_EQ(wait_timeout_hint(kRef, w, std::nullopt, 45).lines, std::vector<std::string>{"acme/r1: no build ended within 45 s"});
  EXPECT_EQ(wait_timeout_hint(kRef, w, 43, 45).hints[0].message, "build 43 is still open after 45 s; the build goes on without this wait");
}

TEST(ModelOutcomes, NoBuildMessages) {
  ModelWait w;
  // With no lower bound set, an empty result means that the page has no builds at all, which is
  // exit 4.
  WaitOutcome none = no_build_to_wait_for(kRef, w, 0);
  EXPECT_EQ(none.hints[0].message, "the page has no builds, so there is nothing to wait for");
  EXPECT_EQ(keys_of(none.data), (std::vector<std::string>{"outcome", "exit", "after", "waited_s"}));
  EXPECT_EQ(none.exit, 4u);
  EXPECT_EQ(none.hints[0].cmd, "zorv-wiki model rebuild acme/r1");

  w.after = 41;
  // The policy alone does not change the message: this wait does not belong to a write, so the
  // general text stays until is_write is set below.
  w.policy = j(R"({"buildOnPush":false})");
  EXPECT_NE(no_build_to_wait_for(kRef, w, 3).hints[0].message.find("the write queued none"), std::string::npos);
  w.is_write = true;
  WaitOutcome off = no_build_to_wait_for(kRef, w, 3);
  EXPECT_EQ(off.hints[0].message,
            "no build appeared within 3 s: the registry does not build this page on a write (builds on push are off "
            "for it)");
  // A write that was not going to start a build has not failed, so the exit is 0, and the copy in
  // the data has to agree with it.
  EXPECT_EQ(off.exit, 0u);
  EXPECT_EQ(off.data["exit"], 0);
  EXPECT_EQ(off.data["after"], 41);
  // Only the boolean false turns builds on push off; the string "no" falls back to the general
  // message.
  w.policy = j(R"({"buildOnPush":"no"})");
  EXPECT_NE(no_build_to_wait_for(kRef, w, 3).hints[0].message.find("the write queued none"), std::string::npos);
}

TEST(ModelOutcomes, AWritesUnreadableBuildsAreSoftened) {
  ModelWait w;
  // The exit of 9 is there to be replaced. The result must carry its own code in the same
  // position, with the other keys kept.
  Json data = j(R"({"outcome":"error","exit":9,"http_status":503})");
  // One error and one info hint show which levels the softening touches.
  Hints given{hints::make_error_hint("SERVER_ERROR", "boom"), hints::make_info_hint("X", "x")};
  WaitOutcome plain = wait_failed_hint(kRef, w, "could not read", data, given);
  EXPECT_EQ(plain.exit, 1u);
  EXPECT_EQ(plain.hints[0].level, HintLevel::error);
  EXPECT_EQ(keys_of(plain.data), (std::vector<std::string>{"outcome", "exit", "http_status"}));
  EXPECT_EQ(plain.data["exit"], 1);

  w.is_write = true;
  // For a write, a new hint goes in front of the two given ones, the error becomes a warning and
  // the info stays. The exit is 0 because failing to read the builds does not undo the write.
  WaitOutcome soft = wait_failed_hint(kRef, w, "could not read", data, given);
  EXPECT_EQ(soft.exit, 0u);
  EXPECT_EQ(soft.data["exit"], 0);
  ASSERT_EQ(soft.hints.size(), 3u);
  EXPECT_EQ(soft.hints[0].code, "MODEL_WAIT_FAILED");
  EXPECT_EQ(soft.hints[0].cmd, "zorv-wiki model status acme/r1");
  EXPECT_EQ(soft.hints[1].level, HintLevel::warn);
  EXPECT_EQ(soft.hints[2].level, HintLevel::info);
  EXPECT_EQ(soft.lines, std::vector<std::string>{"could not read"});

  // A failed build and a time-out are not softened.
  EXPECT_EQ(wait_outcome_hint(j(R"({"id":9,"status":"failed"})"), std::nullopt, 0, kRef).exit, 1u);
  // w still has is_write set here, so the exit of 3 shows that being a write does not excuse a
  // time-out.
  EXPECT_EQ(wait_timeout_hint(kRef, w, 9, 60).exit, 3u);
}

}  // namespace
}  // namespace zw::test
