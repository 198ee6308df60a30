#pragma once
// Shared pieces of the system-command tests: a client against a FakeWiki with a map-backed
// environment (support/map_env.h), and printers over memory in either output mode. Hint codes come
// from support/envelope.h.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "client/api_client.h"
#include "output/output.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/map_env.h"
#include "support/temp_home.h"

namespace zw::test {

// The credential sources of `env` plus HOME/XDG (data folder too) inside `home`, with no container key file.
inline CredentialSources sources_for(MapEnv env, const TempHome& home) {
  env.vars.emplace("XDG_DATA_HOME", home.data_dir().string());
  return sources_in_home(std::move(env), home);
}

// A client for `wiki` with the token "tok-1" (unless the environment says otherwise).
struct WikiClient {
  TempHome home;
  std::vector<std::string> warnings;
  ApiClient client;

  explicit WikiClient(const FakeWiki& wiki, MapEnv env = MapEnv{{{"ZORV_WIKI_TOKEN", "tok-1"}}}) {
    auto built = build_test_client(config_for(wiki.base_url()), sources_for(std::move(env), home), &warnings);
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
  Json out_json() const { return parse_json(out.text); }
  Json err_json() const { return parse_json(err.text); }
};

}  // namespace zw::test
