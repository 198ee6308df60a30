// The size line and its entries.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/pkg/pack_notes.h"
#include "support/temp_home.h"

namespace zw {
namespace {

TEST(PackNotes, SizeEntries) {
  // Kilobytes round up, so one byte shows as 1 KB and 1048575 as 1024 KB. Megabytes start at
  // exactly 1048576 and have one decimal: 1572864 / 1048576 = 1.5.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "a 0 KB"}, {1, "a 1 KB"}, {1048575, "a 1024 KB"}, {1048576, "a 1.0 MB"}, {1572864, "a 1.5 MB"}};
  for (const auto& [bytes, want] : cases) {
    const SizeRow row{"a", bytes};
    EXPECT_EQ(format_size_entries({&row, 1}, 5), std::vector<std::string>{want});
  }
  const std::vector<SizeRow> rows = {{"x/", 1}, {"y", 2}, {"z", 3}};
  // The limit takes the first rows as given and does no sorting: z is the largest and is still
  // dropped.
  EXPECT_EQ(format_size_entries(rows, 2), (std::vector<std::string>{"x/ 1 KB", "y 1 KB"}));
}

TEST(PackNotes, SizeAdviceGroupsAndRanks) {
  test::TempHome home;
  const auto dir = home.path();
  // Seven groups: a top-level file is its own row; equal sizes keep key order; five are shown.
  std::vector<std::string> files;
  auto add = [&](const std::string& path, std::size_t size) {
    home.write(dir / path, std::string(size, 'x'));
    files.push_back(path);
  };
  add("b/one", 2048);
  add("a/one", 1024);
  add("a/two", 1024);
  add("top.txt", 2048);
  add("c/x", 10);
  add("d/x", 10);
  add("e/x", 10);
  files.push_back("gone/file");  // unreadable: counts 0
  // The sizes add up to 6174 bytes, which rounds up to 7 KB, and the unreadable file still counts
  // among the eight. a/, b/ and top.txt tie at 2048 bytes; e/ and gone/ fall outside the five.
  auto hint = package_size_advice(dir, files, 0);
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->code, "PKG_SIZE_TOP");
  EXPECT_EQ(hint->message,
            "7 KB uncompressed across 8 file(s); largest: a/ 2 KB, b/ 2 KB, top.txt 2 KB, c/ 1 KB, d/ 1 KB");

  // The threshold is inclusive: 6174 gives the advice, 6175 does not. An empty list gives none
  // even at 0.
  const std::uint64_t total = 2048 + 1024 + 1024 + 2048 + 30;
  EXPECT_TRUE(package_size_advice(dir, files, total));
  EXPECT_FALSE(package_size_advice(dir, files, total + 1));
  EXPECT_FALSE(package_size_advice(dir, {}, 0));
}

TEST(PackNotes, ExecBitAndValidation) {
  EXPECT_FALSE(exec_bit_note({}));
  const std::vector<std::string> one = {"install.sh"};
  auto note = exec_bit_note(one);
  ASSERT_TRUE(note);
  // Only the start of the message is compared, cut off inside the file name, so the wording after
  // it is left open.
  EXPECT_EQ(note->message.substr(0, 70), "chmod +x applied to 1 mandated-executable file(s) before packing: inst");
  const Hint v = lint_finding_hint("slug is required");
  EXPECT_EQ(v.level, HintLevel::error);
  EXPECT_EQ(v.code, "VALIDATION");
  EXPECT_EQ(v.message, "slug is required");
  EXPECT_FALSE(v.action || v.cmd || v.data);
}

}  // namespace
}  // namespace zw
