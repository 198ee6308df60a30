// The hard-delete guard: what is looked up, what the prompt shows, and that no DELETE leaves
// without a confirmation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/helper_test_client.h"

namespace zw::test {
namespace {

// The client is built from wiki and home, so both have to be declared above it. Each test gets its
// own wiki, which means that the request counts start at zero.
struct HardDelete : ::testing::Test {
  TempHome home;
  FakeWiki wiki;
  WikiClient client{wiki, home};
  FakeIo fake;

  // An ASSERT macro can only be used in a function that returns void, so this helper, which
  // returns the target, reports a refused reference with EXPECT.
  static HardDeleteTarget target(std::string_view reference) {
    Result<HardDeleteTarget> made = HardDeleteTarget::of(reference);
    EXPECT_TRUE(made) << reference;
    return std::move(*made);
  }

  // Counts each DELETE the wiki received, whatever its path or answer, so a zero shows that none
  // was sent at all and not merely that none succeeded.
  size_t deletes() const {
    size_t n = 0;
    for (const Request& r : wiki.requests()) n += r.method == "DELETE";
    return n;
  }
};

// A confirmation given up front skips both the lookup and the prompt, so the DELETE is the only
// request. The text is trimmed before it is sent, and its slash is encoded as %2F in the query,
// while the slash in the path stays.
TEST_F(HardDelete, AGivenConfirmationDeletesAtOnce) {
  wiki.route("DELETE", "/api/pages/acme/bolt", Reply::json(200, R"({"deleted":true})"));
  Result<JsonReply> r = confirm_hard_delete(*client, target("acme/bolt"), std::string(" acme/bolt "), fake.io);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  ASSERT_EQ(wiki.request_count(), 1u);
  EXPECT_EQ(wiki.requests()[0].method, "DELETE");
  EXPECT_EQ(wiki.requests()[0].target, "/api/pages/acme/bolt?hard=true&confirm=acme%2Fbolt");
  EXPECT_EQ(wiki.requests()[0].body, "");
  EXPECT_EQ(fake.prompts_read, 0);
  EXPECT_EQ(fake.err.text, "");
}

// Under --json there is nobody to ask, so the refusal comes before the lookup too: the wiki sees
// no request and no answer is read.
TEST_F(HardDelete, JsonModeWithoutConfirmationSendsNothing) {
  FakeIo json_io(true);
  Result<JsonReply> r = confirm_hard_delete(*client, target("acme/bolt"), std::nullopt, json_io.io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "a hard delete needs the exact <owner>/<slug> typed or pasted back; under --json pass it with "
            "--confirm-hard <owner>/<slug> (nothing was deleted)");
  EXPECT_EQ(wiki.request_count(), 0u);
  EXPECT_EQ(json_io.prompts_read, 0);
}

TEST_F(HardDelete, ThePromptShowsTheTargetAndSendsTheTypedAnswer) {
  // The dependent count is text here and prints as "?", while the valid release count beside it is
  // still shown.
  wiki.route("GET", "/api/pages/bolt",
             Reply::json(200, R"({"page":{"owner":"acme","slug":"bolt","release_count":3},"dependent_count":"x"})"));
  wiki.route("DELETE", "/api/pages/bolt", Reply::json(400, R"({"code":"CONFIRM_MISMATCH"})"));
  // The answer is trimmed but not compared with the page name on this side: "  acme/Bolt x \r" is
  // sent as acme%2FBolt%20x, wrong case and extra word included.
  fake.answers = {"  acme/Bolt x \r"};
  Result<JsonReply> r = confirm_hard_delete(*client, target("bolt"), std::nullopt, fake.io);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 400);  // the server judges the answer
  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The lookup asks for deleted pages as well. Both requests use the reference as typed, "bolt";
  // the full name acme/bolt from the reply is used for the prompt.
  EXPECT_EQ(reqs[0].target, "/api/pages/bolt?include_deleted=1");
  EXPECT_EQ(reqs[1].target, "/api/pages/bolt?hard=true&confirm=acme%2FBolt%20x");
  EXPECT_EQ(fake.err.text,
            "\n"
            "HARD DELETE of acme/bolt\n"
            "  IRREVERSIBLE and not recoverable from backups: the repo and the release tarballs are not backed up.\n"
            "  releases: 3   dependents: ?\n"
            "  To move the page use `zorv-wiki repo transfer` or `repo rename`; without --hard the delete is "
            "reversible.\n"
            "\n"
            "Type or paste acme/bolt to confirm (Enter aborts): ");
}

TEST_F(HardDelete, CountsAreReadFromThePageOrTheWholeReply) {
  // No page object: the reply itself names the page and holds both counts.
  wiki.route("GET", "/api/pages/acme/bolt", Reply::json(200, R"({"owner":"acme","slug":"bolt","release_count":0,
               "dependent_count":7})"));
  // No answer is queued, so the prompt reads an empty line and the call aborts. The text printed
  // before that is what counts here, and a release count of 0 is a known count and not a "?".
  Result<JsonReply> r = confirm_hard_delete(*client, target("acme/bolt"), std::nullopt, fake.io);
  ASSERT_FALSE(r);
  EXPECT_NE(fake.err.text.find("  releases: 0   dependents: 7\n"), std::string::npos) << fake.err.text;

  // Neither count known: no counts line.
  FakeIo io2;
  // A negative count is treated as unknown. One unknown count prints as "?", but when both are
  // unknown the whole line goes.
  wiki.route("GET", "/api/pages/acme/nut", Reply::json(200, R"({"page":{"owner":"acme","slug":"nut","release_count":-1}})"));
  ASSERT_FALSE(confirm_hard_delete(*client, target("acme/nut"), std::nullopt, io2.io));
  EXPECT_EQ(io2.err.text.find("releases:"), std::string::npos) << io2.err.text;
}

TEST_F(HardDelete, EnterAbortsWithTheConfirmHardAdvice) {
  wiki.route("GET", "/api/pages/acme/bolt", Reply::json(200, R"({"page":{"owner":"acme","slug":"bolt"}})"));
  // An answer of blanks is empty once trimmed, the same as pressing Enter. The second call finds
  // the queue used up, which FakeIo reports as an empty string, its sign for the end of input.
  fake.answers = {"   "};
  Result<JsonReply> r = confirm_hard_delete(*client, target("acme/bolt"), std::nullopt, fake.io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "aborted: nothing was deleted (to skip the prompt pass --confirm-hard acme/bolt)");
  // End of input aborts the same way.
  r = confirm_hard_delete(*client, target("acme/bolt"), std::nullopt, fake.io);
  ASSERT_FALSE(r);
  EXPECT_EQ(deletes(), 0u);
}

// A bare slug gives no owner to show or to type, so a failed lookup ends the matter. The 404 comes
// back as a successful Result holding the reply, which is why r is true and the status has to be
// checked by itself.
TEST_F(HardDelete, ABareSlugThatDoesNotResolveIsHandedBackUndeleted) {
  wiki.route("GET", "/api/pages/gone", Reply::json(404, R"({"code":"PAGE_NOT_FOUND"})"));
  Result<JsonReply> r = confirm_hard_delete(*client, target("gone"), std::nullopt, fake.io);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(fake.prompts_read, 0);
  EXPECT_EQ(fake.err.text, "");

  // A reply of 200 is not enough: with an empty slug there is no full name to confirm, and this
  // time the result is an error.
  wiki.route("GET", "/api/pages/pg_1", Reply::json(200, R"({"page":{"owner":"acme","slug":""}})"));
  r = confirm_hard_delete(*client, target("pg_1"), std::nullopt, fake.io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "could not resolve pg_1 to an <owner>/<slug>; nothing was deleted");

  // A full reference does not get past a 403. Only a 404 lets it go on to the prompt, as the next
  // test shows.
  wiki.route("GET", "/api/pages/acme/locked", Reply::json(403, R"({"code":"FORBIDDEN"})"));
  r = confirm_hard_delete(*client, target("acme/locked"), std::nullopt, fake.io);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(fake.prompts_read, 0);
  EXPECT_EQ(deletes(), 0u);
}

// The owner and slug are already in the reference, so the prompt can be shown without a page from
// the lookup, and the server decides what the DELETE does.
TEST_F(HardDelete, AFullReferenceThatDoesNotResolveStillPrompts) {
  wiki.route("GET", "/api/pages/acme/old", Reply::json(404, R"({"code":"PAGE_NOT_FOUND"})"));
  wiki.route("DELETE", "/api/pages/acme/old", Reply::json(200, R"({"deleted":true})"));
  fake.answers = {"acme/old"};
  Result<JsonReply> r = confirm_hard_delete(*client, target("acme/old"), std::nullopt, fake.io);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // rfind with position 0 can match only at the very start, so a result of 0 means that the text
  // begins with the notice, ahead of the heading.
  EXPECT_EQ(fake.err.text.rfind("  (the page did not resolve through the read route: it may already be soft-deleted; "
                                "the server will judge the reference)\n\nHARD DELETE of acme/old\n",
                                0),
            0u)
      << fake.err.text;
  EXPECT_EQ(wiki.requests().back().target, "/api/pages/acme/old?hard=true&confirm=acme%2Fold");
}

TEST_F(HardDelete, AReadErrorAtThePromptIsReturned) {
  wiki.route("GET", "/api/pages/acme/bolt", Reply::json(200, R"({"page":{"owner":"acme","slug":"bolt"}})"));
  // A failed read must not pass for an empty answer: its own message comes back in place of the
  // abort text, and still nothing is deleted.
  fake.io.read_line = []() -> Result<std::string> { return Error("reading standard input: Input/output error"); };
  Result<JsonReply> r = confirm_hard_delete(*client, target("acme/bolt"), std::nullopt, fake.io);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "reading standard input: Input/output error");
  EXPECT_EQ(deletes(), 0u);
}

// Standard error on a pseudo-terminal: the process's own sink says so, and the page name from the
// reply loses its control characters in the notice, the prompt and the abort error.
TEST_F(HardDelete, OnATerminalTheServersNameLosesItsControls) {
  wiki.route("GET", "/api/pages/acme/bolt",
             Reply::json(200, R"({"page":{"owner":"acme\u001b[2K\u001b[1Gevil","slug":"bolt"}})"));
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test process.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // Text still buffered belongs to the old standard error, so it is flushed before the descriptor
  // is swapped. The duplicate in saved is what restores it afterwards.
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_EQ(::dup2(slave, STDERR_FILENO), STDERR_FILENO);

  // The helper is built after the swap, and is_terminal() is asked before standard error is put
  // back, so the answer is about the pseudo-terminal.
  HelperIo io = process_helper_io();
  const bool terminal = io.err->is_terminal();
  // Only the reading of answers is replaced, so the test does not wait on the real standard input.
  // The empty answer aborts the delete.
  io.read_line = [] { return Result<std::string>(std::string()); };
  Result<JsonReply> r = confirm_hard_delete(*client, target("acme/bolt"), std::nullopt, io);
  // Flushing again before the restore sends whatever is left to the pseudo-terminal, where the
  // test looks for it.
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(slave);

  std::string seen;
  char buf[4096];
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  // The master side is non-blocking by now, so the loop ends at the first read that brings no data
  // and cannot hang.
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<size_t>(n));
  ::close(master);

  EXPECT_TRUE(terminal);
  // Only the escape character itself is removed. The rest of each sequence, "[2K" and "[1G", stays
  // as harmless visible text in the name.
  EXPECT_EQ(seen.find('\x1b'), std::string::npos) << seen;
  EXPECT_NE(seen.find("HARD DELETE of acme[2K[1Gevil/bolt"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Type or paste acme[2K[1Gevil/bolt to confirm"), std::string::npos) << seen;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "aborted: nothing was deleted (to skip the prompt pass --confirm-hard acme[2K[1Gevil/bolt)");
  EXPECT_EQ(deletes(), 0u);
}

}  // namespace
}  // namespace zw::test
