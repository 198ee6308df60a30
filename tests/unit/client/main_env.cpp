// Before any test: the test root is the platform's trust (read once per process), and no proxy
// or certificate folder of the machine running the tests takes part.
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/client_test_util.h"

namespace {

class ClientTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("SSL_CERT_FILE", zw::test::shared_pki().ca_cert().c_str(), 1);
    for (const char* v : {"SSL_CERT_DIR", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                          "all_proxy", "ZORV_WIKI_INSECURE"})
      ::unsetenv(v);
  }
};

[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new ClientTestEnvironment);

}  // namespace
