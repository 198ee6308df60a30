// The repository helpers in-process: change keys, size texts and listing rows, the busy waits of
// the archive fetch (on a fake clock), the sweep notice's window, the hoist and the fan-out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "commands/repo/archive_fetch.h"
#include "commands/repo/clone_support.h"
#include "commands/repo/repo_files.h"
#include "core/integrity.h"
#include "platform/clock.h"
#include "platform/temp.h"
#include "support/fake_wiki.h"
#include "support/map_env.h"
#include "support/parallel.h"
#include "support/process_settings.h"
#include "support/temp_home.h"
#include "support/zip_writer.h"

namespace zw::test {
namespace {

namespace fs = std::filesystem;
using namespace zw::repo;

PathSegment page(std::string_view ref) { return PathSegment::of_page_ref(ref, "GET").value(); }

TEST(RepoFiles, BlobHashesAndSizes) {
  // These are Git's own blob ids, the SHA-1 of "blob", the length, a null byte and the content, so
  // `git hash-object` gives the same values.
  EXPECT_EQ(*git_blob_hash(""), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
  EXPECT_EQ(*git_blob_hash("hello\n"), "ce013625030ba8dba906f756967f9e9ca394464a");
  auto tmp = *platform::TempFolder::create("blob-");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is hashed below.
  std::ofstream(tmp.path() / "h") << "hello\n";
  EXPECT_EQ(*git_blob_hash_file(tmp.path() / "h"), "ce013625030ba8dba906f756967f9e9ca394464a");
  EXPECT_FALSE(git_blob_hash_file(tmp.path() / "missing").has_value());

  // The unit is chosen before rounding: 1048575 bytes is still under 1 MB, so it prints as 1024.0
  // KB. 1280 bytes is exactly 1.25 KB and prints as 1.2. MB is the largest unit, so 5 GiB shows as
  // 5120.0 MB.
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 B"},          {1023, "1023 B"},          {1024, "1.0 KB"},        {1280, "1.2 KB"},
      {1536, "1.5 KB"},    {1048575, "1024.0 KB"},     {1048576, "1.0 MB"},     {5ull << 30, "5120.0 MB"}};
  for (auto [n, want] : sizes) EXPECT_EQ(format_file_size(n), want) << n;
}

TEST(RepoFiles, ListingRowsPathsAndPending) {
  const Json files = Json::parse(R"([
    {"path": "a.txt", "size": 3},
    {"path": "boards", "type": "dir"},
    {"path": "t", "type": "tree", "size": 9},
    {"name": "only-name", "size": -1},
    {"path": 5, "name": "no-fallback"},
    {"path": "f.bin", "size": 1.5, "type": "file"},
    {"size": 4},
    {"path": "p", "status": "pending"},
    {"path": "q", "state": "pending"},
    {"path": "r", "status": 1, "state": "pending"}
  ])");
  // Folders and entries with no usable name give no row. `name` stands in only when `path` is
  // absent, so the entry whose path is the number 5 is dropped. A size that is negative,
  // fractional or absent becomes 0.
  const auto rows = repo_ls_rows(files);
  EXPECT_EQ(rows, (std::vector<RepoLsRow>{{"a.txt", 3}, {"only-name", 0}, {"f.bin", 0}, {"p", 0}, {"q", 0}, {"r", 0}}));
  EXPECT_EQ(repo_ls_lines({{"a.txt", 1024}})[0], "a.txt  1.0 KB");
  EXPECT_EQ(repo_ls_total_line({{"a", 1}}), "1 file, 1 B");
  EXPECT_EQ(repo_ls_total_line({}), "0 files, 0 B");
  // Seven entries have a text `path`: a.txt, boards, t, f.bin, p, q and r. Folders count here,
  // unlike in the rows, and an entry with only a `name` does not.
  EXPECT_EQ(entry_paths(files).size(), 7u);
  // `state` is read only when `status` is absent. Entry r has the number 1 as its status, so its
  // pending state does not count.
  const auto pending = pending_entries(files);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ((*pending[0])["path"], "p");
  EXPECT_EQ((*pending[1])["path"], "q");

  // The steps run once, in order: trim blanks, drop each leading "./", then drop leading slashes.
  // So "/./x" loses its slash and keeps the "./" behind it. A closing slash stays, as it marks a
  // folder.
  EXPECT_EQ(normalize_repo_path("  ././/boards/ "), "boards/");
  EXPECT_EQ(normalize_repo_path("/./x"), "./x");
  // The null byte case needs the explicit length 3: without it the string would end at "a", a good
  // path. The last three hold control characters, the escape character and U+0085 and U+009B,
  // which a listing could otherwise send to the terminal.
  for (const std::string& bad : std::vector<std::string>{"", "/etc/x", "a//b", "a/./b", "a/../b", "..", "C:x", "a\\..\\b", std::string("a\0b", 3),
                          "a/\x1b[1m", "nel\u0085/x", "a/\u009b"})
    EXPECT_FALSE(is_safe_listed_path(bad)) << bad;
  // Two dots inside a longer name are fine; only a whole ".." segment is refused.
  for (std::string good : {"a", "a/b.txt", "x..y", "dir with space/#1"}) EXPECT_TRUE(is_safe_listed_path(good)) << good;
}

struct ArchiveFetch : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  platform::FakeClock clock;
  std::vector<std::string> lines;
  // Each call gives a new ArchiveIo over the same clock, `lines` and data folder, so waits and
  // messages from several fetches add up within one test. It holds pointers into the fixture and
  // must not outlive it.
  ArchiveIo io() {
    ArchiveIo io;
    io.clock = &clock;
    io.err_line = [this](std::string_view l) { lines.emplace_back(l); };
    io.data_dir = home.path() / "data";
    fs::create_directories(*io.data_dir);
    return io;
  }
  ApiClient client() { return *build_test_client(config_for(wiki.base_url()), sources_in_home({}, home)); }
  fs::path dest() { return home.path() / "a.part"; }
};

// Without a usable value the wait is 10 seconds; fractions, texts and negative numbers count as
// unusable. Whole numbers are held to 1 through 60, so 0 becomes 1 and 600 becomes 60. A value at
// the top level wins over one under "data".
TEST_F(ArchiveFetch, BusyWaitTable) {
  struct Case {
    const char* body;
    std::uint64_t want;
  } cases[] = {{R"({})", 10},
               {R"({"retry_after": 0})", 1},
               {R"({"retry_after": 600})", 60},
               {R"({"retry_after": 2.5})", 10},
               {R"({"retry_after": "5"})", 10},
               {R"({"retry_after": -3})", 10},
               {R"({"data": {"retry_after": 7}})", 7},
               {R"({"retry_after": 3, "data": {"retry_after": 7}})", 3}};
  for (const auto& c : cases) EXPECT_EQ(busy_wait_seconds(Json::parse(c.body)), c.want) << c.body;
}

TEST_F(ArchiveFetch, RetriesBusyAnswersThenStreams) {
  const std::string zip = make_zip({{.name = "f", .content = "x"}});
  // The replies are served in order. The first has both a header of "+2" and a body value of 40;
  // the second has neither and so falls back to 10 seconds.
  wiki.route("GET", "/api/pages/acme/widget/archive",
             {Reply::json(429, R"({"code": "ARCHIVE_BUSY", "retry_after": 40})").with_header("Retry-After", "+2"),
              Reply::json(429, R"({})"), Reply::bytes(200, zip, "application/zip")
                                             .with_header("Content-Disposition", "attachment; filename=\"w.zip\"")});
  auto c = client();
  auto r = fetch_repo_archive(c, page("acme/widget"), std::nullopt, dest(), io());
  ASSERT_TRUE(r.has_value()) << r.error().text();
  auto* saved = std::get_if<ArchiveSaved>(&*r);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->bytes, zip.size());
  EXPECT_EQ(saved->content_disposition, "attachment; filename=\"w.zip\"");
  // The header wins over the body's value.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ARCHIVE_BUSY: the wiki is busy building archives; retrying acme/widget in 2s (try 2 of 6)",
                       "429: the wiki is busy building archives; retrying acme/widget in 10s (try 3 of 6)"}));
  // The fake clock notes each wait without sleeping, so the test can check the exact waits and
  // still end at once.
  EXPECT_EQ(clock.sleeps(), (std::vector<platform::Clock::Duration>{std::chrono::seconds(2), std::chrono::seconds(10)}));
}

TEST_F(ArchiveFetch, SixBusyAnswersGiveTheStatusAndA503IsNotRetried) {
  // A single reply answers every request on the route, so the fetch stays busy until its tries run
  // out.
  wiki.route("GET", "/api/pages/acme/widget/archive", Reply::json(429, R"({"retry_after": 1})"));
  auto c = client();
  auto r = fetch_repo_archive(c, page("acme/widget"), std::nullopt, dest(), io());
  ASSERT_TRUE(r.has_value());
  auto* status = std::get_if<ArchiveErrorStatus>(&*r);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->status, 429);
  // Six tries have five gaps between them: after the last busy answer the fetch returns without
  // another wait. It returns the status as a value, not as an error, which is why has_value()
  // holds above.
  EXPECT_EQ(clock.sleeps().size(), 5u);
  EXPECT_EQ(wiki.requests().size(), 6u);

  wiki.clear_requests();
  wiki.route("GET", "/api/pages/acme/w2/archive", Reply::text(503, "<html>down</html>"));
  auto r2 = fetch_repo_archive(c, page("acme/w2"), std::nullopt, dest(), io());
  ASSERT_TRUE(r2.has_value());
  EXPECT_EQ(std::get<ArchiveErrorStatus>(*r2).status, 503);
  // A body that is not JSON is kept as text under "raw", so the caller has an object to read
  // either way.
  EXPECT_EQ(std::get<ArchiveErrorStatus>(*r2).body, Json::parse(R"({"raw": "<html>down</html>"})"));
  EXPECT_EQ(wiki.requests().size(), 1u);
}

TEST_F(ArchiveFetch, SweepNoticeWindow) {
  (void)settings::take_archive_sweep_notice();
  auto a = io();
  for (int i = 1; i <= 7; ++i) {
    // After seven rounds the log has 14 downloads but seven different repositories, one short of
    // the eight that raise the notice.
    record_archive_download("acme/r" + std::to_string(i), a);
    record_archive_download("acme/r1", a);  // one repository many times counts once
  }
  EXPECT_FALSE(take_archive_sweep_notice().has_value());
  record_archive_download("acme/r8", a);
  auto notice = take_archive_sweep_notice();
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->code, "ZIP_SWEEP");
  EXPECT_EQ(notice->message.rfind("8 repos downloaded in the last 10 minutes.", 0), 0u);
  EXPECT_FALSE(take_archive_sweep_notice().has_value());  // taken once
  record_archive_download("acme/r9", a);
  EXPECT_FALSE(take_archive_sweep_notice().has_value());  // at most one per 300 s
  // 301 seconds is just past the gap between notices and well inside the ten-minute window, so the
  // earlier repositories still count and r10 raises a second notice.
  clock.advance(std::chrono::seconds(301));
  record_archive_download("acme/r10", a);
  EXPECT_TRUE(take_archive_sweep_notice().has_value());
  // 700 seconds is past the 300-second gap as well, so only the low count can hold the notice back
  // here.
  clock.advance(std::chrono::seconds(700));  // the window has passed: only one repository is recent
  record_archive_download("acme/r11", a);
  EXPECT_FALSE(take_archive_sweep_notice().has_value());
}

// The download log and its stamp are written only where a regular file (or nothing) stands: a
// link to something else is left alone, since the write would go through it and replace it.
TEST_F(ArchiveFetch, ALogThatIsNoFileIsLeftAlone) {
  (void)settings::take_archive_sweep_notice();
  auto a = io();
  const fs::path fifo = home.path() / "elsewhere.fifo";
  // Opening a FIFO for writing waits for a reader, and there is none, so code that wrote through
  // the link would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* name : {"archive-log", "archive-sweep-shown"}) {
    SCOPED_TRACE(name);
    const fs::path log = *a.data_dir / name;
    fs::remove(*a.data_dir / "archive-log");
    // create_symlink throws when the name is taken, so the second round also depends on the first
    // having left no archive-sweep-shown behind.
    fs::create_symlink(fifo, log);
    // Nine different repositories pass the threshold of eight, so in the second round, where the
    // log is a normal file, the code gets as far as the stamp.
    for (int i = 1; i <= 9; ++i) record_archive_download("acme/r" + std::to_string(i), a);
    EXPECT_TRUE(fs::is_symlink(log));
    EXPECT_TRUE(fs::is_fifo(fifo));
    fs::remove(log);
  }
  (void)settings::take_archive_sweep_notice();
}

TEST(Hoist, SingleTopFolderCases) {
  auto tmp = *platform::TempFolder::create("hoist-");
  // Builds a folder from relative file names and writes each file's own name into it as content.
  auto make = [&](const std::string& name, std::initializer_list<std::string> files) {
    const fs::path d = tmp.path() / name;
    fs::create_directories(d);
    for (const auto& f : files) {
      fs::create_directories((d / f).parent_path());
      std::ofstream(d / f) << f;
    }
    return d;
  };
  auto names = [](const fs::path& d) {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(d)) out.insert(fs::relative(e.path(), d).string());
    return out;
  };
  auto one = make("one", {"a/b", "a/c"});
  hoist_single_top_folder(one);
  EXPECT_EQ(names(one), (std::set<std::string>{"b", "c"}));
  // The hard case: the inner "a" must end up under the name its own parent folder still holds, so
  // a plain move upwards would collide.
  auto same = make("same", {"a/a", "a/x/y"});
  hoist_single_top_folder(same);
  EXPECT_EQ(names(same), (std::set<std::string>{"a", "x", "x/y"}));
  EXPECT_TRUE(fs::is_regular_file(same / "a"));
  // Two entries at the top, or below a lone file instead of a folder, leave the tree as it is.
  auto two = make("two", {"a/b", "c"});
  hoist_single_top_folder(two);
  EXPECT_EQ(names(two), (std::set<std::string>{"a", "a/b", "c"}));
  auto file = make("file", {"f"});
  hoist_single_top_folder(file);
  EXPECT_EQ(names(file), (std::set<std::string>{"f"}));
  EXPECT_EQ(count_files_recursive(two), 2u);
  // The target ".." is read from the folder that holds the link, so it leads back to `two`. The
  // link is not counted as a file either.
  fs::create_directory_symlink("..", two / "a" / "loop");
  EXPECT_EQ(count_files_recursive(two), 2u);  // the link back up is not walked again
}

TEST(Workspace, SearchPathWithAndWithoutAHome) {
  // The home's own folder comes first, then /usr/local/bin, then the given path unchanged. Without
  // a home only the first part is left out.
  EXPECT_EQ(workspace_search_path(fs::path("/home/u"), "/usr/bin:/bin"), "/home/u/.local/bin:/usr/local/bin:/usr/bin:/bin");
  EXPECT_EQ(workspace_search_path(std::nullopt, "/usr/bin"), "/usr/local/bin:/usr/bin");
}

TEST(Parallel, EveryItemOnceResultsOnTheCallingThreadExceptionsAsErrors) {
  std::vector<int> items(50);
  for (int i = 0; i < 50; ++i) items[i] = i;
  std::atomic<int> running{0}, peak{0};
  // Plain integers are enough here, as only the result callback writes them and it runs on the
  // calling thread. `running` and `peak` are touched by the workers and must be atomic.
  std::vector<int> seen(50, 0);
  const auto caller = std::this_thread::get_id();
  parallel_for_each(
      items, 4,
      [&](int v) -> Result<int> {
        int now = ++running;
        int p = peak.load();
        // Raises `peak` to `now` unless another worker has already set a higher value. A failed
        // exchange loads the current peak into p, so the condition is tested again with fresh
        // numbers.
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        // Comes before the throw, so item 7 also gives its place back. Otherwise `running` would
        // stay one too high and could push the peak over 4.
        --running;
        if (v == 7) throw std::runtime_error("boom");
        return v * 2;
      },
      [&](std::size_t index, Result<int> r) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        ++seen[index];
        if (index == 7) {
          ASSERT_FALSE(r.has_value());
          EXPECT_EQ(r.error().text(), "boom");
        } else {
          ASSERT_TRUE(r.has_value());
          EXPECT_EQ(*r, static_cast<int>(index) * 2);
        }
      });
  EXPECT_EQ(seen, std::vector<int>(50, 1));
  // Only the upper bound is checked: how many workers really overlap depends on the scheduler.
  EXPECT_LE(peak.load(), 4);
  // With no items the result callback must not run at all, and FAIL() in it proves that.
  parallel_for_each(std::vector<int>{}, 4, [](int) { return 1; }, [](std::size_t, Result<int>) { FAIL(); });
}

TEST(RepoFilePath, EachSegmentEncodedAndTheRefAsAQuery) {
  const PathSegment p = page("acme/widget");
  // In the path each segment is encoded by itself and the slashes between them stay. In the query
  // the ref is one value, so its slash becomes %2F.
  EXPECT_EQ(repo_file_path(p, "a b/c.txt", std::nullopt)->text(), "/api/pages/acme/widget/files/a%20b/c.txt");
  EXPECT_EQ(repo_file_path(p, "c.txt", std::string("dev/1 x"))->text(),
            "/api/pages/acme/widget/files/c.txt?ref=dev%2F1%20x");
  // A ".." segment is refused outright, since no encoding would make it an ordinary name.
  EXPECT_FALSE(repo_file_path(p, "a/../b", std::nullopt).has_value());
}

}  // namespace
}  // namespace zw::test
