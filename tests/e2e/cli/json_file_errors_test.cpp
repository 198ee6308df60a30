// A JSON file the user hands in that does not parse: the error says where and why, and never
// shows what was read, in either output mode (a cut-off file may end in a secret).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/fake_wiki.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

constexpr const char* kSecret = "ghp_abcdefghijklmnopqrstuvwxyz0123456789AB";

TEST(JsonFileErrors, GiveThePlaceAndTheReasonNeverTheText) {
  TempHome home;
  FakeWiki wiki;
  struct Broken {
    const char* name;
    std::string text;
    const char* says;
  };
  const Broken files[] = {
      {"cut off", std::string(R"({"clientId": "abc", "client_secret": ")") + kSecret,
       "parse error at line 1, column 81: syntax error while parsing value - invalid string: missing closing quote"},
      {"a tab in a text", std::string("{\"client_secret\": \"") + kSecret + "\tx\"}",
       "parse error at line 1, column 62: syntax error while parsing value - invalid string: control character "
       "U+0009 (HT) must be escaped"},
  };
  const std::string sha(64, 'a');
  const std::vector<std::vector<std::string>> commands = {
      {"settings", "set", "acme", "aps", "--file", "bad.json"},
      {"brand", "push", "guide"},
      {"page", "merge", "--file", "bad.json"},
      {"body", "facts", sha, "--file", "bad.json"},
  };
  for (const Broken& file : files) {
    home.write("bad.json", file.text);
    home.write("guide/brand.json", file.text);
    for (const auto& command : commands) {
      for (bool json : {false, true}) {
        SCOPED_TRACE(std::string(file.name) + ": " + command[0] + (json ? " --json" : ""));
        std::vector<std::string> args = command;
        if (json) args.insert(args.begin(), "--json");
        CliResult r = CliRun(home).wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e").run(args);
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(file.says), std::string::npos) << r;
        EXPECT_EQ((r.out + r.err).find("ghp_"), std::string::npos) << r;
        EXPECT_EQ(r.err.find("last read"), std::string::npos) << r;
        EXPECT_EQ(r.err.find("\"status\": \"error\"") != std::string::npos, json) << r;
      }
    }
  }
  EXPECT_TRUE(wiki.requests().empty());
}

}  // namespace
}  // namespace zw::test
