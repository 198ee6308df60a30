#pragma once
// The `library` end-to-end fixture: a signed-in user against the fake wiki.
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

struct LibraryE2E : ::testing::Test {
  TempHome home;
  FakeWiki wiki;

  CliRun cli() const { return CliRun(home).wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e-0123456789abcdefgh"); }
  CliResult run(const std::vector<std::string>& args) const { return cli().run(args); }
  // The line under --json, with its envelope from standard output (status 0) or standard error.
  Json envelope(const CliResult& r) const { return parse_json(r.status == 0 ? r.out : r.err); }

  // The list reply with libraries named as given, each {"ref": ref, "name": name}.
  void serve_list(const std::string& libraries_json) {
    wiki.route("GET", "/api/libraries", Reply::json(200, R"({"data":{"libraries":)" + libraries_json + "}}"));
  }
};

}  // namespace zw::test
