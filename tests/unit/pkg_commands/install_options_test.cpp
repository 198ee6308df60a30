// The install run's options from flags and environment switches, and the pinned names.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "commands/pkg/install_args.h"
#include "commands/pkg/installed_queries.h"
#include "support/json_util.h"

namespace zw::pkg {
namespace {

// Checks how install_options combines flags with environment switches, then covers pinned_names
// and the queries over an installed index. Env answers lookups from its map and records each name
// asked for, so a test can also prove that a variable was never consulted. The lookup holds a
// pointer to its Env, which must therefore outlive it.
struct Env {
  std::map<std::string, std::string> vars;
  // Mutable because lookup() is const, yet the lambda it returns appends here.
  mutable std::vector<std::string> read;
  env::Lookup lookup() const {
    return [this](const char* name) -> std::optional<std::string> {
      read.emplace_back(name);
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
};

TEST(InstallOptions, ASwitchIsOnOnlyForExactlyOne) {
  struct Case {
    std::string value;
    bool on;
  };
  const Case cases[] = {{"1", true}, {"true", false}, {"yes", false}, {"01", false}, {"", false}, {" 1", false},
                        {"1\n", false}};
  for (const Case& c : cases) {
    Env e;
    e.vars["ZORVPKG_ALLOW_UNSIGNED"] = c.value;
    e.vars["ZORVPKG_IGNORE_SCRIPTS"] = c.value;
    // ZORVPKG_ALLOW_SUDO stays unset here, so this name alone must be enough to turn allow_sudo
    // on.
    e.vars["ZORV_WIKI_ALLOW_SUDO"] = c.value;
    InstallOptions o = install_options(InstallArgs{}, e.lookup());
    EXPECT_EQ(o.allow_unsigned, c.on) << "[" << c.value << "]";
    EXPECT_EQ(o.ignore_scripts, c.on) << "[" << c.value << "]";
    EXPECT_EQ(o.allow_sudo, c.on) << "[" << c.value << "]";
  }
  Env not_utf8;
  // The byte 0xff is not valid UTF-8; such a value leaves the switch off.
  not_utf8.vars["ZORVPKG_ALLOW_SUDO"] = "\xff";
  EXPECT_FALSE(install_options(InstallArgs{}, not_utf8.lookup()).allow_sudo);
}

TEST(InstallOptions, FlagsWinAndTheirVariablesAreNotRead) {
  InstallArgs args;
  args.org = "zorv";
  args.dev = true;
  args.allow_sudo = true;
  args.platform = "plan9";
  Env e;
  InstallOptions o = install_options(args, e.lookup());
  EXPECT_EQ(o, (InstallOptions{"zorv", true, false, true, false, "plan9"}));
  // The flag settles allow_sudo, so neither of its variables is looked up. allow_unsigned has no
  // flag here, so its variable is read once.
  EXPECT_EQ(std::count(e.read.begin(), e.read.end(), "ZORVPKG_ALLOW_SUDO"), 0);
  EXPECT_EQ(std::count(e.read.begin(), e.read.end(), "ZORV_WIKI_ALLOW_SUDO"), 0);
  EXPECT_EQ(std::count(e.read.begin(), e.read.end(), "ZORVPKG_ALLOW_UNSIGNED"), 1);
}

TEST(InstallOptions, PinnedNamesAreSortedDistinctExactVersions) {
  // A range, a tag, a bare major version or no version at all does not pin. The @ that opens a
  // scope is not taken for the version separator, and it sorts before the letters.
  EXPECT_EQ(pinned_names({"b/x@1.2.3", "a/y@^1", "a/z", "a/w@latest", "b/x@1.2.3", "@scope/p@2.0.0-rc.1", "c/v@2",
                          "a/a@0.0.1"}),
            (std::vector<std::string>{"@scope/p", "a/a", "b/x"}));
  EXPECT_TRUE(pinned_names({}).empty());
}

TEST(InstalledQueries, ListAndWhyOverOddIndexes) {
  EXPECT_EQ(pkg_list_result(Json::array()).dump(), R"({"count":0,"packages":[]})");
  // An entry that is not an object is still listed under its key, with nulls and zero
  // dependencies.
  EXPECT_EQ(pkg_list_result(*json::parse(R"({"a": 3})")).dump(),
            R"({"count":1,"packages":[{"name":"a","version":null,"type":null,"owner":null,"dependencies":0}]})");
  auto why = pkg_why_result(Json::array(), "a/b");
  ASSERT_FALSE(why);
  EXPECT_EQ(why.error().text(), "a/b is not installed");
}

}  // namespace
}  // namespace zw::pkg
