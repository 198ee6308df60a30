#pragma once
// Shared pieces of the system-command tests: a client against a FakeWiki with a map-backed
// environment, and printers over memory in either output mode.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/api_client.h"
#include "output/output.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::test {

struct MapEnv {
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

// The credential sources of `env` plus HOME/XDG inside `home`, with no container key file.
inline CredentialSources sources_for(MapEnv env, const TempHome& home) {
  env.vars.emplace("HOME", home.path().string());
  env.vars.emplace("XDG_CONFIG_HOME", home.config_dir().string());
  env.vars.emplace("XDG_DATA_HOME", home.data_dir().string());
  auto lookup = env.lookup();
  return CredentialSources{lookup, platform::KnownFolders(lookup, [] { return std::optional<std::string>(); }),
                           home.path() / "no-key-file"};
}

// A client for `wiki` with the token "tok-1" (unless the environment says otherwise).
struct WikiClient {
  TempHome home;
  std::vector<std::string> warnings;
  ApiClient client;

  explicit WikiClient(const FakeWiki& wiki, MapEnv env = MapEnv{{{"ZORV_WIKI_TOKEN", "tok-1"}}}) {
    Config config;
    config.registry_url = wiki.base_url();
    auto built = build_api_client(config, ClientEnvironment{sources_for(std::move(env), home),
                                                            [this](std::string_view w) { warnings.emplace_back(w); }});
    if (!built)
      ADD_FAILURE() << built.error().text();
    else
      client = std::move(*built);
  }
};

// A printer over two memory streams.
struct Captured {
  output::MemorySink out;
  output::MemorySink err;
  output::Printer printer;
  explicit Captured(bool json_mode = false) : printer(out, err, json_mode) {}
  Json out_json() const {
    auto parsed = json::parse(out.text);
    return parsed ? *parsed : Json("<not json>");
  }
  Json err_json() const {
    auto parsed = json::parse(err.text);
    return parsed ? *parsed : Json("<not json>");
  }
};

inline std::vector<std::string> hint_codes(const Json& envelope) {
  std::vector<std::string> codes;
  if (const Json* hints = json::find(envelope, "hints"))
    for (const Json& h : *hints) codes.push_back(h.value("code", ""));
  return codes;
}

}  // namespace zw::test
