/*
 * Covers reading and writing the store's two JSON records, .installed.json and .lock.json.
 * StoreEnv points the environment at a temporary store, and both readers and writers find their
 * files through it. A reader reports its record as missing, ok or damaged; a writer skips a
 * document the file already holds, and otherwise moves a damaged file aside, writes the new one
 * and queues a hint. RecordWriteSeams swaps in a fixed clock or a failing writer. Pending hints
 * outlive a single call, so tests that cause damage must take them.
 */
#include "core/package/records.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "store_env.h"

namespace zw {
namespace {

using namespace std::chrono;
using test::StoreEnv;

// The raw string needs the delimiter J because the text "Bash(tool:*)" contains a closing
// parenthesis followed by a quote, which would end a plain R"( literal too early.
const Json kEntry = Json::parse(R"J({"version":"1.2.0","type":"app","owner":"acme","slug":"tool",
  "dependencies":{},"needs_sudo":false,"installedAt":"2023-11-14T22:13:20.123Z","integrity":"sha256-ab",
  "org_id":null,"org_name":null,"dev":false,"optional":false,"delivered_skills":[],
  "registered_permissions":["Bash(tool:*)"],"written_permissions":[]})J");

unsigned mode_of(const std::filesystem::path& p) {
  // Masking with 07777 drops the file type but keeps the setuid, setgid and sticky bits, so
  // comparing with 0600 also proves that none of those is set. If stat fails, the zeroed struct
  // makes the result 0.
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(Records, MissingFilesReadAsEmptyIndexAndNoLockFile) {
  StoreEnv store;
  // Started at ok, the value the reader must not leave, so the check proves that the reader sets
  // it.
  RecordState state = RecordState::ok;
  EXPECT_EQ(read_installed(&state), Json::object());
  EXPECT_EQ(state, RecordState::missing);
  EXPECT_TRUE(installed_versions(read_installed()).empty());
  // The two readers differ on a missing file: the index reads as an empty object, the lock file as
  // nullopt.
  EXPECT_EQ(read_lockfile(&state), std::nullopt);
  EXPECT_EQ(state, RecordState::missing);
}

// A FIFO in a record's place reads as damaged at once; the next write moves it aside.
TEST(Records, AFifoInARecordsPlaceNeverHangs) {
  StoreEnv store;
  // StoreEnv only names the store folder; it has to exist before mkfifo can place anything in it.
  std::filesystem::create_directories(store.root());
  for (const char* name : {".installed.json", ".lock.json"})
    ASSERT_EQ(::mkfifo((store.root() / name).c_str(), 0600), 0) << name;
  RecordState state = RecordState::ok;
  EXPECT_EQ(read_installed(&state), Json::object());
  EXPECT_EQ(state, RecordState::damaged);
  EXPECT_FALSE(read_lockfile(&state));
  EXPECT_EQ(state, RecordState::damaged);
  // The damaged record also reads as an empty object, yet writing an empty object is not skipped
  // as unchanged. A regular file must replace the FIFO, as the ok state afterwards shows.
  ASSERT_TRUE(write_installed(Json::object()));
  EXPECT_EQ(read_installed(&state), Json::object());
  EXPECT_EQ(state, RecordState::ok);
  (void)settings::take_pending_hints();
}

TEST(Records, InstalledIndexByteFormAndReadBack) {
  StoreEnv store;
  Json index = Json::object();
  index["acme/tool"] = kEntry;
  ASSERT_TRUE(write_installed(index));
  const std::string bytes = store.dir().read("store/.installed.json");
  // Pins the exact bytes: two-space indent, empty arrays and objects on one line, keys in the
  // order they were added, and no newline at the end.
  EXPECT_EQ(bytes,
            "{\n"
            "  \"acme/tool\": {\n"
            "    \"version\": \"1.2.0\",\n"
            "    \"type\": \"app\",\n"
            "    \"owner\": \"acme\",\n"
            "    \"slug\": \"tool\",\n"
            "    \"dependencies\": {},\n"
            "    \"needs_sudo\": false,\n"
            "    \"installedAt\": \"2023-11-14T22:13:20.123Z\",\n"
            "    \"integrity\": \"sha256-ab\",\n"
            "    \"org_id\": null,\n"
            "    \"org_name\": null,\n"
            "    \"dev\": false,\n"
            "    \"optional\": false,\n"
            "    \"delivered_skills\": [],\n"
            "    \"registered_permissions\": [\n"
            "      \"Bash(tool:*)\"\n"
            "    ],\n"
            "    \"written_permissions\": []\n"
            "  }\n"
            "}");
  RecordState state = RecordState::missing;
  EXPECT_EQ(read_installed(&state).dump(), index.dump());  // key order survives the round trip
  EXPECT_EQ(state, RecordState::ok);
  // A new record is readable by its owner alone, and the write has also created the .cache folder
  // beside it with mode 0700.
  EXPECT_EQ(mode_of(store.root() / ".installed.json"), 0600u);
  EXPECT_EQ(mode_of(store.root() / ".cache"), 0700u);
  EXPECT_TRUE(settings::take_pending_hints().empty());
}

// The writer stamps generatedAt with the time of the write, in the key's place (last when new).
TEST(Records, LockFileByteFormAndReadBack) {
  StoreEnv store;
  // 1,700,000,000 seconds after the epoch is 2023-11-14T22:13:20Z, and the extra 123 milliseconds
  // become the .123 in the expected stamp.
  platform::FakeClock clock(system_clock::time_point(seconds(1'700'000'000) + milliseconds(123)));
  RecordWriteSeams seams;
  seams.clock = &clock;
  // The old stamp sits between two other keys, so the bytes below show it being replaced in its
  // place rather than moved to the end.
  Json lock = Json::parse(R"({"resolved":[],"order":["acme/tool"],"generatedAt":"1999-01-01T00:00:00.000Z",
    "packages":{}})");
  ASSERT_TRUE(write_lockfile(lock, seams));
  EXPECT_EQ(store.dir().read("store/.lock.json"),
            "{\n  \"resolved\": [],\n  \"order\": [\n    \"acme/tool\"\n  ],\n"
            "  \"generatedAt\": \"2023-11-14T22:13:20.123Z\",\n  \"packages\": {}\n}");
  auto back = read_lockfile();
  ASSERT_TRUE(back);
  // With the new stamp put into the expected document, the rest must match key for key.
  lock["generatedAt"] = "2023-11-14T22:13:20.123Z";
  EXPECT_EQ(back->dump(), lock.dump());

  // A second StoreEnv takes over ZORVPKG_PREFIX from the first, giving an empty store. This
  // document has no generatedAt, so the key is added last.
  StoreEnv fresh;
  ASSERT_TRUE(write_lockfile(Json::object({{"order", Json::array()}}), seams));
  EXPECT_EQ(fresh.dir().read("store/.lock.json"),
            "{\n  \"order\": [],\n  \"generatedAt\": \"2023-11-14T22:13:20.123Z\"\n}");
}

// A record that already holds the document is not written again; the lock file's time stamp
// alone is no change, and it moves only when the content does.
TEST(Records, UnchangedRecordsAreNotRewritten) {
  StoreEnv store;
  platform::FakeClock clock(system_clock::time_point(seconds(1'700'000'000)));
  RecordWriteSeams seams;
  seams.clock = &clock;
  const Json index = Json::object({{"acme/tool", kEntry}});
  const Json lock = Json::parse(R"({"resolved":[],"order":["acme/tool"],"packages":{}})");
  ASSERT_TRUE(write_installed(index, seams));
  ASSERT_TRUE(write_lockfile(lock, seams));
  const std::string first_lock = store.dir().read("store/.lock.json");

  // Every later write fails: an unchanged document must not reach the writer at all.
  RecordWriteSeams failing = seams;
  failing.writer = [](int, std::string_view) -> Result<void> { return Error("written"); };
  // With the clock an hour on, a rewrite would carry a different stamp, so the unchanged bytes
  // below also prove that no new stamp was made.
  clock.advance(hours(1));
  EXPECT_TRUE(write_installed(index, failing));
  EXPECT_TRUE(write_lockfile(lock, failing));
  // A stamp supplied by the caller is ignored in the comparison too: 2001 differs from the stored
  // one, yet nothing is written.
  Json restamped = lock;
  restamped["generatedAt"] = "2001-01-01T00:00:00.000Z";
  EXPECT_TRUE(write_lockfile(restamped, failing));
  EXPECT_EQ(store.dir().read("store/.lock.json"), first_lock);

  Json changed = lock;
  changed["order"].push_back("acme/other");
  // Here the content differs, so the working writer runs and stamps the advanced time: 22:13:20
  // plus one hour is 23:13:20.
  ASSERT_TRUE(write_lockfile(changed, seams));
  EXPECT_EQ(read_lockfile()->at("generatedAt"), "2023-11-14T23:13:20.000Z");
  // The counterpart to the skipped writes: an empty index differs from the stored one, reaches the
  // failing writer and returns its error. Without this, the successes above could mean that the
  // writer was never plugged in.
  EXPECT_FALSE(write_installed(Json::object(), failing));
}

TEST(Records, ExistingFileKeepsItsMode) {
  StoreEnv store;
  ASSERT_TRUE(write_installed(Json::object()));
  ASSERT_EQ(::chmod((store.root() / ".installed.json").c_str(), 0640), 0);
  // The entry makes the content differ from the first write; the same document would be skipped
  // and the mode would prove nothing.
  ASSERT_TRUE(write_installed(Json::object({{"a", kEntry}})));
  EXPECT_EQ(mode_of(store.root() / ".installed.json"), 0640u);
}

// Damage means that the text cannot be read or parsed, not that it has an unexpected shape. An
// array is handed back with state ok, and installed_versions has to cope with it by returning
// nothing.
TEST(Records, ValidJsonThatIsNotAnObjectIsReturnedAsItIs) {
  StoreEnv store;
  store.dir().write("store/.installed.json", "[1,2]\n");
  RecordState state = RecordState::missing;
  EXPECT_EQ(read_installed(&state), Json::parse("[1,2]"));
  EXPECT_EQ(state, RecordState::ok);
  EXPECT_TRUE(installed_versions(read_installed()).empty());
}

// Record files that are there but do not parse read as empty, and the next write keeps them aside.
TEST(Records, DamagedFilesAreKeptAsideOnTheNextWrite) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each input fails for a different reason. A file of zero bytes counts as damaged, not as
  // missing, and the balanced brackets fail on depth alone.
  const Case cases[] = {
      {"truncated", R"({"acme/tool":{"version":"1.)"},
      {"byte order mark", "\xEF\xBB\xBF{}"},
      {"not UTF-8", "{\"a\xFF\":{}}"},
      {"trailing text", "{} {}"},
      {"empty", ""},
      {"too deep", std::string(300, '[') + std::string(300, ']')},
  };
  // The 5 milliseconds show up in generatedAt as .005 but not in the name of the kept copy, which
  // goes down to seconds only.
  platform::FakeClock clock(system_clock::time_point(seconds(1'700'000'000) + milliseconds(5)));
  RecordWriteSeams seams;
  seams.clock = &clock;
  // Both records follow the same rules, so each damaged input runs through each of them in a store
  // of its own.
  for (bool lock : {false, true}) {
    for (const auto& c : cases) {
      StoreEnv store;
      const char* file = lock ? ".lock.json" : ".installed.json";
      store.dir().write(std::filesystem::path("store") / file, c.bytes);
      RecordState state = RecordState::ok;
      if (lock) {
        EXPECT_EQ(read_lockfile(&state), std::nullopt) << c.name;
      } else {
        EXPECT_EQ(read_installed(&state), Json::object()) << c.name;
      }
      EXPECT_EQ(state, RecordState::damaged) << c.name;

      Json doc = Json::object({{"x", 1}});
      ASSERT_TRUE(lock ? write_lockfile(doc, seams) : write_installed(doc, seams)) << c.name;
      const std::string copy_name = std::string(file) + ".damaged-20231114T221320Z";
      // The copy must hold the damaged bytes exactly, so that nothing a user might still recover
      // is lost.
      EXPECT_EQ(store.dir().read(std::filesystem::path("store") / copy_name), c.bytes) << c.name;
      // Only the lock file is given a generatedAt; the index is written just as it was passed in.
      EXPECT_EQ(store.dir().read(std::filesystem::path("store") / file),
                lock ? "{\n  \"x\": 1,\n  \"generatedAt\": \"2023-11-14T22:13:20.005Z\"\n}" : "{\n  \"x\": 1\n}")
          << c.name;

      // Taking the hints also empties the queue, which is what lets the later check see whether
      // the second write adds one.
      auto hints = settings::take_pending_hints();
      ASSERT_EQ(hints.size(), 1u) << c.name;
      EXPECT_EQ(hints[0].level, HintLevel::warn);
      EXPECT_EQ(hints[0].code, "RECORD_DAMAGED");
      EXPECT_EQ(hints[0].message, "'" + (store.root() / file).string() + "' could not be read; it was kept as '" +
                                      (store.root() / copy_name).string() + "' and a new one was written");

      // The file is healthy now: no second copy, no second hint.
      ASSERT_TRUE(lock ? write_lockfile(doc, seams) : write_installed(doc, seams));
      EXPECT_TRUE(settings::take_pending_hints().empty()) << c.name;
      std::size_t files = 0;
      for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(store.root())) ++files;
      EXPECT_EQ(files, 3u) << c.name;  // .cache, the record, one copy
    }
  }
}

// A record that cannot be read at all (here a folder in its place) is moved aside whole.
TEST(Records, UnreadableRecordIsMovedAside) {
  StoreEnv store;
  // Writing a file below this path turns .installed.json itself into a folder, which exists but
  // cannot be read as a record.
  store.dir().write("store/.installed.json/inside", "kept");
  RecordState state = RecordState::ok;
  EXPECT_EQ(read_installed(&state), Json::object());
  EXPECT_EQ(state, RecordState::damaged);
  platform::FakeClock clock(system_clock::time_point(seconds(1'700'000'000)));
  RecordWriteSeams seams;
  seams.clock = &clock;
  ASSERT_TRUE(write_installed(Json::object(), seams));
  // The file inside is still there under the new name, so the folder was moved with its content
  // rather than deleted.
  EXPECT_EQ(store.dir().read("store/.installed.json.damaged-20231114T221320Z/inside"), "kept");
  EXPECT_EQ(store.dir().read("store/.installed.json"), "{}");
  auto hints = settings::take_pending_hints();
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].code, "RECORD_DAMAGED");
}

TEST(Records, AnEarlierCopyOfTheSameSecondIsNeverOverwritten) {
  StoreEnv store;
  platform::FakeClock clock(system_clock::time_point(seconds(1'700'000'000)));
  RecordWriteSeams seams;
  seams.clock = &clock;
  // The copy name is built from the clock's second, so with a fixed clock this file already
  // occupies the name the next copy would get.
  store.dir().write("store/.installed.json.damaged-20231114T221320Z", "first");
  // The bare word is not valid JSON, which makes the record damaged and forces a copy; the taken
  // name leads to the suffix -2.
  store.dir().write("store/.installed.json", "second");
  ASSERT_TRUE(write_installed(Json::object(), seams));
  EXPECT_EQ(store.dir().read("store/.installed.json.damaged-20231114T221320Z"), "first");
  EXPECT_EQ(store.dir().read("store/.installed.json.damaged-20231114T221320Z-2"), "second");
}

TEST(Records, AFailedWriteLeavesTheOldFileAndGivesTheContext) {
  for (bool damaged : {false, true}) {
    StoreEnv store;
    // Neither variant equals the empty object written below, so no write is skipped as unchanged
    // and both reach the failing writer.
    const std::string old = damaged ? "{ broken" : "{\n  \"acme/tool\": {}\n}";
    store.dir().write("store/.installed.json", old);
    store.dir().write("store/.lock.json", old);
    RecordWriteSeams seams;
    // Stands in for a full disk by returning ENOSPC for whatever it is given.
    seams.writer = [](int, std::string_view) -> Result<void> { return Error::from_errno(ENOSPC); };

    auto r = write_installed(Json::object(), seams);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().outermost(), "writing .installed.json");
    auto l = write_lockfile(Json::object(), seams);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().outermost(), "writing .lock.json");

    // Even a damaged file is still under its own name afterwards: a failed write must not leave
    // the store without its record.
    EXPECT_EQ(store.dir().read("store/.installed.json"), old);
    EXPECT_EQ(store.dir().read("store/.lock.json"), old);
    EXPECT_TRUE(settings::take_pending_hints().empty());  // nothing new was written
  }
}

TEST(Records, StoreThatCannotBeCreatedFailsTheWrite) {
  StoreEnv store;
  // This puts a regular file at the path that root() returns, so neither the store folder nor
  // anything in it can be created.
  store.dir().write("store", "a file where the store should be");
  EXPECT_FALSE(write_installed(Json::object()));
  EXPECT_FALSE(write_lockfile(Json::object()));
}

TEST(InstalledVersions, SortedByKeyAndTextVersionsOnly) {
  // The keys are out of order on purpose, and the n/ entries have a numeric version, no version,
  // or a value that is no object; all three are left out.
  Json index = Json::parse(R"({"b/x":{"version":"1"},"a/y":{"version":"2"},"a/x":{"version":"3"},
    "n/num":{"version":1},"n/none":{},"n/odd":7})");
  auto versions = installed_versions(index);
  // Copied into a vector so that the comparison covers the order of the pairs as well as their
  // content.
  std::vector<std::pair<std::string, std::string>> got(versions.begin(), versions.end());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"a/x", "3"}, {"a/y", "2"}, {"b/x", "1"}}));
  EXPECT_TRUE(installed_versions(Json::array()).empty());
}

}  // namespace
}  // namespace zw
