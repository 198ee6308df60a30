/*
 * Passes one error code and a small JSON body at a time to map_body_code and compares the hint
 * that comes back: level, message, action, command and data. Most cases go through body_hint,
 * which parses the body and records a failure when no hint is returned; cases that expect no hint,
 * or build their body by hand, call map_body_code directly. The tests share no state and can run
 * in any order. Texts are compared whole, except for the start-only check of the approval action,
 * so new wording in the mapper needs the same edit here.
 */
#include <gtest/gtest.h>

#include "hints/hints.h"

namespace zw::hints {
namespace {

Json J(std::string_view text) { return Json::parse(text); }

// EXPECT_TRUE is used because the ASSERT macros return void and can't be used in a function that
// returns a Hint. After a miss, the empty Hint lets the caller's remaining checks run without
// reading an empty optional.
Hint body_hint(std::string_view code, std::string_view body) {
  auto h = map_body_code(code, J(body));
  EXPECT_TRUE(h.has_value()) << code << " " << body;
  return h.value_or(Hint{});
}

// Codes are compared exactly: lower case or a leading space is enough to miss. PAGE_NOT_FOUND gets
// no hint from this table.
TEST(BodyCodes, CodesMatchExactly) {
  EXPECT_TRUE(map_body_code("BOM_NONE", Json::object()));
  EXPECT_FALSE(map_body_code("bom_none", Json::object()));
  EXPECT_FALSE(map_body_code(" BOM_NONE", Json::object()));
  EXPECT_FALSE(map_body_code("PAGE_NOT_FOUND", Json::object()));
}

// For RATE_LIMITED the presence of the `retry_after` key decides whether there is a hint, and its
// value decides the action.
TEST(BodyCodes, RateLimitedNeedsRetryAfterKey) {
  EXPECT_FALSE(map_body_code("RATE_LIMITED", Json::object()));
  Hint h = body_hint("RATE_LIMITED", R"({"retry_after":7})");
  EXPECT_EQ(h.level, HintLevel::warn);
  EXPECT_EQ(h.message, "rate limit exceeded");
  EXPECT_EQ(h.action, "wait 7s and retry");
  // The key is present, so a hint is made, but null gives no number of seconds. The action is then
  // set to an empty string, which differs from an action that is not set.
  EXPECT_EQ(body_hint("RATE_LIMITED", R"({"retry_after":null})").action, "");
  // Only a JSON number counts as seconds here: the string "3" gets the general advice, the number
  // 3 gets "wait 3s and retry".
  EXPECT_EQ(body_hint("LISTING_BUSY", R"({"retry_after":"3"})").action, "retry in a moment");
  EXPECT_EQ(body_hint("LISTING_BUSY", R"({"retry_after":3})").action, "wait 3s and retry");
}

// Values of an unexpected type are mostly passed over: `fields` of [1,2] adds no field list, and
// `errors` of [1] gives way to `error`. A numeric `ref` is the exception and is printed as 7. An
// empty `allowed` list is still used and leaves nothing after the colon, while an absent one
// brings in "read | write".
TEST(BodyCodes, MessagesFromBodyValues) {
  // Some values select a text rather than appear in it. For THUMBNAIL_NONE the error "no square
  // one" leads to a built-in sentence, and for APPROVAL_REQUIRED the kind "clear_flag" wins over
  // `widened`. A missing `expires_at` reads as "soon".
  struct Case {
    const char* code;
    const char* body;
    std::string message;
  } cases[] = {
      {"USE_CURSOR", "{}", "offset 1000+ is refused on the recent order (offsets stop at 999; only --sort popular pages deeper)"},
      {"USE_CURSOR", R"({"data":{"offset":1200,"sort":"alpha"}})",
       "offset 1200 is refused on the alpha order (offsets stop at 999; only --sort popular pages deeper)"},
      {"MANAGER_ONLY", R"({"data":{"fields":[1,2]}})",
       "only the page's owner (or its org's managers) can do this; a grant does not"},
      {"MANAGER_ONLY", R"({"error":"owners only","data":{"fields":["visibility","slug"]}})",
       "owners only (fields: visibility, slug; restating their current values is fine)"},
      {"REF_NOT_FOUND", R"({"data":{"ref":"feat","side":"head"}})", "no branch, tag, or sha named feat (the --head ref)"},
      {"REF_NOT_FOUND", R"({"data":{"ref":7}})", "no branch, tag, or sha named 7"},
      {"REF_NOT_FOUND", R"({"error":"gone"})", "gone"},
      {"REF_NOT_FOUND", "{}", "no such branch, tag, or sha"},
      {"THUMBNAIL_NONE", R"({"error":"no square one"})", "this page has no square thumbnail"},
      {"THUMBNAIL_NONE", "{}", "this page has no picture: no square thumbnail and no hero"},
      {"BAD_GRANT_ROLE", R"({"data":{"allowed":[]}})", "unknown grant role; allowed: "},
      {"BAD_GRANT_ROLE", R"({"data":{"allowed":["read","admin"]}})", "unknown grant role; allowed: read | admin"},
      {"BAD_GRANT_ROLE", "{}", "unknown grant role; allowed: read | write"},
      {"BAD_SCAFFOLD_LINE", "{}", "unknown scaffold line; --line takes MedMed | LrgMed | LrgLrg"},
      {"REVERT_CONFLICT", R"({"base_branch":"main","conflicts":["a.c","b.c"]})",
       "a later commit on 'main' changed the same lines, so nothing was reverted. Conflicts in: a.c, b.c"},
      {"REVERT_CONFLICT", "{}",
       "a later commit changed the same lines, so nothing was reverted. Conflicts in: (paths not reported)"},
      {"NAMESPACE_CONFLICT", R"({"errors":["first"],"error":"second"})", "first"},
      {"NAMESPACE_CONFLICT", R"({"errors":[1],"error":"second"})", "second"},
      {"NAMESPACE_CONFLICT", "{}", "another owner already has a page with this slug"},
      {"APPROVAL_REQUIRED", R"({"data":{"kind":"clear_flag","widened":"x","expires_at":"tomorrow"}})",
       "this page is flagged sensitive, so clearing this page's sensitive flag needs a human approval. The change was "
       "NOT applied; a pending approval request now exists (expires tomorrow)"},
      {"APPROVAL_REQUIRED", R"({"data":{"widened":"grants"}})",
       "this page is flagged sensitive, so widening this page's grants needs a human approval. The change was NOT "
       "applied; a pending approval request now exists (expires soon)"},
  };
  // The code and body are streamed because every row fails on this same line; they tell which row
  // it was.
  for (const auto& c : cases) EXPECT_EQ(body_hint(c.code, c.body).message, c.message) << c.code << " " << c.body;
}

// The server's `hint` is treated differently from code to code, so a shared clean-up step in the
// mapper would break one of these cases.
TEST(BodyCodes, ActionsFallBackToBuiltInTexts) {
  // An empty hint is passed on as an empty action, with no built-in text in its place.
  EXPECT_EQ(body_hint("MANAGER_ONLY", R"({"hint":""})").action, "");
  // REVERT_CONFLICT trims first, so a hint of three spaces counts as none and the built-in advice
  // is used.
  EXPECT_EQ(body_hint("REVERT_CONFLICT", R"({"hint":"   "})").action,
            "Nothing was changed. Undo the change by hand, in a new pull request.");
  EXPECT_EQ(body_hint("REVERT_CONFLICT", R"({"hint":" redo it "})").action, "redo it");
  // This code passes the hint through with its outer spaces intact.
  EXPECT_EQ(body_hint("VERIFY_NOT_ALLOWED", R"({"hint":" x "})").action, " x ");
}

TEST(BodyCodes, HasDependents) {
  Json deps = Json::array();
  for (int i = 1; i <= 12; ++i) deps.push_back("p" + std::to_string(i));
  // The thirteenth entry is not a string. It is left out of the count, the names and the data,
  // which is why 12 is expected below.
  deps.push_back(5);
  Json body = {{"dependents", deps}, {"version", "1.2.0"}};
  auto h = map_body_code("HAS_DEPENDENTS", body);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->message,
            "cannot unpublish@1.2.0: 12 package(s) depend on it -- unpublishing would break them: p1, p2, p3, p4, "
            "p5, p6, p7, p8, p9, p10 (+2 more)");
  ASSERT_TRUE(h->data);
  EXPECT_EQ((*h->data)["dependents"].size(), 12u);
  // Ten names is the limit of the printed list, so exactly ten are all shown with no "more"
  // suffix. With twelve, ten are shown and "(+2 more)" follows.
  body["dependents"] = Json::array({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"});
  body.erase("version");
  EXPECT_EQ(map_body_code("HAS_DEPENDENTS", body)->message,
            "cannot unpublish: 10 package(s) depend on it -- unpublishing would break them: a, b, c, d, e, f, g, h, i, j");
}

// The command needs a numeric `pr_id`, and data is set only when the body carries conflicts. The
// string "12" therefore gives no command.
TEST(BodyCodes, RevertConflictCommandAndData) {
  Hint h = body_hint("REVERT_CONFLICT", R"({"conflicts":["x"],"pr_id":12})");
  EXPECT_EQ(h.cmd, "zorv-wiki pr diff 12");
  EXPECT_EQ(h.data, J(R"({"conflicts":["x"]})"));
  Hint none = body_hint("REVERT_CONFLICT", R"({"pr_id":"12"})");
  EXPECT_FALSE(none.cmd.has_value());
  EXPECT_FALSE(none.data.has_value());
}

// The hint text picks between two forms: one that mentions notification emails gives "nothing was
// posted", and a body without a hint gives "publish blocked".
TEST(BodyCodes, SecretDetectedForms) {
  Hint post = body_hint("SECRET_DETECTED", R"({"hint":"we sent notification emails"})");
  EXPECT_EQ(post.message, "nothing was posted: this looks like it contains a secret (), and the page is public");
  EXPECT_FALSE(post.data.has_value());
  post = body_hint("SECRET_DETECTED",
                   R"({"hint":"notification emails","data":{"hits":[{"name":"aws","path":"a.md","line":3},{}]}})");
  EXPECT_EQ(post.message,
            "nothing was posted: this looks like it contains a secret (aws in a.md line 3; secret in ?), and the page "
            "is public");

  // Here `line` may be a string: "12" gives "p:12", and an empty one drops the number. Hits are
  // counted, not distinct names, so two hits named k make 2.
  Hint pub = body_hint("SECRET_DETECTED",
                       R"({"data":{"hits":[{"name":"k","path":"p","line":"12"},{"name":"k","path":"q","line":""}]}})");
  EXPECT_EQ(pub.message, "publish blocked: 2 secret(s) detected in committed files: k at p:12; k in q");
  EXPECT_EQ((*pub.data)["hits"].size(), 2u);
  EXPECT_EQ(pub.action,
            "remove the secret(s) from the files. If it is a genuine false positive: add an `zorv-wiki-publish: "
            "allow-secret` comment in the file, or re-publish with --allow-secret \"<a substring of that line>\"");
  // The publish form sets data even without hits, holding null, whereas the posted form above
  // leaves data unset.
  EXPECT_EQ(body_hint("SECRET_DETECTED", "{}").data, J(R"({"hits":null})"));
}

// Entries with `can_update` false are skipped, so the command names acme and not "no". The key
// inside `update` chooses the flag, --org or --owner.
TEST(BodyCodes, NamespaceConflictCommand) {
  Hint h = body_hint("NAMESPACE_CONFLICT",
                     R"({"data":{"existing":[{"can_update":false,"update":{"org":"no"}},
                                             {"can_update":true,"update":{"org":"acme"}}]}})");
  EXPECT_EQ(h.cmd, "zorv-wiki pkg publish --org acme");
  EXPECT_TRUE(h.data.has_value());
  EXPECT_EQ(body_hint("NAMESPACE_CONFLICT", R"({"data":{"existing":[{"can_update":true,"update":{"owner":"ann"}}]}})").cmd,
            "zorv-wiki pkg publish --owner ann");
  // The first updatable entry decides, even without an update object.
  Hint stop = body_hint("NAMESPACE_CONFLICT",
                        R"({"data":{"existing":[{"can_update":true},{"can_update":true,"update":{"org":"x"}}]}})");
  EXPECT_FALSE(stop.cmd.has_value());
  // A server value that is not a plain word is quoted for the shell.
  EXPECT_EQ(body_hint("NAMESPACE_CONFLICT",
                      R"({"data":{"existing":[{"can_update":true,"update":{"org":"a; rm -rf ~"}}]}})")
                .cmd,
            "zorv-wiki pkg publish --org 'a; rm -rf ~'");
}

// A plain word goes into the command as it is; a leading dash is enough to get the value quoted.
// With no number, the placeholder stands unquoted in both message and command.
TEST(BodyCodes, ZorvNumberCommand) {
  EXPECT_EQ(body_hint("IS_ZORV_NUMBER", R"({"data":{"number":"ZPN-42"}})").cmd, "zorv-wiki part lookup ZPN-42");
  EXPECT_EQ(body_hint("IS_ZORV_NUMBER", R"({"data":{"number":"-x"}})").cmd, "zorv-wiki part lookup '-x'");
  Hint none = body_hint("IS_ZORV_NUMBER", "{}");
  EXPECT_EQ(none.message, "<number> is an ZPN (Zorv part number), not a maker's part number");
  EXPECT_EQ(none.cmd, "zorv-wiki part lookup <number>");
}

// Only the beginning of the action is compared, enough to show that the `page` value becomes the
// path of the link.
TEST(BodyCodes, ApprovalLinkOnPublicHost) {
  Hint h = body_hint("APPROVAL_REQUIRED", R"({"data":{"page":"acme/widget"}})");
  EXPECT_TRUE(h.action->starts_with("a page manager must open https://zorv.wiki/acme/widget in a browser: "));
  EXPECT_EQ(h.level, HintLevel::warn);
}

}  // namespace
}  // namespace zw::hints
