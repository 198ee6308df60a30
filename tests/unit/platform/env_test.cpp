/*
 * Checks how environment values are read and how a search path is split, joined and searched. Text
 * reads refuse bytes that are not UTF-8, while byte reads keep them, because a path may hold any
 * bytes. The variable tests change the environment of the test process itself and remove their
 * variable at the end.
 */
#include "platform/env.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "test_folder.h"

namespace zw::env {
namespace {

using platform::test::Scratch;
using platform::test::write_text;

TEST(SplitPath, SplitsAtColonAndDropsEmptyElements) {
  struct Case {
    const char* value;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {":", {}},
      {"/usr/bin", {"/usr/bin"}},
      {"/usr/bin:/bin", {"/usr/bin", "/bin"}},
      {"::/a::/b:", {"/a", "/b"}},
      {"/with space:rel/dir", {"/with space", "rel/dir"}},
      {"C:\\Windows;D:\\x", {"C", "\\Windows;D", "\\x"}},  // ";" is no separator here
  };
  for (const auto& c : cases) EXPECT_EQ(split_path(c.value), c.want) << c.value;
}

TEST(JoinPath, DropsEmptyElements) {
  // To a shell an empty element of PATH means the current folder, so a stray colon in the joined
  // text would change what is searched.
  EXPECT_EQ(join_path({"", "/a", "", "/b", ""}), "/a:/b");
  EXPECT_EQ(join_path({}), "");
}

TEST(EnvGet, AbsentAndInvalidUtf8ReadAsNothingButBytesStayForPaths) {
  ::unsetenv("ZORV_PLATFORM_TEST_VAR");
  EXPECT_FALSE(get("ZORV_PLATFORM_TEST_VAR"));
  EXPECT_FALSE(get_bytes("ZORV_PLATFORM_TEST_VAR"));

  ::setenv("ZORV_PLATFORM_TEST_VAR", "", 1);
  // Set but empty is a value, unlike the absent variable above.
  EXPECT_EQ(get("ZORV_PLATFORM_TEST_VAR"), "");

  ::setenv("ZORV_PLATFORM_TEST_VAR", "h\xC3\xA9llo", 1);
  EXPECT_EQ(get("ZORV_PLATFORM_TEST_VAR"), "h\xC3\xA9llo");

  ::setenv("ZORV_PLATFORM_TEST_VAR", "/home/\xFF\xFE", 1);
  EXPECT_FALSE(get("ZORV_PLATFORM_TEST_VAR"));
  EXPECT_EQ(get_bytes("ZORV_PLATFORM_TEST_VAR"), "/home/\xFF\xFE");
  // The lookup for the process gives the raw bytes, as get_bytes does.
  EXPECT_EQ(process_lookup()("ZORV_PLATFORM_TEST_VAR"), "/home/\xFF\xFE");
  ::unsetenv("ZORV_PLATFORM_TEST_VAR");
}

TEST(FindProgram, FirstExecutableRegularFileOnPathWins) {
  Scratch s;
  auto a = s / "a", b = s / "b", c = s / "c";
  std::filesystem::create_directories(a / "tool");  // a folder of that name is no program
  std::filesystem::create_directories(b);
  std::filesystem::create_directories(c);
  write_text(b / "tool", "#!/bin/sh\n");  // not executable
  write_text(c / "tool", "#!/bin/sh\n");
  ::chmod((c / "tool").c_str(), 0755);
  write_text(a / "other", "#!/bin/sh\n");
  ::chmod((a / "other").c_str(), 0755);

  // The empty elements at the front and the slash after b must not disturb the search. For "tool"
  // it passes the folder in a and the file without an execute bit in b, and ends at c.
  std::string path_value = "::" + a.string() + ":" + b.string() + "/:" + c.string();
  EXPECT_EQ(find_program("tool", path_value), c / "tool");
  EXPECT_EQ(find_program("other", path_value), a / "other");
  EXPECT_FALSE(find_program("missing", path_value));
  EXPECT_FALSE(find_program("", path_value));
  // A name with "/" is not searched.
  EXPECT_EQ(find_program((c / "tool").string(), ""), c / "tool");
  // A name with a slash skips the search but must still be executable.
  EXPECT_FALSE(find_program((b / "tool").string(), path_value));
  // c/tool does exist below the one folder on this path, yet a name with a slash is not joined to
  // it.
  EXPECT_FALSE(find_program("c/tool", s.path().string()));
}

}  // namespace
}  // namespace zw::env
