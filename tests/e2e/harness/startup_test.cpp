// What `--version` costs at start: the heavy libraries are loaded on first use only, never for it.
#include <gtest/gtest.h>

#include <sstream>

#include "support/cli_run.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

TEST(Startup, VersionLoadsNoHeavyLibrary) {
#if defined(__SANITIZE_ADDRESS__) || defined(ZORV_SANITIZED_BUILD)
  GTEST_SKIP() << "sanitizer builds link the program dynamically";
#endif
  TempHome home;
  auto r = CliRun(home).env("LD_DEBUG", "files").run({"--version"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "zorv-wiki 1.8.52\n");
  // The loader's trace names every object it maps as "file=<name>".
  ASSERT_NE(r.err.find("file=libc.so.6"), std::string::npos) << "no loader trace:\n" << r.err;
  std::istringstream trace(r.err);
  for (std::string line; std::getline(trace, line);) {
    for (const char* lib : {"file=libcurl", "file=libssl", "file=libcrypto", "file=libarchive", "file=libicu",
                            "file=libstdc++"}) {
      EXPECT_EQ(line.find(lib), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace zw::test
