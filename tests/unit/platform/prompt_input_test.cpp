// The one-line read behind the hard-delete prompt, on a real descriptor 0: it takes one line
// and leaves the rest of the input unread.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/stdin.h"

namespace zw::platform {
namespace {

// Puts a pipe holding `input` on descriptor 0 (or closes it) for the life of the object.
struct StdinFrom {
  int saved = ::dup(STDIN_FILENO);
  explicit StdinFrom(std::optional<std::string> input) {
    if (!input) {
      ::close(STDIN_FILENO);
      return;
    }
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    EXPECT_EQ(::write(p[1], input->data(), input->size()), static_cast<ssize_t>(input->size()));
    ::close(p[1]);
    ::dup2(p[0], STDIN_FILENO);
    ::close(p[0]);
  }
  ~StdinFrom() {
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
  }
};

TEST(ReadLineStdin, TakesOneLineAtATime) {
  StdinFrom in(std::string("acme/bolt \r\nsecond\n\nlast"));
  EXPECT_EQ(*read_line_stdin(), "acme/bolt \r");
  EXPECT_EQ(*read_line_stdin(), "second");
  EXPECT_EQ(*read_line_stdin(), "");
  EXPECT_EQ(*read_line_stdin(), "last");
  EXPECT_EQ(*read_line_stdin(), "");  // end of input
}

TEST(ReadLineStdin, AClosedStandardInputReadsAsEmpty) {
  StdinFrom in(std::nullopt);
  Result<std::string> r = read_line_stdin();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "");
}

}  // namespace
}  // namespace zw::platform
