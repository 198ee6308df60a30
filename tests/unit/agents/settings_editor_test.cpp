// The guarded settings editor over real files in a temporary home, with a fake clock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/agents/agent_paths.h"
#include "core/agents/settings_editor.h"
#include "platform/clock.h"
#include "platform/fd.h"
#include "platform/lock.h"
#include "support/map_env.h"
#include "support/temp_home.h"
#include "support/temp_owner.h"

namespace zw::agents {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempHome;
using test::write_file;

// Each test gets a temporary home of its own and a fake clock. The .claude folder does not exist
// at the start, so a test sees the editor create it unless the test makes it first, directly or
// through write_file.
class SettingsEditor : public ::testing::Test {
 protected:
  TempHome home;
  platform::FakeClock clock;
  // Built from home, so it has to stay declared after it: members are initialised in the order of
  // declaration.
  fs::path settings = home.path() / ".claude" / "settings.json";

  // The seams point at the fixture's clock, so pauses are recorded in clock.sleeps() instead of
  // being waited out. Tests take this set and add hooks such as before_compare or flush to step
  // into an edit.
  EditSeams seams() {
    EditSeams s;
    s.clock = &clock;
    return s;
  }
  // Counts what an edit left half done. The lock file is not counted, as its name lacks the
  // ".zorv-tmp-" part. The folder must exist, or the iterator throws.
  int temp_files(const fs::path& folder) const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().find(".zorv-tmp-") != std::string::npos) ++n;
    return n;
  }
};

TEST_F(SettingsEditor, AddingToAMissingFileCreatesFolderAndPrettyFile) {
  // One rule is given twice. It is added and reported once, at the place where it first came.
  auto added = add_allow_rules(settings, {"Bash(tool:*)", "Bash(other:*)", "Bash(tool:*)"}, seams());
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_EQ(*added, (std::vector<std::string>{"Bash(tool:*)", "Bash(other:*)"}));
  EXPECT_EQ(read_file(settings),
            "{\n  \"permissions\": {\n    \"allow\": [\n      \"Bash(tool:*)\",\n      \"Bash(other:*)\"\n    ]\n  }\n}\n");
  // The lock file stays behind after the edit; only the temporary goes.
  EXPECT_TRUE(fs::exists(settings.string() + ".zorv-lock"));
  EXPECT_EQ(temp_files(settings.parent_path()), 0);
  // A missing file is taken as empty at once, without the nine pauses that a blank one gets.
  EXPECT_TRUE(clock.sleeps().empty());
}

// A root run (sudo -E) edits the user's files as the user's: a rewritten file keeps its owner and
// group, and what the run creates in the user's folders (folder, lock, file) takes theirs.
TEST_F(SettingsEditor, ARootRunLeavesTheUsersFilesTheUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  // chown takes bare numbers, so no account with these ids has to exist on the machine.
  constexpr uid_t kUser = 54321;
  constexpr gid_t kGroup = 54322;
  // lstat reports the entry itself and would not follow a link to some other file's owner. The
  // check is an EXPECT because an ASSERT cannot be used in a lambda that returns a value.
  auto owner = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return std::pair<uid_t, gid_t>{st.st_uid, st.st_gid};
  };
  const std::pair<uid_t, gid_t> user{kUser, kGroup};
  // An existing file, mode 0600, in the user's folder.
  write_file(settings, R"({"model":"x"})");
  // The folder is handed over too, because the lock file is new and has no earlier owner to keep:
  // it takes the folder's.
  ASSERT_EQ(::chown(settings.parent_path().c_str(), kUser, kGroup), 0);
  ASSERT_EQ(::chown(settings.c_str(), kUser, kGroup), 0);
  ASSERT_EQ(::chmod(settings.c_str(), 0600), 0);
  ASSERT_TRUE(add_allow_rules(settings, {"Bash(tool:*)"}, seams()));
  EXPECT_EQ(owner(settings), user);
  EXPECT_EQ(owner(settings.string() + ".zorv-lock"), user);
  struct stat st {};
  ASSERT_EQ(::stat(settings.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A file and folder the run creates below a folder of the user's.
  const fs::path home_dir = home.path() / "user-home";
  // Only this folder is given to the user. The .claude folder does not exist yet, so the ownership
  // has to pass down from here to the new folder and then to the lock and the settings file in it.
  fs::create_directories(home_dir);
  ASSERT_EQ(::chown(home_dir.c_str(), kUser, kGroup), 0);
  const fs::path fresh = home_dir / ".claude" / "settings.json";
  ASSERT_TRUE(add_allow_rules(fresh, {"Bash(tool:*)"}, seams()));
  EXPECT_EQ(owner(fresh.parent_path()), user);
  EXPECT_EQ(owner(fresh), user);
  EXPECT_EQ(owner(fresh.string() + ".zorv-lock"), user);
}

// A run that cannot give the file back to its owner leaves another user's file as it is.
TEST_F(SettingsEditor, AnotherUsersFileThatCannotBeGivenBackIsLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  const fs::path shared = home.path() / "shared";
  fs::create_directories(shared);
  // The other user must be able to pass through the home and create files in the shared folder.
  // Otherwise the edit would fail for lack of access, with another message than the one about the
  // owner.
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  const fs::path file = shared / "settings.json";
  write_file(file, R"({"model":"x"})");
  ASSERT_EQ(::chown(file.c_str(), 54321, 54321), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  // The statement runs in a child process, so giving up root does not touch the tests that follow.
  // The group is changed first, since after setuid the process may no longer do it. Exit code 3
  // means the ids could not be changed, 1 a wrong outcome, 0 the expected refusal with the text
  // unchanged.
  EXPECT_EXIT(
      {
        // As an unprivileged user who may write the file but not give a new one away.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
        auto r = add_allow_rules(file, {"Bash(tool:*)"});
        const bool refused =
            !r && r.error().text() == platform::path_text(file) + " belongs to another user; left as it is";
        std::_Exit(refused && read_file(file) == R"({"model":"x"})" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(file), R"({"model":"x"})");
  for (const auto& e : fs::directory_iterator(shared))
    EXPECT_EQ(e.path().filename().string().find(".zorv-tmp-"), std::string::npos) << e.path();
}

TEST_F(SettingsEditor, RemovingFromAMissingFileWritesNothingButMakesFolderAndLock) {
  // The old entry shows that the editor empties the caller's list even when it finds nothing to
  // remove.
  std::vector<std::string> removed{"stale"};
  auto r = remove_allow_rules(settings, {"Bash(tool:*)"}, removed, seams());
  ASSERT_TRUE(r) << r.error().text();
  // The value tells whether the file was changed, apart from whether the call succeeded: here it
  // is a success with false.
  EXPECT_FALSE(*r);
  EXPECT_TRUE(removed.empty());
  EXPECT_FALSE(fs::exists(settings));
  EXPECT_TRUE(fs::is_directory(settings.parent_path()));
  EXPECT_TRUE(fs::exists(settings.string() + ".zorv-lock"));
}

TEST_F(SettingsEditor, ABlankFileCountsAsEmptyAfterNineSleeps) {
  // U+3000 is a space outside ASCII, so the test for blank text has to know more than the ASCII
  // spaces.
  write_file(settings, " \n\t\u3000 ");
  auto added = add_allow_rules(settings, {"r"}, seams());
  ASSERT_TRUE(added) << added.error().text();
  // Blank text is not accepted at first sight: the editor pauses nine times, as it does for text
  // that does not parse, and only then treats the file as empty.
  EXPECT_EQ(clock.sleeps().size(), 9u);
  EXPECT_EQ(read_file(settings), "{\n  \"permissions\": {\n    \"allow\": [\n      \"r\"\n    ]\n  }\n}\n");
}

TEST_F(SettingsEditor, RefusalsLeaveTheBytes) {
  struct Case {
    std::string text;
    std::string message;
    // Text that does not parse is tried again, with nine pauses in all. Valid JSON of the wrong
    // shape and bytes that are not UTF-8 are refused at the first read.
    std::size_t sleeps;
  };
  const std::string shown = settings.string();
  // Some rows are less plain than they look: a byte order mark is not skipped, and 300 nested
  // arrays are well formed but still refused as invalid, so nesting has a limit. A wrong type for
  // permissions or allow is refused rather than replaced.
  const Case cases[] = {
      {"[]", shown + " is not a JSON object; left as it is", 0},
      {"\"x\"", shown + " is not a JSON object; left as it is", 0},
      {"null", shown + " is not a JSON object; left as it is", 0},
      {"\xEF\xBB\xBF{}", shown + " is not valid JSON (", 9},
      {"{\"a\": ", shown + " is not valid JSON (", 9},
      {std::string(300, '[') + std::string(300, ']'), shown + " is not valid JSON (", 9},
      {"{\"a\": \"\xFF\"}", shown + " could not be read; left as it is: ", 0},
      {"{\"permissions\": []}", shown + ": permissions is not an object; refusing to modify it", 0},
      {"{\"permissions\": {\"allow\": {}}}", shown + ": permissions.allow is not an array; refusing to modify it", 0},
  };
  for (const Case& c : cases) {
    // The sleeps add up in a clock, so each case needs a new one. With a shared clock the third
    // unparsable text would show 27 sleeps instead of 9.
    platform::FakeClock fresh;
    EditSeams s;
    s.clock = &fresh;
    write_file(settings, c.text);
    auto added = add_allow_rules(settings, {"r"}, s);
    ASSERT_FALSE(added) << c.text;
    // rfind with position 0 matches only at the start of the text. The expected messages are
    // prefixes because some of them go on with details of the error.
    EXPECT_EQ(added.error().text().rfind(c.message, 0), 0u) << added.error().text();
    EXPECT_EQ(fresh.sleeps().size(), c.sleeps) << c.text;
    EXPECT_EQ(read_file(settings), c.text);
    EXPECT_EQ(temp_files(settings.parent_path()), 0);
  }
}

TEST_F(SettingsEditor, AFifoOrAFolderIsRefusedAtOnce) {
  fs::create_directories(settings.parent_path());
  // A plain blocking open of a FIFO for reading waits until someone opens it for writing. No one
  // does here, so an editor that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  auto fifo = add_allow_rules(settings, {"r"}, seams());
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().outermost(), settings.string() + " could not be read; left as it is");
  EXPECT_TRUE(fs::is_fifo(settings));
  fs::remove(settings);
  fs::create_directory(settings);
  auto folder = add_allow_rules(settings, {"r"}, seams());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().outermost(), settings.string() + " could not be read; left as it is");
  EXPECT_TRUE(fs::is_directory(settings));
  EXPECT_EQ(temp_files(settings.parent_path()), 0);
}

TEST_F(SettingsEditor, AddingAPresentRuleTouchesNothing) {
  // The odd spacing and the CRLF are not what the editor writes, so even a rewrite with the same
  // content would show in the bytes.
  const std::string text = "{ \"permissions\" : {\"allow\":[\"r\"]}}\r\n";
  write_file(settings, text);
  struct stat before {};
  ASSERT_EQ(::stat(settings.c_str(), &before), 0);
  clock.advance(std::chrono::hours(1));
  auto added = add_allow_rules(settings, {"r"}, seams());
  ASSERT_TRUE(added);
  EXPECT_TRUE(added->empty());
  struct stat after {};
  ASSERT_EQ(::stat(settings.c_str(), &after), 0);
  EXPECT_EQ(read_file(settings), text);
  // The same inode means no new file was renamed over this one, and the same modification time
  // means it was not written in place.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(SettingsEditor, OtherElementsAndMembersSurviveBothEdits) {
  // The list mixes a number, an object and three copies of one rule, and 1.50 would become 1.5 if
  // it went through a double.
  write_file(settings, "{\"z\": 1.50, \"permissions\": {\"allow\": [1, \"r\", {\"k\": true}, \"r\", \"s\", \"r\"], "
                       "\"deny\": []}, \"a\": 5}");
  auto added = add_allow_rules(settings, {"t"}, seams());
  ASSERT_TRUE(added);
  std::vector<std::string> removed;
  auto r = remove_allow_rules(settings, {"r", "t"}, removed, seams());
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  // Every copy that was taken out is listed, in the order of the array. The rule "t" comes last
  // because the add before put it at the end.
  EXPECT_EQ(removed, (std::vector<std::string>{"r", "r", "r", "t"}));
  EXPECT_EQ(read_file(settings),
            "{\n  \"z\": 1.50,\n  \"permissions\": {\n    \"allow\": [\n      1,\n      {\n        \"k\": true\n      },\n"
            "      \"s\"\n    ],\n    \"deny\": []\n  },\n  \"a\": 5\n}\n");
}

TEST_F(SettingsEditor, AFileThatKeepsChangingIsLeftToTheOtherWriter) {
  write_file(settings, "{}");
  int attempts = 0;
  EditSeams s = seams();
  // The hook runs before the editor compares the file with the text it read. Each call writes a
  // new number, so no attempt finds the file unchanged.
  s.before_compare = [&] { write_file(settings, "{\"other\": " + std::to_string(++attempts) + "}"); };
  auto added = add_allow_rules(settings, {"r"}, s);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().text(), settings.string() + " kept changing while it was being updated; left as it is");
  // The editor gives up after five attempts, and the other writer's fifth text is what stays in
  // the file.
  EXPECT_EQ(attempts, 5);
  EXPECT_EQ(read_file(settings), "{\"other\": 5}");
  EXPECT_EQ(temp_files(settings.parent_path()), 0);
}

TEST_F(SettingsEditor, AChangeInOneAttemptIsKeptByTheNext) {
  write_file(settings, "{}");
  bool once = false;
  EditSeams s = seams();
  s.before_compare = [&] {
    // Only the first attempt is disturbed. The second starts from the new text and finds it
    // unchanged, so the result has both the other writer's key and the rule.
    if (!once) write_file(settings, "{\"other\": true}");
    once = true;
  };
  auto added = add_allow_rules(settings, {"r"}, s);
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_EQ(read_file(settings),
            "{\n  \"other\": true,\n  \"permissions\": {\n    \"allow\": [\n      \"r\"\n    ]\n  }\n}\n");
}

TEST_F(SettingsEditor, AChangeMadeWhileTheTemporaryFileIsFlushedIsKept) {
  write_file(settings, "{}");
  std::vector<std::string> steps;
  EditSeams s = seams();
  s.flush = [&](int fd) -> Result<void> {
    steps.push_back("flush");
    // Another writer, taking no lock, rewrites the file while the first flush is under way.
    if (steps.size() == 1) write_file(settings, "{\"other\": true}");
    // The hook takes the place of the editor's own flush, so it has to do the fsync itself.
    EXPECT_EQ(::fsync(fd), 0);
    return ok();
  };
  s.before_compare = [&] { steps.push_back("compare"); };
  auto added = add_allow_rules(settings, {"r"}, s);
  ASSERT_TRUE(added) << added.error().text();
  // The compare comes after the flush, sees the change, and the edit starts over on the new text.
  EXPECT_EQ(steps, (std::vector<std::string>{"flush", "compare", "flush", "compare"}));
  EXPECT_EQ(read_file(settings),
            "{\n  \"other\": true,\n  \"permissions\": {\n    \"allow\": [\n      \"r\"\n    ]\n  }\n}\n");
  EXPECT_EQ(temp_files(settings.parent_path()), 0);
}

// A writer that takes no lock adds its key after the editor's compare, by a temporary renamed
// over the file (or made where there was none): the editor's replace brings the writer's text out,
// sees it differs, puts it back and starts over, so both keys stay.
TEST_F(SettingsEditor, AKeyWrittenAfterTheCompareWithoutTheLockIsKept) {
  const struct {
    const char* what;
    std::optional<std::string> start;
    std::string want;
  } cases[] = {
      {"an existing file", "{\"a\": 1}",
       "{\n  \"a\": 1,\n  \"other\": true,\n  \"permissions\": {\n    \"allow\": [\n      \"r\"\n    ]\n  }\n}\n"},
      {"no file yet", std::nullopt,
       "{\n  \"other\": true,\n  \"permissions\": {\n    \"allow\": [\n      \"r\"\n    ]\n  }\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(settings);
    if (c.start) write_file(settings, *c.start);
    int replaces = 0;
    EditSeams s = seams();
    s.before_replace = [&] {
      // Only the first replace meets another writer; the second attempt has to find the file at
      // rest to finish.
      if (++replaces != 1) return;
      // Dropping the last character opens the object again: {"a": 1} becomes {"a": 1, "other":
      // true}. Without a starting text the writer makes a new object.
      std::string text = c.start ? c.start->substr(0, c.start->size() - 1) + ", \"other\": true}" : "{\"other\": true}";
      // This name does not contain ".zorv-tmp-", so temp_files does not count it as one of the
      // editor's.
      const fs::path side = settings.string() + ".lockless";
      write_file(side, text);
      ASSERT_EQ(::rename(side.c_str(), settings.c_str()), 0);
    };
    auto added = add_allow_rules(settings, {"r"}, s);
    ASSERT_TRUE(added) << added.error().text();
    // The first replace is undone, the second one stands.
    EXPECT_EQ(replaces, 2);
    EXPECT_EQ(read_file(settings), c.want);
    EXPECT_EQ(temp_files(settings.parent_path()), 0);
  }
}

TEST_F(SettingsEditor, AFailedFlushLeavesTheFileAndNoTemporary) {
  write_file(settings, "{\"keep\": 1}");
  EditSeams s = seams();
  s.flush = [](int) -> Result<void> { return Error::from_errno(EIO); };
  bool compared = false;
  s.before_compare = [&] { compared = true; };
  auto added = add_allow_rules(settings, {"r"}, s);
  ASSERT_FALSE(added);
  // Only the start is compared, as the rest of the temporary's name differs from run to run.
  EXPECT_TRUE(added.error().text().starts_with("writing " + settings.string() + ".zorv-tmp-"))
      << added.error().text();
  // A failed flush ends the edit before the compare, so the settings file is not yet touched.
  EXPECT_FALSE(compared);
  EXPECT_EQ(read_file(settings), "{\"keep\": 1}");
  EXPECT_EQ(temp_files(settings.parent_path()), 0);
}

TEST_F(SettingsEditor, TemporariesLeftByADeadEditAreSweptUnderTheLock) {
  write_file(settings, "{}");
  const fs::path folder = settings.parent_path();
  // The leftovers are dated an hour back, so that they cannot pass for files of an edit now under
  // way.
  const auto before_this_run = fs::file_time_type::clock::now() - std::chrono::hours(1);
  auto left_earlier = [&](const char* name) {
    write_file(folder / name, "{\"half");
    fs::last_write_time(folder / name, before_this_run);
  };
  // These names have six characters after "zorv-tmp-". The name ending in "ab" below has two, so
  // it does not fit the pattern and stays.
  for (const char* name : {"settings.json.zorv-tmp-a1B2c3", "settings.json.zorv-tmp-XyZ789"}) left_earlier(name);
  // Not of the program's pattern, or not a temporary at all: kept, however old.
  for (const char* name : {"settings.json.tmp-a1B2c3", "settings.json.zorv-tmp-ab", "settings.json.bak"})
    left_earlier(name);
  auto added = add_allow_rules(settings, {"r"}, seams());
  ASSERT_TRUE(added) << added.error().text();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"settings.json", "settings.json.bak", "settings.json.tmp-a1B2c3",
                                            "settings.json.zorv-lock", "settings.json.zorv-tmp-ab"}));
}

TEST_F(SettingsEditor, WithoutTheLockAnotherEditsTemporaryIsLeftAlone) {
  write_file(settings, "{}");
  // The name and the age are those of a file that the test above sees swept. What differs is only
  // that the editor does not get the lock.
  const fs::path live = settings.parent_path() / "settings.json.zorv-tmp-a1B2c3";
  write_file(live, "{}");
  fs::last_write_time(live, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // The test holds the lock until the end of its scope. The editor then does its edit without it
  // but skips the sweep, since the temporary may belong to whoever holds the lock.
  auto held = platform::FileLock::try_acquire(settings.string() + ".zorv-lock");
  // The first part says that the try met no error, the second that the lock was really obtained.
  ASSERT_TRUE(held && *held);
  auto added = add_allow_rules(settings, {"r"}, seams());
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_TRUE(fs::exists(live));
}

// The sweep takes only this file's temporaries whose maker is gone: a live edit's, and every
// other file's in the folder, stay.
TEST_F(SettingsEditor, OnlyThisFilesDeadTemporariesAreSwept) {
  write_file(settings, "{}");
  const fs::path folder = settings.parent_path();
  const std::string dead = zw::test::dead_temp_name("settings.json", "tmp", "Dead01");
  const std::string live = zw::test::live_temp_name("settings.json", "tmp", "Live01");
  // The lock is made per settings file, so holding the one for settings.json says nothing about an
  // edit of settings.local.json.
  const std::string other = zw::test::dead_temp_name("settings.local.json", "tmp", "Other1");
  for (const std::string& name : {dead, live, other}) {
    write_file(folder / name, "{\"half");
    // The three files have the same age, so the live one is kept for its maker and not for being
    // recent.
    fs::last_write_time(folder / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  auto added = add_allow_rules(settings, {"r"}, seams());
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_FALSE(fs::exists(folder / dead));
  EXPECT_TRUE(fs::exists(folder / live));
  EXPECT_TRUE(fs::exists(folder / other));
}

// A settings name that leads to something other than a regular file is refused before a folder
// or a lock is made for it.
TEST_F(SettingsEditor, ATargetThatIsNoRegularFileIsRefusedBeforeAnyLock) {
  const fs::path elsewhere = home.path() / "elsewhere";
  fs::create_directories(elsewhere / "a-folder");
  ASSERT_EQ(::mkfifo((elsewhere / "a-fifo").c_str(), 0600), 0);
  fs::create_directories(settings.parent_path());
  for (const char* name : {"a-fifo", "a-folder"}) {
    SCOPED_TRACE(name);
    // This takes away the link of the pass before, not what it leads to.
    fs::remove(settings);
    fs::create_symlink(elsewhere / name, settings);
    auto added = add_allow_rules(settings, {"r"}, seams());
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().text().find("could not be read; left as it is"), std::string::npos)
        << added.error().text();
    // For a linked settings file the lock is made beside the target, so this folder is where a
    // lock made too early would show up. The link's own folder is checked after it.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(elsewhere)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a-fifo", "a-folder"}));
    EXPECT_FALSE(fs::exists(settings.string() + ".zorv-lock"));
  }
}

TEST_F(SettingsEditor, AHeldLockIsGivenUpAfterAHundredTries) {
  fs::create_directories(settings.parent_path());
  auto held = platform::FileLock::try_acquire(settings.string() + ".zorv-lock");
  ASSERT_TRUE(held && *held);
  auto added = add_allow_rules(settings, {"r"}, seams());
  ASSERT_TRUE(added) << added.error().text();
  // A hundred pauses that come to ten seconds make a tenth of a second on average.
  EXPECT_EQ(clock.sleeps().size(), 100u);
  // A new fake clock starts at the same time as the fixture's did, so the difference is the time
  // spent in sleeps.
  EXPECT_EQ(clock.now() - platform::FakeClock().now(), std::chrono::seconds(10));
  // The lock is not a condition for the edit: when the tries run out, the editor goes on without
  // it and the rule is still written.
  EXPECT_TRUE(fs::exists(settings));
}

TEST_F(SettingsEditor, ALinkedFileStaysALinkAndItsTargetIsRewritten) {
  const fs::path target = home.path() / "dotfiles" / "claude.json";
  write_file(target, "{}");
  fs::create_directories(settings.parent_path());
  // A relative link is resolved from the folder it lies in, so this one leads from .claude up to
  // the home and into dotfiles.
  fs::create_symlink("../dotfiles/claude.json", settings);
  ::chmod(target.c_str(), 0640);
  auto added = add_allow_rules(settings, {"r"}, seams());
  ASSERT_TRUE(added) << added.error().text();
  // A rename onto the link's own name would put a regular file in its place, so the editor has to
  // work on the resolved path.
  EXPECT_TRUE(fs::is_symlink(settings));
  EXPECT_EQ(read_file(target), "{\n  \"permissions\": {\n    \"allow\": [\n      \"r\"\n    ]\n  }\n}\n");
  // With the lock beside the target, edits that reach one file through different links meet at the
  // same lock.
  EXPECT_TRUE(fs::exists(target.string() + ".zorv-lock"));
  EXPECT_FALSE(fs::exists(settings.string() + ".zorv-lock"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(SettingsEditor, ALinkAtTheLockNameIsNeverOpened) {
  const fs::path elsewhere = home.path() / "precious.txt";
  const fs::path missing = home.path() / "never-made";
  write_file(settings, "{}");
  fs::create_symlink(elsewhere, settings.string() + ".zorv-lock");
  write_file(elsewhere, "keep");
  ASSERT_TRUE(add_allow_rules(settings, {"r"}, seams()));
  EXPECT_EQ(read_file(elsewhere), "keep");
  fs::remove(settings.string() + ".zorv-lock");
  // Now the link leads to nothing. An open that may create files and follows links would make the
  // target, which the check below would find.
  fs::create_symlink(missing, settings.string() + ".zorv-lock");
  ASSERT_TRUE(add_allow_rules(settings, {"s"}, seams()));
  EXPECT_FALSE(fs::exists(missing));
  // A link at the lock name is not treated like a held lock: there is no waiting, and both edits
  // go through without the lock.
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(SettingsEditor, AnUncreatableFolderIsCreatingError) {
  // A regular file stands where a folder is needed, so nothing can be made below it. The error
  // names the folder that could not be created, not the settings file.
  write_file(home.path() / "file", "x");
  auto added = add_allow_rules(home.path() / "file" / "sub" / "settings.json", {"r"}, seams());
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().outermost(), "creating " + (home.path() / "file" / "sub").string());
}

TEST_F(SettingsEditor, TheUsersNumbersSurviveAnEditByteForByte) {
  // Numbers a 64-bit integer or a double would write back differently.
  const std::string before =
      "{\n  \"big\": 123456789012345678901234567890,\n  \"price\": 1.50,\n  \"huge\": 1e400,\n"
      "  \"zero\": -0,\n  \"list\": [\n    -0.0,\n    1E3\n  ],\n  \"permissions\": {\n    \"allow\": []\n  }\n}\n";
  const std::string with_rule =
      "{\n  \"big\": 123456789012345678901234567890,\n  \"price\": 1.50,\n  \"huge\": 1e400,\n"
      "  \"zero\": -0,\n  \"list\": [\n    -0.0,\n    1E3\n  ],\n  \"permissions\": {\n    \"allow\": [\n"
      "      \"Bash(tool:*)\"\n    ]\n  }\n}\n";
  // The big number is beyond 64 bits, 1e400 is beyond the largest double, and -0 as an integer
  // would lose its sign. They survive only if the editor keeps the text of a number as it was
  // read.
  write_file(settings, before);
  auto added = add_allow_rules(settings, {"Bash(tool:*)"}, seams());
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_EQ(read_file(settings), with_rule);

  std::vector<std::string> removed;
  auto r = remove_allow_rules(settings, {"Bash(tool:*)"}, removed, seams());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(*r);
  // The starting text already has the editor's layout, and the emptied allow list stays as []
  // instead of being dropped, so adding and removing one rule leads back to the same bytes.
  EXPECT_EQ(read_file(settings), before);
}

TEST(AgentPaths, CodexHomeAndClaudeSettings) {
  TempHome home;
  struct Case {
    std::optional<std::string> codex_home;
    std::string expected;
  };
  const std::string h = home.path().string();
  // An empty or blank CODEX_HOME, or one that is not UTF-8, counts as not set. Any other value is
  // used as it stands: the spaces around /opt/codex are kept, not trimmed.
  const Case cases[] = {
      {std::nullopt, h + "/.codex"},
      {"  ", h + "/.codex"},
      {"", h + "/.codex"},
      {"\xFF/x", h + "/.codex"},
      {" /opt/codex ", " /opt/codex "},
  };
  for (const Case& c : cases) {
    test::MapEnv env;
    env.vars["HOME"] = h;
    if (c.codex_home) env.vars["CODEX_HOME"] = *c.codex_home;
    platform::KnownFolders folders(env.lookup(), [] { return std::optional<std::string>(); });
    EXPECT_EQ(codex_home_dir(env.lookup(), folders)->string(), c.expected);
    // CODEX_HOME has no effect on Claude Code's path, which depends on the home folder alone.
    EXPECT_EQ(claude_settings_path(folders)->string(), h + "/.claude/settings.json");
  }
}

TEST(AgentPaths, WithoutAHomeFolderEveryPathIsAnErrorNamingHome) {
  // The null pointer stands for HOME not set and "" for HOME set to nothing; both must give the
  // same error. The cast gives the two list elements one type, without which the loop would not
  // compile.
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    test::MapEnv env;
    if (home != nullptr) env.vars["HOME"] = home;
    platform::KnownFolders homeless(env.lookup(), [] { return std::optional<std::string>(); });
    const Result<fs::path> paths[] = {agent_home(homeless),
                                      claude_settings_path(homeless),
                                      claude_skills_dir(homeless),
                                      codex_home_dir(env.lookup(), homeless),
                                      codex_skills_dir(env.lookup(), homeless)};
    for (const Result<fs::path>& p : paths) {
      ASSERT_FALSE(p) << p->string();
      EXPECT_NE(p.error().text().find("HOME is not set"), std::string::npos) << p.error().text();
    }
    // CODEX_HOME needs no home folder; Claude Code's files still do.
    env.vars["CODEX_HOME"] = "/opt/codex";
    EXPECT_EQ(codex_skills_dir(env.lookup(), homeless)->string(), "/opt/codex/skills");
    EXPECT_FALSE(claude_settings_path(homeless));
  }
}

}  // namespace
}  // namespace zw::agents
