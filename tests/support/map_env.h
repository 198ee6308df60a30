#pragma once
// An environment held in a map, read through env::Lookup instead of the real one, and a client of
// a FakeWiki built over one inside a TempHome, so a test reads nothing of the machine it runs on.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/api_client.h"
#include "client/credentials.h"
#include "platform/folders.h"
#include "support/temp_home.h"

namespace zw::test {

struct MapEnv {
  std::map<std::string, std::string> vars;

  // The lookup reads a copy: later changes to `vars` do not reach it.
  env::Lookup lookup() const {
    auto copy = vars;
    return [copy](const char* name) -> std::optional<std::string> {
      auto it = copy.find(name);
      if (it == copy.end()) return std::nullopt;
      return it->second;
    };
  }
};

// The credential sources of `env` plus HOME and XDG_CONFIG_HOME inside `home` (a name `env`
// already holds keeps its value), with no container key file.
inline CredentialSources sources_in_home(MapEnv env, const TempHome& home) {
  env.vars.emplace("HOME", home.path().string());
  env.vars.emplace("XDG_CONFIG_HOME", home.config_dir().string());
  auto lookup = env.lookup();
  return CredentialSources{lookup, platform::KnownFolders(lookup, [] { return std::optional<std::string>(); }),
                           home.path() / "no-key-file"};
}

// A configuration that points at `base` and holds nothing else.
inline Config config_for(std::string base) {
  Config c;
  c.registry_url = std::move(base);
  return c;
}

// A client of `config` over `sources`; its warnings go to `warnings`, or nowhere when that is null.
inline Result<ApiClient> build_test_client(const Config& config, CredentialSources sources,
                                           std::vector<std::string>* warnings = nullptr) {
  return build_api_client(config, ClientEnvironment{std::move(sources), [warnings](std::string_view w) {
                                                      if (warnings != nullptr) warnings->emplace_back(w);
                                                    }});
}

}  // namespace zw::test
