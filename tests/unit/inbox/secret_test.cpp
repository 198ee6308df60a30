/*
 * Covers the `secret` commands: reading the words, taking a value from standard input, sending it
 * and reporting the result without showing the value. Standard input is passed in as a function,
 * so tests can supply bytes, make the read fail or prove that no read happens. Most handler tests
 * call `run_secret` with a hand-built command, and the last one goes through `run_secret_command`
 * with a full context. The central rule is that a secret's value appears in the request body and
 * not in the output.
 */
#include "commands/secret/secret_run.h"

#include <gtest/gtest.h>

#include "handler_fixture.h"
#include "support/in_process.h"
#include "support/test_context.h"

namespace zw::secret {
namespace {

using test::Reply;

// Like the other grammar helpers, it reports a parser exit as an error, so refused words can be
// tested as a failed result.
Result<SecretCommand> parse(std::vector<std::string> words) {
  auto outcome = test::parse_under("secret", build_secret_command, std::move(words));
  if (auto* exit = std::get_if<cli::args::Exit>(&outcome)) return Error(exit->text);
  return read_secret_args(test::command_matches(outcome));
}

// The bytes are captured by copy, so the reader stays valid after this call returns and yields the
// same input on each call.
StdinReader stdin_of(std::string bytes) {
  return [bytes] { return Result<std::string>(bytes); };
}
// Passed wherever the value comes from an argument or none is needed. A stray read would come back
// as an error instead of passing unnoticed.
const StdinReader kNoStdin = [] { return Result<std::string>(Error("standard input must not be read")); };

// A missing value and an empty one are different commands: without the word the field is
// `nullopt`, which means read standard input, while "" is a real, empty value.
TEST(SecretGrammar, ReadsEachSubcommand) {
  EXPECT_EQ(*parse({"set", "o/s", "API_KEY"}), SecretCommand(Set{"o/s", "API_KEY", std::nullopt}));
  EXPECT_EQ(*parse({"set", "o/s", "API_KEY", ""}), SecretCommand(Set{"o/s", "API_KEY", ""}));
  EXPECT_EQ(*parse({"list", "pg_1"}), SecretCommand(List{"pg_1"}));
  EXPECT_EQ(*parse({"rm", "o/s", "K"}), SecretCommand(Rm{"o/s", "K"}));
  for (auto words : std::vector<std::vector<std::string>>{
           {"set", "o/s"}, {"set", "o/s", "a", "b", "c"}, {"list"}, {"rm", "o/s"}, {"rm", "o/s", "a", "b"}, {"get"}})
    EXPECT_FALSE(parse(words)) << words.size();
}

// Carriage returns and line feeds are removed from the end in any mix and number, so "x\n\r\r\n\n"
// gives "x". Blanks and tabs at the end, and line breaks in the middle, belong to the secret and
// stay. Input made of line breaks alone gives an empty value, not an error.
TEST(SecretValueFromStdin, RemovesOnlyTrailingLineBreaks) {
  struct Case {
    const char* in;
    const char* value;
  } cases[] = {{"abc\r\n\r\n", "abc"}, {"abc \n", "abc "}, {"\n\r\n", ""}, {"", ""},
               {" a\nb\t\n", " a\nb\t"}, {"x\n\r\r\n\n", "x"}};
  for (const Case& c : cases) EXPECT_EQ(*value_from_stdin(stdin_of(c.in)), c.value) << c.in;

  // These two bytes are not valid UTF-8. Such input is refused with the same outer message as a
  // failed read, and a read failure keeps its cause after that message.
  auto bad = value_from_stdin(stdin_of("\xff\xfe"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().outermost(), "reading secret value from stdin");
  auto failed = value_from_stdin([] { return Result<std::string>(Error("reading standard input: boom")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "reading secret value from stdin: reading standard input: boom");
}

class SecretTest : public test::HandlerTest {};

// The body must hold the value without its trailing line breaks, with the name before it. The
// blank in the page name is encoded in the request target, while the route is registered with the
// plain path.
TEST_F(SecretTest, SetFromStdinSendsNameThenValueAndNeverPrintsIt) {
  wiki.route("POST", "/api/pages/ana/my board/secrets", Reply::json(200, R"({"updated":true,"count":3})"));
  // Both modes run because the hint travels differently: to stderr in text mode and inside the
  // envelope in JSON mode. The search for the value therefore covers both streams joined together.
  for (bool json : {false, true}) {
    wiki.clear_requests();
    test::Streams io(json);
    ASSERT_EQ(*run_secret(Set{"ana/my board", "API_KEY", std::nullopt}, client, io.printer,
                          stdin_of("hunter2-s3cr3t\r\n\r\n")),
              0);
    auto reqs = wiki.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/api/pages/ana/my%20board/secrets");
    EXPECT_EQ(reqs[0].body, R"({"name":"API_KEY","value":"hunter2-s3cr3t"})");
    EXPECT_EQ((io.out.text + io.err.text).find("hunter2"), std::string::npos);
    if (!json) {
      EXPECT_EQ(io.out.text, "{\n  \"ok\": true,\n  \"name\": \"API_KEY\",\n  \"updated\": true,\n  \"count\": 3\n}\n");
      EXPECT_EQ(io.err.text, "hint [SECRET_SET]: secret 'API_KEY' updated (value not echoed)\n");
    } else {
      EXPECT_EQ(io.out.text, R"J({
  "status": "ok",
  "data": {
    "ok": true,
    "name": "API_KEY",
    "updated": true,
    "count": 3
  },
  "hints": [
    {
      "level": "info",
      "code": "SECRET_SET",
      "message": "secret 'API_KEY' updated (value not echoed)"
    }
  ]
}
)J");
    }
  }
}

// Only a boolean `updated` is believed; the string "true" is reported as false and the hint says
// "set" instead of "updated". A missing `count` becomes null, while one of an unexpected shape,
// here an object, is passed on as it came.
TEST_F(SecretTest, SetReplyWithoutABooleanUpdatedSaysSet) {
  wiki.route("POST", "/api/pages/o/s/secrets",
             {Reply::json(201, R"({"updated":"true"})"), Reply::json(201, R"({"count":{"n":1}})")});
  test::Streams a(false), b(false);
  ASSERT_EQ(*run_secret(Set{"o/s", "K", "line\n"}, client, a.printer, kNoStdin), 0);
  EXPECT_EQ(a.out.text, "{\n  \"ok\": true,\n  \"name\": \"K\",\n  \"updated\": false,\n  \"count\": null\n}\n");
  EXPECT_EQ(a.err.text, "hint [SECRET_SET]: secret 'K' set (value not echoed)\n");
  ASSERT_EQ(*run_secret(Set{"o/s", "K", ""}, client, b.printer, kNoStdin), 0);
  EXPECT_NE(b.out.text.find("\"count\": {\n    \"n\": 1\n  }"), std::string::npos) << b.out.text;
  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"name":"K","value":"line\n"})");  // an argument is sent as typed
  EXPECT_EQ(reqs[1].body, R"({"name":"K","value":""})");
}

// 0xC3 opens a two-byte UTF-8 sequence that never ends here. The value is checked before the
// request is built, so no partial secret reaches the server.
TEST_F(SecretTest, UnreadableStdinSendsNothing) {
  test::Streams io(false);
  auto r = run_secret(Set{"o/s", "K", std::nullopt}, client, io.printer, stdin_of("\xc3"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outermost(), "reading secret value from stdin");
  EXPECT_EQ(wiki.request_count(), 0u);
}

// The secret's name must stay one path segment, so its slash is encoded as %2F and its blank as
// %20. The page ref keeps its slash, as that one separates owner and page. The delete request has
// no body.
TEST_F(SecretTest, ListAndRmPrintTheReply) {
  wiki.route("GET", "/api/pages/o/s/secrets", Reply::json(200, R"({"secrets":[{"name":"A"}]})"));
  wiki.route("DELETE", "/api/pages/o/s/secrets/a b/c", Reply::json(200, R"({"removed":true})"));
  test::Streams list(false), rm(false);
  ASSERT_EQ(*run_secret(List{"o/s"}, client, list.printer, kNoStdin), 0);
  EXPECT_EQ(list.out.text, "{\n  \"secrets\": [\n    {\n      \"name\": \"A\"\n    }\n  ]\n}\n");
  ASSERT_EQ(*run_secret(Rm{"o/s", "a b/c"}, client, rm.printer, kNoStdin), 0);
  EXPECT_EQ(rm.out.text, "{\n  \"removed\": true\n}\n");
  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].target, "/api/pages/o/s/secrets/a%20b%2Fc");
  EXPECT_EQ(reqs[1].body, "");
}

// Percent-encoding leaves dots alone, and URL handling may resolve ".." to the parent path, which
// would aim the delete at another resource. It comes back as an error, not as a printed failure.
TEST_F(SecretTest, RmOfADotDotNameIsRefusedBeforeSending) {
  test::Streams io(false);
  auto r = run_secret(Rm{"o/s", ".."}, client, io.printer, kNoStdin);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "refused: '..' cannot stand as a path segment. Nothing was sent.")
      << r.error().text();
  EXPECT_EQ(wiki.request_count(), 0u);
}

// A 404 is an ordinary HTTP error for this command, with status 1 and the server's code kept in
// the printed response.
TEST_F(SecretTest, A404IsAnHttpError) {
  wiki.route("DELETE", "/api/pages/o/s/secrets/K", Reply::json(404, R"({"code":"SECRET_NOT_FOUND"})"));
  test::Streams io(true);
  EXPECT_EQ(*run_secret(Rm{"o/s", "K"}, client, io.printer, kNoStdin), 1);
  auto printed = json::parse(io.err.text);
  ASSERT_TRUE(printed) << io.err.text;
  EXPECT_EQ((*printed)["data"]["http_status"], 404);
  EXPECT_EQ((*printed)["data"]["response"]["code"], "SECRET_NOT_FOUND");
}

// The entry reads the value from the context's standard input, through the process printer.
TEST_F(SecretTest, EntrySetsTheValueFromStandardInput) {
  wiki.route("POST", "/api/pages/ana/board/secrets", Reply::json(200, R"({"updated":false,"count":1})"));
  struct Case {
    const char* in;
    const char* body;
  } cases[] = {{"abc\r\n\r\n", R"({"name":"API_KEY","value":"abc"})"},
               {"abc \n", R"({"name":"API_KEY","value":"abc "})"}};
  for (const Case& c : cases) {
    wiki.clear_requests();
    // Made anew for each case, so the count of reads starts at zero and the input is full again.
    test::TestContext in(client, home, c.in);
    const Secret line{Set{"ana/board", "API_KEY", std::nullopt}};
    const test::InProcessResult r = test::run_in_process(false, [&] { return run_secret_command(line, in.context); });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"ok\": true,\n  \"name\": \"API_KEY\",\n  \"updated\": false,\n  \"count\": 1\n}\n");
    EXPECT_EQ(r.err, "hint [SECRET_SET]: secret 'API_KEY' set (value not echoed)\n");
    // The input is read once and used up. `updated` is false in the reply, so the hint above says
    // "set".
    EXPECT_EQ(in.reads, 1u);
    EXPECT_EQ(in.input, "");
    auto reqs = wiki.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, c.body);
  }
}

}  // namespace
}  // namespace zw::secret
