// `api` prints a reply as it came, in both output modes, whether it is written from the reply's
// text or from its parsed value: the same bytes, the server's hints, and the exit status.
#include <string>

#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

constexpr const char* kReply =
    R"({"id":"p-1","price":2.50,"ratio":1e-7,"zero":-0,"name":"caf\u00e9 \/ \"q\"",)"
    R"("hints":[{"level":"warn","code":"SLOW_BUILD","message":"builds are slow today"}],"empty":{}})";

TEST(ApiReplyE2E, PrintsTheReplyAndItsHintsInBothModes) {
  TempHome home;
  FakeWiki wiki;
  wiki.route("GET", "/api/p", Reply::json(200, kReply));
  const std::string pretty =
      "{\n  \"id\": \"p-1\",\n  \"price\": 2.5,\n  \"ratio\": 1e-07,\n  \"zero\": 0,\n"
      "  \"name\": \"caf\xC3\xA9 / \\\"q\\\"\",\n  \"hints\": [\n    {\n      \"level\": \"warn\",\n"
      "      \"code\": \"SLOW_BUILD\",\n      \"message\": \"builds are slow today\"\n    }\n  ],\n"
      "  \"empty\": {}\n}";

  auto human = CliRun(home).wiki(wiki).run({"api", "/api/p"});
  EXPECT_EQ(human.status, 0) << human;
  EXPECT_EQ(human.out, pretty + "\n");
  EXPECT_EQ(human.err, "warning [SLOW_BUILD]: builds are slow today\n");

  auto json = CliRun(home).wiki(wiki).env("ZORV_WIKI_JSON", "1").run({"api", "/api/p"});
  EXPECT_EQ(json.status, 0) << json;
  std::string nested;
  for (char c : pretty) {
    nested += c;
    if (c == '\n') nested += "  ";
  }
  EXPECT_EQ(json.out, "{\n  \"status\": \"ok\",\n  \"data\": " + nested +
                          ",\n  \"hints\": [\n    {\n      \"level\": \"warn\",\n      \"code\": \"SLOW_BUILD\",\n"
                          "      \"message\": \"builds are slow today\"\n    }\n  ]\n}\n");
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(wiki.request_count(), 2u);
}

TEST(ApiReplyE2E, ARepeatedKeyKeepsItsLastValueAtItsFirstPlace) {
  TempHome home;
  FakeWiki wiki;
  wiki.route("GET", "/api/p", Reply::json(200, R"({"a":1,"b":2,"a":3})"));
  auto r = CliRun(home).wiki(wiki).run({"api", "/api/p"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "{\n  \"a\": 3,\n  \"b\": 2\n}\n");
  EXPECT_EQ(r.err, "");
}

// What a parsed value could not hold is printed from the reply's text: a number beyond a 64-bit
// integer or a double as it came, a byte that is not UTF-8 as U+FFFD, in both modes.
TEST(ApiReplyE2E, NumbersAndBytesTheValueCannotHoldPrintFromTheText) {
  TempHome home;
  FakeWiki wiki;
  wiki.route("GET", "/x", Reply::json(200, "{\"a\":1,\"a\":2,\"n\":123456789012345678901234567890,\"s\":\"caf\xE9\",\"f\":1e400}"));
  auto human = CliRun(home).wiki(wiki).run({"api", "/x"});
  EXPECT_EQ(human.status, 0) << human;
  EXPECT_EQ(human.out,
            "{\n  \"a\": 2,\n  \"n\": 123456789012345678901234567890,\n  \"s\": \"caf\xEF\xBF\xBD\",\n  \"f\": 1e400\n}\n");
  EXPECT_EQ(human.err, "");
  auto terminal = CliRun(home).wiki(wiki).stdout_terminal().run({"api", "/x"});
  EXPECT_EQ(terminal.status, 0) << terminal;
  EXPECT_EQ(terminal.out, human.out);
  auto json = CliRun(home).wiki(wiki).env("ZORV_WIKI_JSON", "1").run({"api", "/x"});
  EXPECT_EQ(json.status, 0) << json;
  EXPECT_EQ(json.out,
            "{\n  \"status\": \"ok\",\n  \"data\": {\n    \"a\": 2,\n    \"n\": 123456789012345678901234567890,\n"
            "    \"s\": \"caf\xEF\xBF\xBD\",\n    \"f\": 1e400\n  }\n}\n");
}

}  // namespace
}  // namespace zw::test
