#pragma once
// Shared pieces of the client tests: a map-backed environment, a client built against it with
// its warnings captured, and one test PKI per process (the TLS trust is built once per process).
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/api_client.h"
#include "support/fake_wiki.h"
#include "support/temp_home.h"
#include "support/test_pki.h"

namespace zw::test {

struct FakeEnv {
  std::map<std::string, std::string> vars;

  env::Lookup lookup() const {
    auto copy = vars;
    return [copy](const char* name) -> std::optional<std::string> {
      auto it = copy.find(name);
      if (it == copy.end()) return std::nullopt;
      return it->second;
    };
  }
};

// A client whose environment is `env` plus HOME/XDG inside `home`, with no container key file.
struct TestClient {
  std::vector<std::string> warnings;
  Result<ApiClient> client = Error("not built");

  TestClient(const Config& config, FakeEnv env, const TempHome& home) {
    env.vars.emplace("HOME", home.path().string());
    env.vars.emplace("XDG_CONFIG_HOME", home.config_dir().string());
    auto lookup = env.lookup();
    CredentialSources sources{lookup, platform::KnownFolders(lookup, [] { return std::optional<std::string>(); }),
                              home.path() / "no-key-file"};
    client = build_api_client(config, ClientEnvironment{sources, [this](std::string_view w) {
                                                          warnings.emplace_back(w);
                                                        }});
  }
  const ApiClient& operator*() const { return *client; }
  const ApiClient* operator->() const { return &*client; }
};

inline Config config_for(std::string base) {
  Config c;
  c.registry_url = std::move(base);
  return c;
}

// The one PKI of this test process; its root is what SSL_CERT_FILE names.
inline const TestPki& shared_pki() {
  static TestPki pki;
  return pki;
}

// A server chain under the shared root, which this process trusts.
inline FakeWiki::Https trusted_tls() { return {shared_pki().chain().chain_pem, shared_pki().chain().leaf_key}; }

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(ZORV_SOURCE_DIR) / "tests" / "fixtures" / "client" / name;
}

}  // namespace zw::test
