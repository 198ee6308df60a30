// Where a publish lands: the target query, the answer's classes, the owner choices and the two
// owner notes.
#include "commands/pkg/publish/target.h"

#include <gtest/gtest.h>

#include "hints/hints.h"
#include "support/json_util.h"

namespace zw::publish {
namespace {

// Checks how the owner of a publish is settled, using literal JSON in place of server answers. The
// manifest and the --owner argument become a query string; the status and body that come back are
// sorted into Refused, Target or None; and page_owner() takes that result as its first choice
// before the argument, the manifest and the signed-in name. published_owner() works the other way,
// reading the owner from the answer to a publish. The helpers here parse their text and unwrap it
// unchecked, so the table rows must hold valid JSON.
Manifest manifest(std::string_view json_text) { return Manifest{"package.json", json::parse(json_text).value()}; }

Json body(std::string_view json_text) { return json::parse(json_text).value(); }

// Outer whitespace goes first, including the wide Unicode space U+3000, then the whole run of
// leading @ signs. An @ inside the handle stays, and a handle with nothing else in it comes out
// empty, which callers treat as not given.
TEST(PublishTarget, TrimOwnerHandle) {
  EXPECT_EQ(trim_owner_handle("  @@alice "), "alice");
  EXPECT_EQ(trim_owner_handle("\u3000@bob\t"), "bob");
  EXPECT_EQ(trim_owner_handle("a@b"), "a@b");
  EXPECT_EQ(trim_owner_handle(" @ "), "");
}

TEST(PublishTarget, Query) {
  struct Case {
    const char* manifest;
    std::optional<std::string> owner;
    bool allow_fork;
    const char* query;
  };
  // A value that is blank after trimming leaves its key out, and with no keys left there is no
  // question mark either. org_id differs from the others: a string is sent untrimmed, so " a b "
  // becomes %20a%20b%20, and a number counts only when written as an integer, which excludes 42.0
  // and 1e2. allow_fork needs a real true in the manifest or the argument, and the argument wins
  // over a false.
  const Case cases[] = {
      {R"({})", std::nullopt, false, ""},
      {R"({"slug":"x"})", std::string("  @@alice "), false, "?owner=alice"},
      {R"({})", std::string(" @ "), false, ""},
      {R"({"org_id":42})", std::nullopt, false, "?org_id=42"},
      {R"({"org_id":-3})", std::nullopt, false, "?org_id=-3"},
      {R"({"org_id":4.2})", std::nullopt, false, ""},
      {R"({"org_id":42.0})", std::nullopt, false, ""},
      {R"({"org_id":1e2})", std::nullopt, false, ""},
      {R"({"org_id":true})", std::nullopt, false, ""},
      {R"({"org_id":" a b "})", std::nullopt, false, "?org_id=%20a%20b%20"},
      {R"({"org":"","org_name":" acme "})", std::nullopt, false, "?org=acme"},
      {R"({"org":" io ","org_name":"acme"})", std::nullopt, false, "?org=io"},
      {R"({"type":" skill ","kind":"  ","visibility":" private"})", std::nullopt, false,
       "?type=skill&visibility=private"},
      {R"({"allow_fork":true})", std::nullopt, false, "?allow_fork=1"},
      {R"({"allow_fork":"true"})", std::nullopt, false, ""},
      {R"({"allow_fork":false})", std::nullopt, true, "?allow_fork=1"},
      // All seven, in their order.
      {R"({"allow_fork":true,"visibility":"public","org_id":"7","org":"acme","kind":"board","type":"app"})",
       std::string("@me"), false, "?type=app&kind=board&org=acme&org_id=7&owner=me&visibility=public&allow_fork=1"},
      // Not an object: nothing to read.
      {R"([1])", std::nullopt, false, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(publish_target_query(manifest(c.manifest), c.owner, c.allow_fork).text(), c.query) << c.manifest;
}

TEST(PublishTarget, Classification) {
  // 2xx with a conflict object and an owner: refused as a 409 with the conflict as the body.
  auto r = publish_conflict_reply(200, body(R"({"conflict":{"why":"taken"},"owner":"acme"})"), false);
  // The 200 that carried the conflict is not passed on; callers see the same Refused shape as for
  // a real 409.
  ASSERT_TRUE(std::holds_alternative<Refused>(r));
  EXPECT_EQ(std::get<Refused>(r).status, 409);
  EXPECT_EQ(json::compact(std::get<Refused>(r).body), R"({"why":"taken"})");

  // A conflict that is not an object does not count as one, so this answer is an ordinary target.
  auto t = publish_conflict_reply(201, body(R"({"conflict":"no","owner":"acme","exists":true,"visibility":"private"})"),
                                  false);
  ASSERT_TRUE(std::holds_alternative<Target>(t));
  EXPECT_EQ(std::get<Target>(t).owner, "acme");
  EXPECT_TRUE(std::get<Target>(t).exists);
  EXPECT_EQ(std::get<Target>(t).visibility, std::optional<std::string>("private"));

  // Members of the wrong type fall back one by one: the string "true" reads as false and the
  // number 5 as no visibility, while the owner still makes it a target.
  t = publish_conflict_reply(200, body(R"({"owner":" acme ","exists":"true","visibility":5})"), false);
  ASSERT_TRUE(std::holds_alternative<Target>(t));
  EXPECT_EQ(std::get<Target>(t).owner, " acme ");  // as sent
  EXPECT_FALSE(std::get<Target>(t).exists);
  EXPECT_FALSE(std::get<Target>(t).visibility);

  struct Case {
    std::uint16_t status;
    const char* body;
    bool owner_given;
    bool refused;
  };
  // Without a usable owner a 2xx answer is None, not an error. 400, 401, 403 and 409 are refusals
  // whatever was asked, but a 404 is one only if its code is PAGE_NOT_FOUND and an owner was
  // given. Other statuses give None, even the 302 that names an owner.
  const Case cases[] = {
      {200, R"({"owner":""})", false, false},
      {200, R"({"owner":5})", false, false},
      {200, R"({"raw":"ok"})", false, false},
      {400, R"({"error":"bad"})", false, true},
      {401, R"({"error":"who"})", false, true},
      {403, R"({"error":"no"})", false, true},
      {409, R"({"error":"taken"})", false, true},
      {404, R"({"code":"PAGE_NOT_FOUND"})", true, true},
      {404, R"({"code":"PAGE_NOT_FOUND"})", false, false},
      {404, R"({"code":"NOT_FOUND"})", true, false},
      {500, R"({"error":"boom"})", true, false},
      {302, R"({"owner":"acme"})", false, false},
  };
  for (const auto& c : cases) {
    const Json b = body(c.body);
    auto out = publish_conflict_reply(c.status, b, c.owner_given);
    EXPECT_EQ(std::holds_alternative<Refused>(out), c.refused) << c.status << " " << c.body;
    if (c.refused) {
      EXPECT_EQ(std::get<Refused>(out).status, c.status);
      EXPECT_EQ(json::compact(std::get<Refused>(out).body), json::compact(b)) << "the whole body";
    } else {
      EXPECT_TRUE(std::holds_alternative<None>(out)) << c.status << " " << c.body;
    }
  }
}

TEST(PublishTarget, PageOwnerRules) {
  int calls = 0;
  // The callback stands for a request, and the counter shows whether page_owner() made it or
  // settled the owner without it.
  auto signed_in = [&]() -> std::optional<std::string> {
    ++calls;
    return std::string("me");
  };
  const PublishTarget target = Target{"acme", true, std::nullopt};
  const PublishTarget none = None{};
  struct Case {
    const char* name;
    const PublishTarget* target;
    std::optional<std::string> owner_arg;
    const char* manifest;
    bool wait;
    std::optional<std::string> owner;
    int calls;
  };
  // The rows walk down the order of choice: target, --owner, org, org_name, then the signed-in
  // name if waiting. org and org_name are returned untrimmed here, so " io " keeps its spaces,
  // whereas publish_target_query() trims the same value.
  const Case cases[] = {
      {"target first", &target, std::string("bob"), R"({"org":"io"})", true, "acme", 0},
      {"--owner trimmed", &none, std::string(" @@bob "), R"({"org":"io"})", true, "bob", 0},
      {"blank --owner passes on", &none, std::string(" @ "), R"({"org":"io"})", true, "io", 0},
      {"org as it stands", &none, std::nullopt, R"({"org":" io ","org_name":"x"})", true, " io ", 0},
      {"empty org passes to org_name", &none, std::nullopt, R"({"org":"","org_name":" x"})", true, " x", 0},
      {"org not a string", &none, std::nullopt, R"({"org":5,"org_name":"x"})", true, "x", 0},
      {"signed-in with --wait", &none, std::nullopt, R"({"org_name":""})", true, "me", 1},
      {"no --wait, no request", &none, std::nullopt, R"({})", false, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // The callback holds a reference to this one counter, so it has to start from zero in each
    // row.
    calls = 0;
    EXPECT_EQ(page_owner(*c.target, c.owner_arg, manifest(c.manifest), c.wait, signed_in), c.owner) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
  }
  // The signed-in name missing or empty: no owner.
  for (std::optional<std::string> who : {std::optional<std::string>(), std::optional<std::string>("")})
    EXPECT_EQ(page_owner(none, std::nullopt, manifest("{}"), true, [&] { return who; }), std::nullopt);

  EXPECT_EQ(page_reference(std::string("acme"), "tool"), "acme/tool");
  EXPECT_EQ(page_reference(std::nullopt, "tool"), "tool");
}

TEST(PublishTarget, PublishedOwner) {
  struct Case {
    const char* answer;
    std::optional<std::string> org;
    std::optional<std::string> owner;
  };
  const std::optional<std::string> no;
  const std::optional<std::string> io("io");
  // A non-empty owner string wins, then the part of name before its first slash, then the first
  // non-empty path segment of url, and last the given org. For "/tool" that segment is the slug
  // itself, so it names no owner and org is used. An empty org counts as none.
  const Case cases[] = {
      {R"({"owner":"acme","name":"x/tool"})", io, "acme"},
      {R"({"owner":"","name":"x/tool"})", io, "x"},
      {R"({"owner":5,"name":"x/y/tool"})", io, "x"},
      {R"({"name":"/tool"})", io, "io"},
      {R"({"name":"tool"})", io, "io"},
      {R"({"url":"/acme/tool"})", io, "acme"},
      {R"({"url":"//acme"})", no, "acme"},
      {R"({"url":"/tool"})", io, "io"},
      {R"({"url":"/"})", no, no},
      {R"({"url":"https://zorv.wiki/acme/tool"})", no, "acme"},
      {R"({"url":"https://zorv.wiki"})", io, "io"},
      {R"({"url":"https://zorv.wiki/tool"})", io, "io"},
      {R"({})", std::optional<std::string>(""), no},
      {R"({})", no, no},
      {R"("text")", io, "io"},
  };
  for (const auto& c : cases) EXPECT_EQ(published_owner(body(c.answer), "tool", c.org), c.owner) << c.answer;
}

TEST(PublishTarget, WriteGrantNeeded) {
  // The handle goes into the text exactly as typed, @ included, unlike the manifest owner in the
  // next test, which is trimmed to "bob".
  const Hint h = write_grant_needed_note("@bob", "tool");
  EXPECT_EQ(h.level, HintLevel::error);
  EXPECT_EQ(h.code, "WRITE_GRANT_NEEDED");
  EXPECT_EQ(h.message, "--owner @bob: @bob/tool does not exist, or you hold no write grant on it (the two answer the same)");
  EXPECT_EQ(h.action, std::optional<std::string>(
                          "a write grantee publishes into an EXISTING page: check the slug, then ask its owner for a "
                          "write grant (zorv-wiki page share @bob/tool --user <your handle> --role write)"));
  EXPECT_FALSE(h.cmd);
}

TEST(PublishTarget, ManifestOwnerIgnored) {
  const auto note = manifest_owner_ignored_note(manifest(R"({"owner":" @bob "})"), std::string("acme"), "tool");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->level, HintLevel::warn);
  EXPECT_EQ(note->code, "MANIFEST_OWNER_IGNORED");
  EXPECT_EQ(note->message, "package.json names \"owner\": \"bob\", which a publish ignores: this one goes to acme/tool");
  EXPECT_EQ(note->action,
            std::optional<std::string>("to publish into bob/tool, pass --org bob (an org you belong to) or --owner bob "
                                       "(a page you manage or hold a write grant on); remove the key from package.json "
                                       "to stop seeing this"));

  struct Case {
    const char* manifest;
    std::optional<std::string> destination;
  };
  // The note stays quiet when there is nothing to contradict: "@ACME" equals acme once trimmed and
  // compared without regard to case, an unknown or empty destination cannot be compared, and an
  // owner that is absent, not a string or only "@" names nobody.
  const Case silent[] = {
      {R"({"owner":"@ACME"})", std::string("acme")},
      {R"({"owner":"bob"})", std::nullopt},
      {R"({"owner":"bob"})", std::string("")},
      {R"({"owner":"@"})", std::string("acme")},
      {R"({"owner":5})", std::string("acme")},
      {R"({})", std::string("acme")},
  };
  for (const auto& c : silent)
    EXPECT_FALSE(manifest_owner_ignored_note(manifest(c.manifest), c.destination, "tool")) << c.manifest;
}

}  // namespace
}  // namespace zw::publish
