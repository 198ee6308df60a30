#include "commands/common/input_text.h"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace zw {
namespace {

TEST(InputText, ReadsFilesFifosAndStandardInput) {
  test::TempHome home;
  const auto file = home.write("notes.txt", "one\ntwo\n");
  EXPECT_EQ(read_input_text(file.string()).value(), "one\ntwo\n");

  // A FIFO (as bash's <(...) gives) is read to its end.
  const auto fifo = home.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { test::write_file(fifo, "from a pipe"); });
  EXPECT_EQ(read_input_text(fifo.string()).value(), "from a pipe");
  writer.join();

  InputTextOptions from_stdin;
  from_stdin.read_stdin = [] { return Result<std::string>(std::string("typed")); };
  EXPECT_EQ(read_input_text("-", from_stdin).value(), "typed");

  // With stdin turned off, "-" is a file of that name.
  InputTextOptions dash_is_file = from_stdin;
  dash_is_file.dash_reads_stdin = false;
  auto missing = read_input_text("-", dash_is_file);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory");
}

TEST(InputText, Refusals) {
  test::TempHome home;
  auto folder = read_input_text(home.path().string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "not a regular file or FIFO");

  const auto bad = home.write("bad.txt", "ok\n\nno \xff here\n");
  auto not_utf8 = read_input_text(bad.string());
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().text(), "not valid UTF-8 at line 3");

  const auto big = home.write("big.txt", std::string(11, 'x'));
  InputTextOptions capped;
  capped.max_bytes = 10;
  capped.too_large = "the file is larger than 10 bytes";
  auto over = read_input_text(big.string(), capped);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "the file is larger than 10 bytes");
  capped.max_bytes = 11;
  EXPECT_TRUE(read_input_text(big.string(), capped));
}

}  // namespace
}  // namespace zw
