#pragma once
// A test binary that includes this header clears, before any test, the proxy and insecure switches
// of the machine running the tests, so they take no part in the requests sent to the fake wiki.
// The registration is an inline variable: it happens once per binary, however many files include it.
#include <cstdlib>

#include <gtest/gtest.h>

namespace zw::test {

class ProxyFreeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                          "no_proxy", "NO_PROXY", "ZORV_WIKI_INSECURE"})
      ::unsetenv(v);
  }
};

[[maybe_unused]] inline ::testing::Environment* const g_proxy_free_environment =
    ::testing::AddGlobalTestEnvironment(new ProxyFreeEnvironment);

}  // namespace zw::test
