// Before any test: no proxy or insecure switch of the machine running the tests takes part in
// the requests sent to the fake wiki.
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

class ConfigTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                          "no_proxy", "NO_PROXY", "ZORV_WIKI_INSECURE"})
      ::unsetenv(v);
  }
};

[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new ConfigTestEnvironment);

}  // namespace
