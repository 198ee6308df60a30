// Which writes flush to disk: a working-copy file or a download is renamed into place alone,
// while a record or a settings file is flushed before its rename. Every flush is counted.
#include "platform/disk_sync.h"

#include <gtest/gtest.h>

#include "platform/atomic_write.h"
#include "platform/temp.h"
#include "platform/tree_write.h"
#include "test_folder.h"

namespace zw::platform {
namespace {

using namespace test;
namespace fs = std::filesystem;

// The flushes that `write` asked for.
template <class F>
std::uint64_t syncs_of(F&& write) {
  const std::uint64_t before = disk_sync_count();
  write();
  return disk_sync_count() - before;
}

TEST(DiskSync, WorkingCopyFilesAndDownloadsAreNotFlushedRecordsAre) {
  Scratch s;
  fs::create_directories(s / "wc");
  auto tree = Tree::open(s / "wc");
  ASSERT_TRUE(tree) << tree.error().text();
  // Pull, the clone walk and `repo show --out` write through the tree.
  EXPECT_EQ(syncs_of([&] {
              for (int i = 0; i < 20; ++i) ASSERT_TRUE(tree->write_file("d/f" + std::to_string(i), "bytes"));
              ASSERT_TRUE(tree->write_file("d/f3", "again"));
            }),
            0u);
  EXPECT_EQ(read_text(s / "wc" / "d" / "f3"), "again");
  // A download committed beside its target.
  EXPECT_EQ(syncs_of([&] {
              auto temp = TempFile::create_beside(s / "asset.bin", "download");
              ASSERT_TRUE(temp);
              ASSERT_TRUE(temp->write("payload"));
              ASSERT_TRUE(temp->commit_to_unsynced(s / "asset.bin"));
            }),
            0u);
  EXPECT_EQ(read_text(s / "asset.bin"), "payload");
  // A record or a settings file: the file, then its folder.
  EXPECT_EQ(syncs_of([&] { ASSERT_TRUE(write_file_atomic(s / "record.json", "{}")); }), 2u);
  // A build's working output, copied and flushed by its caller: replaced whole, not flushed.
  EXPECT_EQ(syncs_of([&] { ASSERT_TRUE(write_file_atomic(s / "record.json", "[]", {.flush = false})); }), 0u);
  EXPECT_EQ(read_text(s / "record.json"), "[]");
  EXPECT_EQ(syncs_of([&] {
              auto temp = TempFile::create_beside(s / "settings.json", "tmp");
              ASSERT_TRUE(temp);
              ASSERT_TRUE(temp->write("{}"));
              ASSERT_TRUE(temp->commit_to(s / "settings.json"));
            }),
            1u);
  // A flush is counted when it fails too.
  EXPECT_EQ(syncs_of([] { EXPECT_NE(sync_to_disk(-1), 0); }), 1u);
}

}  // namespace
}  // namespace zw::platform
