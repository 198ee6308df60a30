// Before any test: no proxy of the machine running the tests takes part in requests to the fake wiki.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class SystemTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* v :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "ZORV_WIKI_INSECURE"})
      ::unsetenv(v);
  }
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new SystemTestEnvironment);

}  // namespace
