/*
 * Checks which folders result from a given set of environment variables and a password-database
 * answer. folders_from turns a map and an optional home into the two lookups that KnownFolders
 * takes, so these cases don't depend on the machine's real environment. The last test instead
 * passes the real password lookup, with an environment that answers nothing. Failures travel as
 * results, so a test asserts on the result before it reads the value or the error text.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>

#include <map>

namespace zw::platform {
namespace {

KnownFolders folders_from(std::map<std::string, std::string> vars,
                          std::optional<std::string> pw = std::nullopt) {
  // Both lambdas own their copies, so the returned object stays usable after the arguments are
  // gone.
  return KnownFolders(
      [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        // A name absent from the map is unset, while one mapped to "" is set but empty; the cases
        // need both.
        if (it == vars.end()) return std::nullopt;
        return it->second;
      },
      [pw] { return pw; });
}

TEST(KnownFolders, FromTheEnvironment) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;
    std::optional<std::string> password_home;
    std::string home, roaming, local;
  } cases[] = {
      {"XDG folders absolute",
       {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}},
       {},
       "/h",
       "/c",
       "/d"},
      {"XDG unset", {{"HOME", "/h"}}, {}, "/h", "/h/.config", "/h/.local/share"},
      {"XDG empty",
       {{"HOME", "/h"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}},
       {},
       "/h",
       "/h/.config",
       "/h/.local/share"},
      {"XDG relative is ignored",
       {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", "./d"}},
       {},
       "/h",
       "/h/.config",
       "/h/.local/share"},
      {"HOME unset: password database", {}, "/pw", "/pw", "/pw/.config", "/pw/.local/share"},
      {"HOME empty: password database", {{"HOME", ""}}, "/pw", "/pw", "/pw/.config", "/pw/.local/share"},
      {"HOME wins over the password database",
       {{"HOME", "/h"}},
       "/pw",
       "/h",
       "/h/.config",
       "/h/.local/share"},
      {"bytes of a path are kept",
       {{"HOME", "/h\xFF"}},
       {},
       "/h\xFF",
       "/h\xFF/.config",
       "/h\xFF/.local/share"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = folders_from(c.vars, c.password_home);
    // The lines below dereference results, so a failed home has to end the test here.
    ASSERT_TRUE(f.home()) << f.home().error().text();
    EXPECT_EQ(f.home()->native(), c.home);
    EXPECT_EQ(f.roaming_app_data()->native(), c.roaming);
    EXPECT_EQ(f.local_app_data()->native(), c.local);
    EXPECT_EQ(f.roaming_program_folder()->native(), c.roaming + "/zorv-wiki");
    EXPECT_EQ(f.local_program_folder()->native(), c.local + "/zorv-wiki");
  }
}

TEST(KnownFolders, XdgFoldersNeedNoHome) {
  auto f = folders_from({{"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}});
  // With neither HOME nor a password entry, home fails, yet absolute XDG folders still resolve.
  EXPECT_FALSE(f.home());
  EXPECT_EQ(f.roaming_program_folder()->native(), "/c/zorv-wiki");
  EXPECT_EQ(f.local_program_folder()->native(), "/d/zorv-wiki");
}

TEST(KnownFolders, NoHomeAnywhereIsAnError) {
  auto f = folders_from({});
  ASSERT_FALSE(f.roaming_app_data());
  // The text names the variable being resolved first, then the reason the home fallback failed.
  EXPECT_EQ(f.roaming_app_data().error().text(),
            "finding the folder for XDG_CONFIG_HOME: cannot find the home folder: HOME is not set and the "
            "password database has no entry");
}

TEST(KnownFolders, TempFolder) {
  EXPECT_EQ(folders_from({{"TMPDIR", "/scratch"}}).temp(), "/scratch");
  // A relative or empty TMPDIR counts as unset, giving /tmp.
  EXPECT_EQ(folders_from({{"TMPDIR", "rel"}}).temp(), "/tmp");
  EXPECT_EQ(folders_from({{"TMPDIR", ""}}).temp(), "/tmp");
  EXPECT_EQ(folders_from({}).temp(), "/tmp");
}

TEST(KnownFolders, PasswordDatabaseKnowsThisUser) {
  // The test user has an entry (root in CI); its folder is what a missing HOME falls back to.
  auto pw = password_database_home();
  ASSERT_TRUE(pw);
  EXPECT_EQ(KnownFolders([](const char*) { return std::optional<std::string>(); }, password_database_home)
                .home()
                ->native(),
            *pw);
}

}  // namespace
}  // namespace zw::platform
