/*
 * Checks that read_input_text() hands back the full text of a regular file, a FIFO or standard
 * input, or else an error with an exact message. Each test makes its own temporary home and passes
 * a path with a cap, which holds the size limit and the word used for the input in a refusal. The
 * path "-" goes to the read_stdin callback in the options, so no test touches the real standard
 * input. The FIFO cases write from a second thread, because opening one end of a FIFO waits for
 * the other.
 */
#include "commands/common/input_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace zw {
namespace {

// A limit this small lets the tests stand exactly at it and one byte over. The word "notes" comes
// back in the message: "notes cap at 10 bytes".
constexpr platform::ReadCap kTenBytes{"notes", 10};

TEST(InputText, ReadsFilesFifosAndStandardInput) {
  test::TempHome home;
  const auto file = home.write("notes.txt", "one\ntwo\n");
  EXPECT_EQ(read_input_text(file.string(), kBodyCap).value(), "one\ntwo\n");

  // A FIFO (as bash's <(...) gives) is read to its end.
  const auto fifo = home.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { test::write_file(fifo, "from a pipe"); });
  EXPECT_EQ(read_input_text(fifo.string(), kBodyCap).value(), "from a pipe");
  writer.join();

  InputTextOptions from_stdin;
  from_stdin.read_stdin = [] { return Result<std::string>(std::string("typed")); };
  EXPECT_EQ(read_input_text("-", kBodyCap, from_stdin).value(), "typed");

  // With stdin turned off, "-" is a file of that name.
  InputTextOptions dash_is_file = from_stdin;
  // The copy keeps its read_stdin callback, so if the switch were ignored the call would return
  // "typed" and not an error. The case relies on there being no file named "-" in the working
  // directory.
  dash_is_file.dash_reads_stdin = false;
  auto missing = read_input_text("-", kBodyCap, dash_is_file);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory");
}

TEST(InputText, RefusalsSayWhatStandsThere) {
  test::TempHome home;
  const auto link = home.path() / "zero";
  // /dev/zero never ends, so it has to be refused by its type before any reading. The message
  // speaks of a device, which shows that the link is followed.
  std::filesystem::create_symlink("/dev/zero", link);
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {home.path().string(), "a folder, not a file"},
      {link.string(), "a device, not a file"},
      {"/dev/null", "a device, not a file"},
  };
  for (const auto& c : cases) {
    auto r = read_input_text(c.path, kBodyCap);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text(), c.message) << c.path;
  }

  const auto bad = home.write("bad.txt", "ok\n\nno \xff here\n");
  auto not_utf8 = read_input_text(bad.string(), kBodyCap);
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().text(), "not valid UTF-8 at line 3");
}

// The cap: a regular file over it is refused by its size (a sparse file of 2 GiB is never read),
// a file at it is read, and a pipe or standard input is read one byte past it and no further.
TEST(InputText, EveryKindHasItsCap) {
  test::TempHome home;
  // The cap is inclusive: 10 bytes pass and 11 are refused. Sizes in the message are in MB, and
  // even 11 bytes show as 0.1 and not 0.0.
  const auto at_cap = home.write("at.txt", std::string(10, 'x'));
  EXPECT_EQ(read_input_text(at_cap.string(), kTenBytes).value(), std::string(10, 'x'));
  const auto over = home.write("over.txt", std::string(11, 'x'));
  auto refused = read_input_text(over.string(), kTenBytes);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), over.string() + " is 0.1 MB; notes cap at 10 bytes; nothing was sent");

  const auto sparse = home.path() / "sparse.md";
  std::ofstream(sparse).close();
  // Growing an empty file sets its size without writing data. 2ull << 30 is 2147483648 bytes,
  // which the message gives as 2048.0 MB; a plain int could not hold it.
  std::filesystem::resize_file(sparse, 2ull << 30);
  for (const platform::ReadCap& cap : {kBodyCap, kListCap, kBomCap, kLookupFileCap, kJsonInputCap, kHeroImageCap}) {
    auto big = read_input_text(sparse.string(), cap);
    ASSERT_FALSE(big) << cap.kind;
    EXPECT_EQ(big.error().text(), fmt::format("{} is 2048.0 MB; {} cap at {}; nothing was sent", sparse.string(),
                                              cap.kind, platform::cap_size_text(cap.bytes)));
  }

  // The reader stops just past the cap and closes its end while the writer still has data. With
  // SIGPIPE ignored, that write fails and ends the loop through the state of the stream, where the
  // signal would kill the whole test process.
  std::signal(SIGPIPE, SIG_IGN);
  const auto fifo = home.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    const std::string chunk(65536, 'x');
    for (int i = 0; i < 64 && out; ++i) out << chunk;  // 4 MiB, far past the cap
  });
  // A pipe has no size to ask for, so the message can only say "more than 10 bytes".
  auto piped = read_input_text(fifo.string(), kTenBytes);
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().text(), fifo.string() + " is more than 10 bytes; notes cap at 10 bytes; nothing was sent");
  writer.join();

  InputTextOptions typed;
  typed.read_stdin = [] { return Result<std::string>(std::string(11, 'y')); };
  auto from_stdin = read_input_text("-", kTenBytes, typed);
  ASSERT_FALSE(from_stdin);
  EXPECT_EQ(from_stdin.error().text(), "standard input is more than 10 bytes; notes cap at 10 bytes; nothing was sent");
}

}  // namespace
}  // namespace zw
