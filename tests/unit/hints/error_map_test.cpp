/*
 * Checks how a failed request is turned into an ordered list of hints. In map_error_to_hints a
 * firewall block page or a known code gives a single hint; an unknown code gives a generic hint,
 * joined by the server's own hints and, for some statuses, a status fallback, the server's hint
 * text or a bug report; a body without a code is mostly judged by status. Other tests call the
 * firewall, endpoint, transport and data-code helpers directly. Many tests compare the list of
 * codes first and then single fields, because both the order and the absence of extra hints
 * matter.
 */
#include <gtest/gtest.h>

#include "hints/hints.h"
#include "test_util.h"

namespace zw::hints {
namespace {

using test::codes;
using test::Codes;

Json J(std::string_view text) { return Json::parse(text); }

// The mixed case of the two key phrases shows that matching ignores case. Three words follow "Ray
// ID:": "12ab" is too short, "8f2b3c4d5e6g" holds a g and so is not hexadecimal, and the third is
// the one taken.
const char* kBlockPage =
    "<html><title>Attention</title>Sorry, you have been BLOCKED. This website is using CloudFlare to protect "
    "itself. Ray ID: 12ab 8f2b3c4d5e6g 8f2b3c4d5e6f7a8b &bull; </html>";

// The body also carries a server hint with code X. It must not show up, since a blocked request
// never reached the wiki.
TEST(FirewallBlock, OnlyTheFirewallHintWithItsRay) {
  Json body = {{"raw", kBlockPage}, {"hints", J(R"([{"code":"X","message":"y"}])")}};
  Hints hints = map_error_to_hints(403, body);
  ASSERT_EQ(codes(hints), Codes{"BLOCKED_BY_FIREWALL"});
  EXPECT_EQ(hints[0].level, HintLevel::error);
  EXPECT_EQ(hints[0].message,
            "Cloudflare's firewall in front of the wiki blocked this request (Cloudflare Ray ID 8f2b3c4d5e6f7a8b) "
            "before it reached the wiki. This is not a permission problem: the page, your token and your access were "
            "never checked. Its rules match attack-like text in a request body, such as a <script> tag");
  EXPECT_TRUE(hints[0].action.has_value());
  EXPECT_FALSE(hints[0].cmd.has_value());
  // The same page under 401 is no firewall block.
  EXPECT_EQ(codes(map_error_to_hints(401, body)), Codes{"NOT_AUTHENTICATED"});
}

// Three things must hold: the status is 403 or 406, the text is under `raw`, and it either starts
// with "error code:" after optional white space or names the firewall along with a block phrase.
// Each false row breaks one of these; "x error code: 1020" fails because the words don't come
// first.
TEST(FirewallBlock, Detection) {
  struct Case {
    std::uint16_t status;
    Json body;
    bool blocked;
  } cases[] = {
      {406, {{"raw", "  Error Code: 1020"}}, true},
      {403, {{"raw", "\n error code: 1010 more"}}, true},
      {403, {{"raw", "x error code: 1020"}}, false},
      {403, {{"raw", "cloudflare: Attention Required!"}}, true},
      {403, {{"raw", "you have been blocked"}}, false},
      {404, {{"raw", "error code: 1020"}}, false},
      {403, {{"error", "cloudflare you have been blocked"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_firewall_block(c.status, c.body), c.blocked) << c.body.dump();
}

// The ray is looked for in the page, then in `cf_ray`, and is left out if neither has one.
TEST(FirewallBlock, RayFallsBackToHeaderThenToNothing) {
  // at(0) throws on an empty list, so a missing hint fails the test instead of reading past the
  // end.
  auto message = [](Json body) { return map_error_to_hints(403, body).at(0).message; };
  // Neither word after "Ray ID:" is hexadecimal, so the page itself yields no ray and the next
  // source is used.
  const std::string page = "cloudflare you have been blocked Ray ID: short 123456789z";
  // The part from the dash on is cut from the header value.
  EXPECT_NE(message({{"raw", page}, {"cf_ray", "8f2b3c4d5e6f7a8b-SJC"}}).find("(Cloudflare Ray ID 8f2b3c4d5e6f7a8b) "),
            std::string::npos);
  // The header value is taken even at three characters, although the page search passes over the
  // four of "12ab".
  EXPECT_NE(message({{"raw", page}, {"cf_ray", "abc"}}).find("(Cloudflare Ray ID abc) "), std::string::npos);
  // With no ray the whole bracket disappears, leaving no empty parentheses in the sentence.
  EXPECT_NE(message({{"raw", page}}).find("blocked this request before it reached"), std::string::npos);
  // Words are split at Unicode white space (here a no-break space).
  EXPECT_NE(message({{"raw", "cloudflare you have been blocked Ray ID:\xC2\xA0" "deadbeef\xC2\xA0x"}})
                .find("(Cloudflare Ray ID deadbeef)"),
            std::string::npos);
}

// With status 409 and no `code` key, the error text "namespace conflict" is enough to select the
// hint of that code.
TEST(ErrorMap, NamespaceConflictWithoutCode) {
  Json body = {{"error", "namespace conflict"}};
  Hints hints = map_error_to_hints(409, body);
  ASSERT_EQ(codes(hints), Codes{"NAMESPACE_CONFLICT"});
  EXPECT_EQ(hints[0].message, "namespace conflict");
  // A code key holding null is a code key: the status fallback answers.
  body["code"] = nullptr;
  EXPECT_EQ(codes(map_error_to_hints(409, body)), Codes{"CONFLICT"});
}

// A known code ends the mapping: 500 adds no bug report, 401 adds no sign-in hint, and the
// server's `hint` and `hints` are both left out.
TEST(ErrorMap, KnownCodeAloneWhateverTheStatus) {
  Json body = {{"code", "BOM_NONE"}, {"hint", "server words"}, {"hints", J(R"([{"code":"Y"}])")}};
  EXPECT_EQ(codes(map_error_to_hints(500, body)), Codes{"BOM_NONE"});
  EXPECT_EQ(codes(map_error_to_hints(401, body)), Codes{"BOM_NONE"});
}

TEST(ErrorMap, UnknownCodes) {
  // 5xx: generic hint, then the bug report; no status fallback.
  Hints h = map_error_to_hints(503, {{"code", "ODD"}, {"error", "it broke"}});
  ASSERT_EQ(codes(h), (Codes{"ODD", "REPORT_WIKI_BUG"}));
  EXPECT_EQ(h[0].message, "it broke");
  EXPECT_EQ(h[0].level, HintLevel::error);
  EXPECT_FALSE(h[0].action.has_value());

  // The server lists the code itself: its own hint stands in for the generic one.
  h = map_error_to_hints(503, J(R"({"code":"ODD","hints":[{"code":"ODD","message":"server says"},{"code":"Z"}]})"));
  // The status is 503 again, but no bug report follows the server's own hints.
  ASSERT_EQ(codes(h), (Codes{"ODD", "Z"}));
  EXPECT_EQ(h[0].message, "server says");

  // 429: generic, new server hints, the fallback, then the server's hint text.
  h = map_error_to_hints(
      429, J(R"({"code":"ODD","hint":"go slow ","hints":[{"code":"S","message":"m"},{"code":"ODD2","message":"n"}]})"));
  EXPECT_EQ(codes(h), (Codes{"ODD", "S", "ODD2", "RATE_LIMITED", "SERVER_HINT"}));
  // The body has no `error`, so the generic hint takes its built-in message.
  EXPECT_EQ(h[0].message, "the registry rejected the request");
  // The action is trimmed but SERVER_HINT keeps the trailing space. The two texts therefore
  // differ, which is why SERVER_HINT is listed at all.
  EXPECT_EQ(h[0].action, "go slow");
  EXPECT_EQ(h.back().message, "go slow ");

  // Other statuses end after the code's hints.
  EXPECT_EQ(codes(map_error_to_hints(404, {{"code", "ODD"}, {"hint", "h"}})), Codes{"ODD"});
}

// FORBIDDEN normally takes the body's error text as its message. When an earlier hint already says
// the same words, it switches to its built-in sentence so that the user doesn't read one line
// twice.
TEST(ErrorMap, TheStatusHintAfterACodeNeverRepeatsTheErrorText) {
  const struct {
    const char* body;
    Codes codes;
    std::vector<std::string> messages;
  } cases[] = {
      {R"({"code":"ODD","error":"no such folder"})", {"ODD", "FORBIDDEN"},
       {"no such folder", "you do not have permission for this resource"}},
      {R"({"code":"ODD","error":"no such folder","hints":[{"code":"ODD","message":"no such folder"}]})",
       {"ODD", "FORBIDDEN"}, {"no such folder", "you do not have permission for this resource"}},
      // A code whose words differ from the error text leaves the status hint its text.
      {R"({"code":"ODD","error":"e","hints":[{"code":"ODD","message":"server words"}]})", {"ODD", "FORBIDDEN"},
       {"server words", "e"}},
      {R"({"error":"no such folder"})", {"FORBIDDEN"}, {"no such folder"}},
  };
  for (const auto& c : cases) {
    Hints h = map_error_to_hints(403, J(c.body));
    EXPECT_EQ(codes(h), c.codes) << c.body;
    // Comparing whole lists means that a wrong number of hints shows as a failed expectation, with
    // no indexing past the end.
    std::vector<std::string> messages;
    for (const Hint& x : h) messages.push_back(x.message);
    EXPECT_EQ(messages, c.messages) << c.body;
  }
}

// The untrimmed server text is compared with the trimmed action. "  try this  " differs from "try
// this" and is repeated as SERVER_HINT; without the outer spaces they are equal and it is dropped.
TEST(ErrorMap, ServerHintTextRepeatedOnlyWhenItDiffersFromAnAction) {
  Hints h = map_error_to_hints(403, {{"code", "ODD"}, {"hint", "  try this  "}});
  ASSERT_EQ(codes(h), (Codes{"ODD", "FORBIDDEN", "SERVER_HINT"}));
  EXPECT_EQ(h[0].action, "try this");
  EXPECT_EQ(h[2].message, "  try this  ");
  EXPECT_EQ(codes(map_error_to_hints(403, {{"code", "ODD"}, {"hint", "try this"}})), (Codes{"ODD", "FORBIDDEN"}));
}

// The order is `accepts`, then `field` with a string `expected`, then `field` alone, then the
// trimmed server hint. The first row shows that an `allowed` list without strings is ignored and
// that `accepts` beats `field`; in the fourth a numeric `field` is ignored, leaving the hint.
TEST(ErrorMap, GenericActionPrecedence) {
  struct Case {
    const char* data;
    std::optional<std::string> action;
  } cases[] = {
      {R"({"allowed":[1],"accepts":["c","d"],"field":"f"})", "send at least one of: c, d"},
      {R"({"field":"size","expected":"a number"})", "size expects a number"},
      {R"({"field":"size","expected":3})", "check the value of size"},
      {R"({"field":4})", "fallback"},
      {R"({})", "fallback"},
  };
  for (const auto& c : cases) {
    Hints h = map_error_to_hints(422, {{"code", "ODD_THING"}, {"data", J(c.data)}, {"hint", " fallback "}});
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h[0].action, c.action) << c.data;
  }
  // A hint of white space only leaves the action unset rather than empty.
  EXPECT_FALSE(map_error_to_hints(422, {{"code", "ODD_THING"}, {"hint", " \t "}})[0].action.has_value());
  // An unknown code whose `allowed` lists values is answered by the data-code table's fallback, alone.
  Hints h = map_error_to_hints(422, {{"code", "ODD_THING"}, {"data", J(R"({"allowed":["a","b"]})")}, {"hint", "x"}});
  ASSERT_EQ(codes(h), Codes{"ODD_THING"});
  EXPECT_EQ(h[0].message, "not a valid odd thing");
  EXPECT_EQ(h[0].action, "use one of: a, b");
}

// For a new page the hint itself stays and only its command is removed.
TEST(ErrorMap, NewPageDropsLumaForgeCommand) {
  Json body = J(R"({"code":"ODD","data":{"new_page":true},
                    "hints":[{"code":"LUMA_FORGE_REQUIRED","message":"m","cmd":"luma-forge pose x"}]})");
  Hints h = map_error_to_hints(422, body);
  ASSERT_EQ(codes(h), (Codes{"ODD", "LUMA_FORGE_REQUIRED"}));
  EXPECT_FALSE(h[1].cmd.has_value());
  // Only the boolean true counts as a new page; the string "true" leaves the command in place.
  body["data"]["new_page"] = "true";
  EXPECT_EQ(map_error_to_hints(422, body)[1].cmd, "luma-forge pose x");
}

// None of these bodies has a `code` key, so the status decides. 403 and 422 use the error text,
// while 401 and 429 keep their own. A 409 whose `owners` is not a list gives plain CONFLICT even
// with `existing_owners` beside it. 600 gets the bug report without the "unavailable" hint, and
// 400 with neither error nor hint gives an empty list.
TEST(ErrorMap, StatusFallbacks) {
  struct Case {
    std::uint16_t status;
    Json body;
    Codes codes;
    std::string message;
  } cases[] = {
      {401, {{"error", "nope"}}, {"NOT_AUTHENTICATED"}, "the registry rejected the request: no valid token"},
      {403, {{"error", "nope"}}, {"FORBIDDEN"}, "nope"},
      {403, Json::object(), {"FORBIDDEN"}, "you do not have permission for this resource"},
      {404, Json::object(), {"NOT_FOUND"}, "the resource was not found"},
      {409, {{"owners", 3}, {"existing_owners", {"a"}}}, {"CONFLICT"}, "the request conflicts with current state"},
      {413, Json::object(), {"PAYLOAD_TOO_LARGE"}, "the upload exceeds the server size limit"},
      {429, {{"error", "slow"}}, {"RATE_LIMITED"}, "rate limit exceeded"},
      {502, Json::object(), {"REGISTRY_UNAVAILABLE", "REPORT_WIKI_BUG"}, "registry returned 502; it may be down or restarting"},
      {600, Json::object(), {"REPORT_WIKI_BUG"}, ""},
      {422, {{"error", "bad input"}}, {"REQUEST_REJECTED"}, "bad input"},
      {422, {{"error", "bad input"}, {"hint", "h"}}, {"SERVER_HINT"}, "h"},
      {400, {{"status", 400}}, {}, ""},
      {400, Json::array({1, 2}), {}, ""},
  };
  for (const auto& c : cases) {
    Hints h = map_error_to_hints(c.status, c.body);
    EXPECT_EQ(codes(h), c.codes) << c.status << " " << c.body.dump();
    // An empty expected message means that the text is not checked. The test for an empty list
    // protects h[0] when the codes above have already failed to match.
    if (!c.message.empty() && !h.empty()) {
      EXPECT_EQ(h[0].message, c.message) << c.status;
    }
  }
  Hints nf = map_error_to_hints(404, Json::object());
  EXPECT_EQ(nf[0].level, HintLevel::warn);
  EXPECT_EQ(nf[0].cmd, "zorv-wiki discover search -q <term>");
}

// Owners may be plain strings or objects with an `owner` key; the 7 is dropped. The data holds the
// cleaned list of names, not the server's mixed one.
TEST(ErrorMap, AmbiguousBareSlugOwners) {
  Hints h = map_error_to_hints(409, J(R"({"owners":["ann",{"owner":"bob"},7]})"));
  ASSERT_EQ(codes(h), Codes{"AMBIGUOUS_BARE_SLUG"});
  EXPECT_EQ(h[0].message, "the bare slug is owned by multiple owners: ann, bob");
  EXPECT_EQ(h[0].data, J(R"({"owners":["ann","bob"]})"));
  // `existing_owners` is read when the body has no `owners`.
  EXPECT_EQ(map_error_to_hints(409, J(R"({"existing_owners":["c"]})"))[0].message,
            "the bare slug is owned by multiple owners: c");
}

// The status is written into the message, and the angle-bracket parts of the command are for the
// user to fill in.
TEST(ErrorMap, ReportBugHint) {
  Hint h = make_report_bug_hint(503);
  EXPECT_EQ(h.level, HintLevel::info);
  EXPECT_EQ(h.message,
            "if this 503 keeps happening, it is a problem with the wiki itself: report it on zorv/wiki "
            "(https://zorv.wiki/zorv/wiki/issues), not on the page you were working on");
  EXPECT_EQ(h.cmd, "zorv-wiki issue create zorv/wiki --title \"<what failed>\" --body-file <file>");
}

// The words right after the method and address decide, not words found further on: the first row
// ends in "connect" but is classed by its 401. A returned status gives the same code as the status
// fallback, and an error from reading a local file gives no hint.
TEST(TransportErrors, ClassifiedByLeadWords) {
  struct Case {
    std::string_view text;
    Codes codes;
  } cases[] = {
      {"GET /api/x returned 401: bad token; connect", {"NOT_AUTHENTICATED"}},
      {"GET /api/x returned 429: slow", {"RATE_LIMITED"}},
      {"GET https://zorv.wiki/api/x: Connection reset: Recv failure", {"CONNECTION_LOST"}},
      {"POST u: connection closed before message completed", {"CONNECTION_LOST"}},
      {"GET u: connect failed: Failed to connect to 127.0.0.1 port 9: Connection refused", {"NETWORK"}},
      {"GET u: DNS lookup failed: Could not resolve host: nowhere", {"NETWORK"}},
      {"GET u: timed out: Operation timed out after 2500 ms", {"NETWORK"}},
      {"reading config.json: No such file or directory", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(codes(classify_transport_error(c.text)), c.codes) << c.text;
  // The text also classifies without a method and address in front.
  Hints net = classify_transport_error("connect failed: refused");
  EXPECT_EQ(net[0].message, "could not reach the registry");
  EXPECT_EQ(net[0].cmd, "zorv-wiki doctor");
}

// Both the status (404 or 405) and the words in `hint` are needed; a path may follow the words. A
// `code` key rules it out even when it holds null, and the same words under `error` don't count.
TEST(ErrorMap, MissingEndpoint) {
  EXPECT_TRUE(is_missing_endpoint(404, {{"hint", "No such API endpoint: /api/x"}}));
  EXPECT_TRUE(is_missing_endpoint(405, {{"hint", "No such API endpoint"}}));
  EXPECT_FALSE(is_missing_endpoint(404, {{"hint", "No such API endpoint"}, {"code", nullptr}}));
  EXPECT_FALSE(is_missing_endpoint(400, {{"hint", "No such API endpoint"}}));
  EXPECT_FALSE(is_missing_endpoint(404, {{"error", "No such API endpoint"}}));
}

// For a code the table doesn't know, the message is made from the code itself: a leading BAD_ is
// dropped, the rest is lower-cased and underscores become spaces, so BAD_GRANT_ROLE gives "grant
// role".
TEST(DataCodes, UnknownCodeFallback) {
  Json allowed = J(R"({"allowed":["read","write"]})");
  auto h = map_data_code("BAD_GRANT_ROLE", &allowed, 400);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->code, "BAD_GRANT_ROLE");
  EXPECT_EQ(h->level, HintLevel::error);
  EXPECT_EQ(h->message, "not a valid grant role");
  EXPECT_EQ(h->action, "use one of: read, write");
  EXPECT_FALSE(h->cmd.has_value());
  EXPECT_EQ(map_data_code("WEIRD_THING_X", &allowed, 400)->message, "not a valid weird thing x");
  // BAD_ is removed only at the very start, so here it stays as part of "xbad y".
  EXPECT_EQ(map_data_code("XBAD_Y", &allowed, 400)->message, "not a valid xbad y");
  Json numbers = J(R"({"allowed":[1,2]})"), empty = J(R"({"allowed":[]})");
  // Without at least one string in `allowed` there is nothing to suggest and no hint is made. A
  // null data pointer is accepted and treated the same way.
  EXPECT_FALSE(map_data_code("BAD_X", nullptr, 400));
  EXPECT_FALSE(map_data_code("BAD_X", &numbers, 400));
  EXPECT_FALSE(map_data_code("BAD_X", &empty, 400));
}

}  // namespace
}  // namespace zw::hints
