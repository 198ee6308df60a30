#pragma once
// Runs the built program as a user the password database does not know, so that with HOME unset
// or empty it has no home folder at all (as root the password database would give /root). Needs
// root and setpriv: homeless_runs_possible() says whether this test process has both.
//
//   if (!test::homeless_runs_possible()) GTEST_SKIP() << "needs root and setpriv";
//   test::open_to_everyone(home.path());            // a write the program tries would land
//   const auto before = test::tree_of(home.path());
//   auto r = test::run_homeless(CliRun(home).unset_env("HOME"), {"discover", "hook", "on"});
//   EXPECT_EQ(test::tree_of(home.path()), before);
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/test_paths.h"

namespace zw::test {

inline constexpr uid_t kUnknownUid = 54321;
inline constexpr const char* kSetpriv = "/usr/bin/setpriv";

inline bool homeless_runs_possible() {
  return ::geteuid() == 0 && ::access(kSetpriv, X_OK) == 0 && ::getpwuid(kUnknownUid) == nullptr;
}

// Every folder and file under `root` (and `root` itself) readable and writable by anyone.
inline void open_to_everyone(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  fs::permissions(root, fs::perms::all);
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_symlink()) fs::permissions(e.path(), e.is_directory() ? fs::perms::all : fs::perms(0666));
}

// Each entry under `root` by its relative path: a folder as "/", a file as its bytes.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = e.path().lexically_relative(root).string();
    if (e.is_directory()) {
      tree[rel] = "/";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      tree[rel] = bytes.str();
    }
  }
  return tree;
}

// Runs the program with `args` as the unknown user, in `run`'s environment.
inline CliResult run_homeless(CliRun run, const std::vector<std::string>& args) {
  std::vector<std::string> full{"--reuid=" + std::to_string(kUnknownUid), "--regid=" + std::to_string(kUnknownUid),
                                "--clear-groups", kZorvWikiBin};
  full.insert(full.end(), args.begin(), args.end());
  return run.program(kSetpriv).run(full);
}

}  // namespace zw::test
