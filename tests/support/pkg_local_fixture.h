#pragma once
// What the local package verbs' end-to-end tests share: a home with a working folder and a store,
// the real binary run from there, and small readers of what it left behind.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::test {

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Every entry below `dir`, relative, sorted; folders end in "/"; links are listed, not entered.
inline std::vector<std::string> tree(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = it->path().lexically_relative(dir).string();
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    out.push_back(std::move(rel));
  }
  std::sort(out.begin(), out.end());
  return out;
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

struct PkgLocalE2E : ::testing::Test {
  TempHome home;
  FakeWiki wiki;

  PkgLocalE2E() { std::filesystem::create_directories(work()); }

  std::filesystem::path work() const { return home.path() / "work"; }
  std::filesystem::path store() const { return home.path() / "store"; }

  CliRun runner() const {
    CliRun run(home);
    run.wiki(wiki).env("ZORVPKG_PREFIX", store().string()).cwd(work());
    return run;
  }
  CliResult run(const std::vector<std::string>& args) const { return runner().run(args); }
};

}  // namespace zw::test
