// A --body text that looks like a path: which bodies warn, which are refused, and that the
// refusal ends the process before anything is posted.
#include <gtest/gtest.h>

#include "support/helper_test_client.h"
#include "support/in_process.h"
#include "support/json_util.h"

namespace zw::test {
namespace {

using Kind = BodyPathVerdict::Kind;

// Members are built in declaration order, so home has to stand above cwd, whose initialiser calls
// home.path(). The two documents lie in different folders on purpose: "notes.md" is found from
// cwd, while "~/design.md" can be found only through the home folder handed to the judge.
struct BodyChecks : ::testing::Test {
  TempHome home;
  std::filesystem::path cwd = home.path() / "work";
  BodyChecks() {
    home.write(cwd / "notes.md", "a 40-line design document\n");
    home.write(home.path() / "design.md", "in home\n");
    std::filesystem::create_directories(cwd / "folder");
  }
  // Passing false for home_known hands over nullopt, which stands for a machine whose home folder
  // is unknown; cwd stays the same, so a changed verdict can come only from the home folder.
  Kind judge(std::string_view body, bool home_known = true) const {
    return judge_body_as_path(body, home_known ? std::optional(home.path()) : std::nullopt, cwd).kind;
  }
};

TEST_F(BodyChecks, BodiesAreJudged) {
  struct Case {
    std::string body;
    Kind kind;
  };
  // White space around the body and one leading "@" do not hide a file name: "  notes.md\n" and
  // "@notes.md" both find notes.md. A drive needs a slash after its colon, so "C:" alone is
  // literal. The two long bodies stand on either side of the length limit: "/" with 199 letters is
  // 200 characters and literal, with 198 it is 199 and still path-shaped.
  for (const Case& c : std::vector<Case>{
           {"./notes.md", Kind::names_file},
           {"  notes.md\n", Kind::names_file},
           {"@notes.md", Kind::names_file},
           {"~/design.md", Kind::names_file},
           {"@~/design.md", Kind::names_file},
           {"folder", Kind::literal},  // a folder is not a file
           {"C:\\x", Kind::path_shaped},
           {"C:/x", Kind::path_shaped},
           {"/no/such/file", Kind::path_shaped},
           {"@nosuch", Kind::path_shaped},
           {"~/nosuch", Kind::path_shaped},
           {"C:", Kind::literal},
           {"notes.md please", Kind::literal},  // two words never warn
           {"notes.md\u00A0x", Kind::literal},  // nor with a Unicode space inside
           {"/" + std::string(199, 'a'), Kind::literal},  // 200 characters or more
           {"/" + std::string(198, 'a'), Kind::path_shaped},
           {"", Kind::literal},
           {"fix the bug", Kind::literal},
       })
    EXPECT_EQ(judge(c.body), c.kind) << c.body;
  // Without a home folder "~/" names no file, but the body is still path-shaped.
  EXPECT_EQ(judge("~/design.md", false), Kind::path_shaped);
}

// A return of true tells the caller to go on with the post. The warning quotes the trimmed body,
// so "  C:\\x " shows as 'C:\x', and the whole text is compared, line breaks included.
TEST_F(BodyChecks, APathShapedBodyWarnsAndGoesOn) {
  FakeIo fake;
  fake.io.home = home.path();
  fake.io.cwd = cwd;
  EXPECT_TRUE(check_body_looks_like_path("  C:\\x ", fake.io));
  EXPECT_EQ(fake.err.text,
            "warning [BODY_LOOKS_LIKE_PATH]: the body is the single path-shaped token 'C:\\x'; it will be published "
            "literally. If you meant a file's contents, use --body-file\n"
            "  -> posting anyway; re-post with --body-file <path> if this was a mistake\n");
  FakeIo quiet;
  EXPECT_TRUE(check_body_looks_like_path("two words", quiet.io));
  EXPECT_EQ(quiet.err.text, "");
}

// The refusal ends the process with status 1, so the call runs inside run_in_process and is judged
// by the captured status and streams. Standard output has to stay empty in both modes.
TEST_F(BodyChecks, ABodyNamingAFileEndsTheCommand) {
  for (bool json_mode : {false, true}) {
    // The FakeIo lives inside the callback and its memory sink is not looked at: the refusal is
    // expected in c.err, the captured standard error, unlike the warning, which goes through
    // io.err.
    InProcessResult c = run_in_process(json_mode, [&] {
      FakeIo fake(json_mode);
      fake.io.home = home.path();
      fake.io.cwd = cwd;
      return check_body_looks_like_path("@notes.md", fake.io);
    });
    EXPECT_EQ(c.status, 1) << c.err;
    EXPECT_EQ(c.out, "");
    if (!json_mode) {
      EXPECT_NE(c.err.find("[BODY_LOOKS_LIKE_FILE_REFERENCE]: --body takes LITERAL text, and '@notes.md' is a local "
                           "file: posting would publish the path string, not the file's contents."),
                std::string::npos)
          << c.err;
      EXPECT_NE(c.err.find("  $ --body-file notes.md"), std::string::npos) << c.err;
      continue;
    }
    // All of standard error has to parse as one JSON document, so a stray line printed beside the
    // envelope fails here. ASSERT stops the test before the result is dereferenced.
    Result<Json> envelope = json::parse(c.err);
    ASSERT_TRUE(envelope) << c.err;
    EXPECT_EQ((*envelope)["status"], "error");
    // The body is given back as typed, while the file name has lost its "@" and is ready to use
    // after --body-file.
    EXPECT_EQ(json::compact((*envelope)["data"]), R"({"body_given":"@notes.md","resolves_to_file":"notes.md"})");
    const Json& hint = (*envelope)["hints"][0];
    EXPECT_EQ(hint["level"], "error");
    EXPECT_EQ(hint["code"], "BODY_LOOKS_LIKE_FILE_REFERENCE");
    EXPECT_EQ(hint["message"],
              "--body takes LITERAL text, and '@notes.md' is a local file: posting would publish the path string, not "
              "the file's contents. The @file shorthand belongs to another common command-line tool, not to "
              "zorv-wiki; a 40-line document was once lost exactly this way.");
    EXPECT_EQ(hint["action"], "re-run with --body-file to post the file's contents");
    EXPECT_EQ(hint["cmd"], "--body-file notes.md");
  }
}

}  // namespace
}  // namespace zw::test
