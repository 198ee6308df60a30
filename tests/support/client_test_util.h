#pragma once
// Shared pieces of the client tests: a client built over a map-backed environment (support/map_env.h)
// with its warnings captured, and one test PKI per process (the TLS trust is built once per process).
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/api_client.h"
#include "support/fake_wiki.h"
#include "support/map_env.h"
#include "support/temp_home.h"
#include "support/test_paths.h"
#include "support/test_pki.h"

namespace zw::test {

// A client whose environment is `env` plus HOME/XDG inside `home`, with no container key file.
struct TestClient {
  std::vector<std::string> warnings;
  Result<ApiClient> client = Error("not built");

  TestClient(const Config& config, MapEnv env, const TempHome& home)
      : client(build_test_client(config, sources_in_home(std::move(env), home), &warnings)) {}
  const ApiClient& operator*() const { return *client; }
  const ApiClient* operator->() const { return &*client; }
};

// The one PKI of this test process; its root is what SSL_CERT_FILE names.
inline const TestPki& shared_pki() {
  static TestPki pki;
  return pki;
}

// A server chain under the shared root, which this process trusts.
inline FakeWiki::Https trusted_tls() { return {shared_pki().chain().chain_pem, shared_pki().chain().leaf_key}; }

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(test::kSourceDir) / "tests" / "fixtures" / "client" / name;
}

}  // namespace zw::test
