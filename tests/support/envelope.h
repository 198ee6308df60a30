#pragma once
// Small readers many tests share: a reply's JSON envelope, its hint codes, the requests the fake
// wiki saw, a file's bytes, and the signed-in fixture most end-to-end folders start from.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::test {

// The text as JSON; text that is not JSON comes back as a string marker, so an assertion on the
// envelope fails with the text in its message instead of the test crashing.
inline Json parse_json(const std::string& text) {
  auto j = json::parse(text);
  return j ? *j : Json("<not json: " + text + ">");
}

// The `code` of every hint in an envelope, in order (none when it has no hints). A hint without a
// code reads "<no code>", which no expected list holds.
inline std::vector<std::string> hint_codes(const Json& envelope) {
  std::vector<std::string> codes;
  if (const Json* hints = json::find(envelope, "hints"))
    for (const Json& h : *hints) codes.push_back(h.value("code", "<no code>"));
  return codes;
}

// "METHOD target" of every request, in arrival order.
inline std::vector<std::string> request_lines(const FakeWiki& wiki) {
  std::vector<std::string> lines;
  for (const Request& r : wiki.requests()) lines.push_back(r.method + " " + r.target);
  return lines;
}

// A file's bytes, or "<missing>" when it cannot be read.
inline std::string read_or_missing(const std::filesystem::path& file) {
  return read_file(file).value_or("<missing>");
}

// A signed-in user (a token in the environment) against the fake wiki, in a temporary home.
struct SignedInE2E : ::testing::Test {
  TempHome home;
  FakeWiki wiki;

  CliRun cli() const { return CliRun(home).wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e-0123456789abcdefgh"); }
};

}  // namespace zw::test
