#pragma once
// The `admin` end-to-end fixture: a signed-in user against the fake wiki.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::test {

inline Json parse_json(const std::string& text) {
  auto j = json::parse(text);
  return j ? *j : Json("<not json: " + text + ">");
}

inline std::vector<std::string> hint_codes(const Json& envelope) {
  std::vector<std::string> codes;
  if (envelope.contains("hints"))
    for (const Json& h : envelope["hints"]) codes.push_back(h["code"].get<std::string>());
  return codes;
}

// "METHOD target" of every request, in arrival order.
inline std::vector<std::string> request_lines(const FakeWiki& wiki) {
  std::vector<std::string> lines;
  for (const Request& r : wiki.requests()) lines.push_back(r.method + " " + r.target);
  return lines;
}

struct AdminE2E : ::testing::Test {
  TempHome home;
  FakeWiki wiki;

  CliRun cli() const { return CliRun(home).wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e-0123456789abcdefgh"); }
  // `admin` with the words, in human mode.
  CliResult run(std::vector<std::string> words) const {
    words.insert(words.begin(), "admin");
    return cli().run(words);
  }
  // The same under --json, with the envelope from standard output (status 0) or standard error.
  Json json_run(std::vector<std::string> words, CliResult* result = nullptr) const {
    words.insert(words.begin(), {"admin"});
    words.push_back("--json");
    CliResult r = cli().run(words);
    if (result != nullptr) *result = r;
    EXPECT_EQ(r.status == 0 ? r.err : r.out, "") << r;
    return parse_json(r.status == 0 ? r.out : r.err);
  }
};

}  // namespace zw::test
