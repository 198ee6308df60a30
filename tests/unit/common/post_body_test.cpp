// The body of an issue or pull-request post: --body as typed (after its path check), else the
// whole --body-file text, else none; and the errors that name the file.
#include "commands/common/post_body.h"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "support/helper_test_client.h"

namespace zw::test {
namespace {

TEST(PostBody, BodyThenFileThenNone) {
  TempHome home;
  FakeIo fake;
  // --body wins and the file is never opened.
  auto typed = read_post_body(std::string("  two words  "), std::string("/no/such/file"), fake.io);
  EXPECT_EQ(typed.value(), "  two words  ");
  EXPECT_EQ(fake.err.text, "");

  const auto file = home.write("body.md", " first\r\n\nlast  \n\n");
  EXPECT_EQ(read_post_body(std::nullopt, file.string(), fake.io).value(), " first\r\n\nlast  \n\n");
  EXPECT_EQ(read_post_body(std::nullopt, std::nullopt, fake.io).value(), std::nullopt);

  // A pipe is read to its end.
  const auto fifo = home.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { write_file(fifo, "from a pipe\n"); });
  EXPECT_EQ(read_post_body(std::nullopt, fifo.string(), fake.io).value(), "from a pipe\n");
  writer.join();
}

TEST(PostBody, APathShapedBodyWarnsAndGoesOn) {
  FakeIo fake;
  EXPECT_EQ(read_post_body(std::string("C:\\x"), std::nullopt, fake.io).value(), "C:\\x");
  EXPECT_NE(fake.err.text.find("BODY_LOOKS_LIKE_PATH"), std::string::npos) << fake.err.text;
}

TEST(PostBody, ReadFailuresNameTheFileAsTyped) {
  TempHome home;
  FakeIo fake;
  const auto bad = home.write("bad.md", std::string("ok\nb\xff\n"));
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {bad.string(), "cannot read --body-file " + bad.string() + ": not valid UTF-8 at line 2"},
      {(home.path() / "missing.md").string(),
       "cannot read --body-file " + (home.path() / "missing.md").string() + ": No such file or directory"},
      {home.path().string(), "cannot read --body-file " + home.path().string() + ": a folder, not a file"},
      // "-" is a file of that name, never standard input.
      {"-", "cannot read --body-file -: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = read_post_body(std::nullopt, c.path, fake.io);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

}  // namespace
}  // namespace zw::test
