#pragma once
// What the handler tests share: a client pointed at a FakeWiki with its own environment, and
// printers over in-memory streams.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "args/args.h"
#include "client/api_client.h"
#include "output/output.h"
#include "support/fake_wiki.h"
#include "support/json.h"
#include "support/json_util.h"
#include "support/map_env.h"
#include "support/temp_home.h"

namespace zw::test {

// A client of `wiki` that reads nothing of the machine it runs on.
inline ApiClient client_for(const FakeWiki& wiki, const TempHome& home) {
  auto client = build_test_client(config_for(wiki.base_url()),
                                  sources_in_home(MapEnv{{{"ZORV_WIKI_TOKEN", "tok-test"}}}, home));
  if (!client) ADD_FAILURE() << client.error().text();
  return std::move(*client);
}

// Both streams in memory and a printer over them.
struct Streams {
  explicit Streams(bool json_mode) : json(json_mode), printer(out, err, json_mode) {}
  output::MemorySink out;
  output::MemorySink err;
  bool json;
  output::Printer printer;
};

// A fixture with a wiki, a home and a client of that wiki.
class HandlerTest : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;
  ApiClient client = client_for(wiki, home);

  Json only_body(std::string_view method, std::string_view path) {
    auto reqs = wiki.requests_to(method, path);
    if (reqs.size() != 1) {
      ADD_FAILURE() << reqs.size() << " requests to " << method << " " << path;
      return Json();
    }
    auto parsed = json::parse(reqs[0].body);
    return parsed ? *parsed : Json();
  }
};

// Parses `words` against a root that holds only `command` (built by `build`).
inline cli::args::Outcome parse_under(std::string_view command, cli::args::Builder build,
                                      std::vector<std::string> words) {
  cli::args::Command root("zorv-wiki");
  root.arg(cli::args::Arg::flag("json", "json", "JSON").global());
  cli::args::Command c(command);
  build(c);
  root.subcommand(std::move(c));
  root.require_subcommand();
  words.insert(words.begin(), std::string(command));
  return cli::args::parse(std::move(root), "zorv-wiki", words, "zorv-wiki test");
}

// The matches of the command level of a successful parse.
inline const cli::args::Matches& command_matches(const cli::args::Outcome& outcome) {
  static const cli::args::Matches empty;
  const auto* parsed = std::get_if<cli::args::Parsed>(&outcome);
  if (parsed == nullptr) {
    ADD_FAILURE() << "parse failed: " << std::get<cli::args::Exit>(outcome).text;
    return empty;
  }
  return *parsed->matches.subcommand();
}

}  // namespace zw::test
