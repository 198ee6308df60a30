// `page create`, `edit`, `author`, `merge`, `workspace` and `stats` as the real binary against the
// fake wiki: the bodies that arrive, the printed results and notes, and the refusals that send nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/cli_run.h"
#include "support/envelope.h"
#include "support/fake_wiki.h"
#include "support/json_util.h"
#include "support/temp_home.h"

namespace zw::test {
namespace {

// Runs the `page` commands in a fresh home against a fake wiki. Most tests set routes, call
// `page()`, then compare `bodies()` with what should have been sent and the output with what
// should have been printed.
class PageWrites : public ::testing::Test {
 protected:
  TempHome home;
  FakeWiki wiki;
  // Reads `home` in its initializer, so it has to be declared after it.
  std::filesystem::path work = home.path() / "work";

  void SetUp() override { std::filesystem::create_directories(work); }

  // JSON mode is switched on through the environment and not by a flag, so the words stay the same
  // in both modes. `words` is a copy, so the caller's list is not changed by the insert.
  CliResult page(std::vector<std::string> words, bool json = false) const {
    words.insert(words.begin(), "page");
    CliRun run(home);
    run.wiki(wiki).env("ZORV_WIKI_TOKEN", "tok-e2e").cwd(work);
    if (json) run.env("ZORV_WIKI_JSON", "1");
    return run.run(words);
  }
  // The bodies of the requests to one route, as compact JSON.
  std::vector<std::string> bodies(std::string_view method, std::string_view path) const {
    std::vector<std::string> out;
    // Parsing and printing again removes differences in whitespace. The results are compared as
    // text, so the expected strings also fix the order of the keys.
    for (const Request& r : wiki.requests_to(method, path)) out.push_back(json::compact(parse_json(r.body)));
    return out;
  }
  // Returns a pointer into `envelope`, or null if no hint has that code. The envelope must be a
  // named variable that outlives the pointer; parsing inside the call would leave it dangling.
  static const Json* hint(const Json& envelope, std::string_view code) {
    if (const Json* hs = json::find(envelope, "hints"))
      for (const Json& h : *hs)
        if (h.value("code", "") == code) return &h;
    return nullptr;
  }
};

// A valid command except for --type, which each test adds. The reason is padded with spaces on
// purpose: `kNotes` expects it trimmed.
const std::vector<std::string> kCreate = {"create", "my-tool", "--brief", "b", "--because",
                                          "  an honest reason why nothing fits  "};
// Takes `base` by value, so `kCreate` stays unchanged for the next caller.
std::vector<std::string> with(std::vector<std::string> base, std::initializer_list<std::string> more) {
  base.insert(base.end(), more);
  return base;
}

// Printed on standard error once the arguments are accepted. Tests use it as a marker: a refusal
// without it came before this point, one after it came later.
constexpr const char* kNotes =
    "creating my-tool because: an honest reason why nothing fits\n"
    "(the wiki-bloat rule: before creating anything, first find where it should already live)\n";

// ---- page create

TEST_F(PageWrites, CreateSkillSendsEveryTriggerButBlanksInOrder) {
  // Six triggers are sent, trimmed and in order, and the blank one is dropped. Only three of them
  // count towards the minimum of three: "ab", the repeat in other capitals and the bare "USE
  // my-tool" do not count, yet they are still sent.
  wiki.route("POST", "/api/pages", Reply::json(201, R"({"page":{"owner":"acme","slug":"my-tool"}})"));
  auto r = page(with(kCreate, {"--type", "skill", "--trigger", " open the door ", "--trigger", "ab", "--trigger",
                               "Open The Door", "--trigger", "   ", "--trigger", "lock my door", "--trigger",
                               "USE my-tool", "--trigger", "ring the bell"}));
  ASSERT_EQ(r.status, 0) << r;
  // Title and version were not given: the title is made from the slug, my-tool becoming My Tool,
  // and the version starts at 0.1.0.
  EXPECT_EQ(bodies("POST", "/api/pages"),
            std::vector<std::string>{
                R"({"slug":"my-tool","type":"skill","title":"My Tool","brief":"b","version":"0.1.0",)"
                R"("discovery_triggers":["open the door","ab","Open The Door","lock my door","USE my-tool",)"
                R"("ring the bell"]})"});
  EXPECT_TRUE(r.err.starts_with(kNotes)) << r;
  EXPECT_EQ(parse_json(r.out), parse_json(R"({"page":{"owner":"acme","slug":"my-tool"}})")) << r;
}

TEST_F(PageWrites, CreateHardwareTypesAndTheLegacyNote) {
  wiki.route("POST", "/api/pages", Reply::json(201, R"({"page":{"owner":"acme","slug":"my-tool"}})"));
  auto legacy = page(with(kCreate, {"--type", "component", "--source", "kicad@8.0", "--title", "T", "--private",
                                    "--kind", "board", "--mpn", "LM358", "--org", "acme"}));
  ASSERT_EQ(legacy.status, 0) << legacy;
  EXPECT_EQ(bodies("POST", "/api/pages"),
            std::vector<std::string>{R"({"slug":"my-tool","type":"hardware","title":"T","brief":"b",)"
                                     R"("version":"0.1.0","org":"acme","visibility":"private","kind":"board",)"
                                     R"("component":{"mpn":"LM358"},"source":{"tool":"kicad","version":"8.0"}})"});
  // The whole text is compared, so the note about the old type name must come after the two
  // opening notes and nothing may follow it.
  EXPECT_EQ(legacy.err, std::string(kNotes) +
                            "note: the wiki calls this type 'hardware' now (component is the accepted legacy "
                            "spelling); creating it as hardware\n")
      << legacy;

  for (const char* type : {"hardware", "HardWare"}) {
    // Without this, `at(0)` below would still return the body from an earlier round.
    wiki.clear_requests();
    auto r = page(with(kCreate, {"--type", type, "--source-url", "https://x.example/s"}), true);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(parse_json(bodies("POST", "/api/pages").at(0))["type"], "hardware");
    const bool note = r.err.find("legacy spelling") != std::string::npos;
    // "HardWare" is sent in lower case but still gets the note, because the spelling that counts
    // here is the one typed; plain "hardware" gets none.
    EXPECT_EQ(note, std::string_view(type) != "hardware") << r;
    // A source URL is given, so there is no advice to add a source; the test of the reply's advice
    // leaves it out and expects that hint.
    EXPECT_TRUE(hint_codes(parse_json(r.out)).empty()) << r;
  }
}

TEST_F(PageWrites, CreateRefusalsSendNothing) {
  // One case passes this text with a space in front, so it has to be recognised after trimming,
  // and on a type that needs no triggers.
  const std::string placeholder = "Replace with a few short everyday phrasings of the job";
  const struct {
    std::vector<std::string> line;
    std::string message;
  } cases[] = {
      {with(kCreate, {"--type", "hardware", "--kind", "Board"}),
       "--kind must be one of: component | molecule | board | project | equipment | group (got 'Board')"},
      {{"create", "s", "--type", "bootstrap", "--brief", "b", "--because", "  abcdefghijklmnopqrs "},
       "('abcdefghijklmnopqrs' does not)"},
      {with(kCreate, {"--type", "skill", "--trigger", "USE MY-TOOL", "--trigger", "ab", "--trigger", "open the door",
                      "--trigger", "OPEN THE DOOR", "--trigger", "lock it"}),
       "a skill page needs at least 3 discovery triggers (2 given that count)"},
      {with(kCreate, {"--type", "app"}), "an app page needs at least 3 discovery triggers (0 given that count)"},
      {with(kCreate, {"--type", "bootstrap", "--trigger", "fine one", "--trigger", " " + placeholder}),
       "--trigger got pkg init's placeholder text; pass real phrasings a user would say"},
  };
  // Each line breaks one rule. The 19 letters are one short of the twenty a reason needs, and
  // their padding is not counted. In the skill case two of five triggers count: "USE MY-TOOL" is
  // bare, "ab" is too short, and "OPEN THE DOOR" repeats the one before it.
  for (const auto& c : cases) {
    auto r = page(c.line);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r;
    // The opening notes must not appear, which shows that these refusals come before anything is
    // announced.
    EXPECT_EQ(r.err.find(" because: "), std::string::npos) << r;
  }
  EXPECT_EQ(wiki.request_count(), 0u);
  auto skill = page(with(kCreate, {"--type", "skill", "--trigger", "use my-tool"}));
  // The pattern is a raw string, so the backslashes before the quotes are part of the expected
  // text.
  EXPECT_NE(skill.err.find(R"(A bare \"use my-tool\" does not count)"), std::string::npos) << skill;

  // Twenty characters pass although they take forty bytes.
  wiki.route("POST", "/api/pages", Reply::json(201, "{}"));
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "\xc3\xbc";
  auto ok = page({"create", "s", "--type", "bootstrap", "--brief", "b", "--because", twenty});
  EXPECT_EQ(ok.status, 0) << ok;
  // The log was not cleared in this test, so a count of one covers all the refused commands before
  // it as well.
  EXPECT_EQ(wiki.request_count(), 1u);
}

TEST_F(PageWrites, CreateReadsLocalLinksAndBuildsTheHero) {
  // Lies in the folder the command runs in, which is where it is picked up without any option
  // naming it.
  write_file(work / "package.json", R"({"component":{"distributor_links":{"mouser":"595-LM358"}}})");
  wiki.route("POST", "/api/pages", Reply::json(201, R"({"page":{"owner":"acme","slug":"my-tool"}})"));
  // --no-chrome alone is enough to send a `hero` object, and the links from the file appear under
  // `component` although no component option was given.
  auto r = page(with(kCreate, {"--type", "bootstrap", "--no-chrome"}));
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(bodies("POST", "/api/pages"),
            std::vector<std::string>{R"({"slug":"my-tool","type":"bootstrap","title":"My Tool","brief":"b",)"
                                     R"("version":"0.1.0","component":{"distributor_links":{"mouser":"595-LM358"}},)"
                                     R"("hero":{"chrome":false}})"});
  EXPECT_EQ(r.err, std::string(kNotes) + "note: component.distributor_links read from ./package.json\n") << r;

  // A supplier refusal comes after the notes, and nothing is sent.
  wiki.clear_requests();
  // Unlike the refusals in the table above, a malformed supplier is found after the notes are
  // printed, so the check is for how the text starts and for the message somewhere after it.
  auto bad = page(with(kCreate, {"--type", "bootstrap", "--supplier", "nothing-here"}));
  EXPECT_EQ(bad.status, 1) << bad;
  EXPECT_TRUE(bad.err.starts_with(kNotes)) << bad;
  EXPECT_NE(bad.err.find("--supplier takes <key>=<part>@<https url>"), std::string::npos) << bad;
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(PageWrites, CreateReadsTheReplyForAdvice) {
  // The reply differs from the request in two ways that the advice depends on: the owner is "my
  // team" although zorv was asked for, and the slug is in lower case. The space in the owner also
  // forces quotes in the suggested commands.
  wiki.route("POST", "/api/pages", Reply::json(201, R"({"page":{"owner":"my team","slug":"fancy-molecule"}})"));
  auto r = page({"create", "Fancy-Molecule", "--type", "hardware", "--brief", "b", "--because",
                 "an honest reason why nothing fits", "--org", "zorv"},
                true);
  ASSERT_EQ(r.status, 0) << r;
  const Json env = parse_json(r.out);
  EXPECT_EQ(env["status"], "ok");
  EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"SOURCE_AVAILABLE", "MOLECULE_WRONG_KIND", "ORG_NOT_APPLIED"}));
  // This command carries the slug as it was typed, while the transfer command below uses the slug
  // from the reply.
  EXPECT_EQ((*hint(env, "SOURCE_AVAILABLE"))["cmd"], "zorv-wiki page edit 'my team/Fancy-Molecule' --source <tool>");
  const Json& org = *hint(env, "ORG_NOT_APPLIED");
  EXPECT_EQ(org["level"], "warn");
  EXPECT_EQ(org["message"], "asked for org 'zorv' but the page was created under 'my team' -- this registry "
                            "silently ignored org (pre-org-support or rolled back)");
  EXPECT_EQ(org["cmd"], "zorv-wiki repo transfer 'my team/fancy-molecule' --to-org zorv");
  EXPECT_NE((*hint(env, "MOLECULE_WRONG_KIND"))["message"].get<std::string>().find("my team/fancy-molecule"),
            std::string::npos);
  // The notes stay on standard error in JSON mode.
  EXPECT_TRUE(r.err.starts_with("creating Fancy-Molecule because:")) << r;
}

TEST_F(PageWrites, CreateFailureIsOneErrorEnvelope) {
  wiki.route("POST", "/api/pages", Reply::json(409, R"({"code":"SLUG_TAKEN","error":"taken"})"));
  auto r = page(with(kCreate, {"--type", "bootstrap"}), true);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  // Standard error starts with the notes, which contain no brace, so the first "{" opens the
  // envelope. If there were none, `substr` would throw and the test would fail.
  const std::string env_text = r.err.substr(r.err.find('{'));
  EXPECT_EQ(parse_json(env_text)["status"], "error") << r;
}

// ---- page edit and author

TEST_F(PageWrites, EditRefusesNothingToEdit) {
  // A changelog describes a change but is not one, so on its own it does not count as something to
  // edit.
  auto r = page({"edit", "acme/bolt", "--changelog", "why"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("nothing to edit: pass at least one of --title / --brief / --tag / --source / --type"),
            std::string::npos)
      << r;
  EXPECT_EQ(wiki.request_count(), 0u);
}

TEST_F(PageWrites, EditTypeThenFields) {
  // The type has its own route and is sent first; the other fields follow in one PATCH. The order
  // matters, because the failure note in the next test relies on the type change being done
  // already.
  wiki.route("POST", "/api/pages/acme/bolt/type",
             Reply::json(200, R"({"from":"app","hint":"server words","to":"skill","ok":true})"));
  wiki.route("PATCH", "/api/pages/acme/bolt", Reply::json(200, R"({"ok":true,"commit":"abc"})"));
  auto r = page({"edit", "acme/bolt", "--type", "skill", "--title", "T"}, true);
  ASSERT_EQ(r.status, 0) << r;
  auto reqs = wiki.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(json::compact(parse_json(reqs[0].body)), R"({"type":"skill"})");
  EXPECT_EQ(reqs[1].method, "PATCH");
  // The generated changelog lists the fields of this request; the type is not among them because
  // it went out separately.
  EXPECT_EQ(json::compact(parse_json(reqs[1].body)), R"({"title":"T","changelog":"Edited via zorv-wiki: title"})");
  const Json env = parse_json(r.out);
  // Both replies are kept under their own keys, and the server's own `hint` is taken out of the
  // first.
  EXPECT_EQ(json::compact(env["data"]),
            R"({"type_change":{"from":"app","ok":true,"to":"skill"},"edit":{"ok":true,"commit":"abc"}})");
  EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"PAGE_TYPE_CHANGED", "PAGE_EDITED"}));
}

TEST_F(PageWrites, EditFailureAfterARealTypeChangeSaysSo) {
  const std::string note = "note: the type change above already went through; only the other fields failed\n";
  // The route stays set for both rounds, so the type change succeeds each time and only the PATCH
  // reply differs.
  wiki.route("POST", "/api/pages/acme/bolt/type", Reply::json(200, R"({"from":"app","to":"skill"})"));
  const struct {
    const char* name;
    Reply patch;
    std::string failure;  // a piece of what follows the note
  } cases[] = {
      {"refused", Reply::json(403, R"({"code":"FORBIDDEN","error":"no"})"), "no"},
      // A request that got no reply at all: the type change went through all the same.
      {"dropped", Reply::hang_up(), "error"},
  };
  for (const auto& c : cases) {
    wiki.route("PATCH", "/api/pages/acme/bolt", c.patch);
    auto r = page({"edit", "acme/bolt", "--type", "skill", "--brief", "x"});
    EXPECT_EQ(r.status, 1) << c.name << r;
    EXPECT_EQ(r.out, "") << c.name;
    // The note comes first, then the failure itself.
    ASSERT_TRUE(r.err.starts_with(note)) << c.name << r;
    // The search starts behind the note. From the beginning, "no" would already match the first
    // letters of "note" and prove nothing.
    EXPECT_NE(r.err.find(c.failure, note.size()), std::string::npos) << c.name << r;
  }
}

TEST_F(PageWrites, EditDryRunTypeAlone) {
  wiki.route("POST", "/api/pages/acme/bolt/type",
             Reply::json(200, R"({"hint":"drop me","from":"app","to":"skill","dry_run":true})"));
  // With no other field there is no PATCH, hence the single request. The reply is then the data
  // itself, without the `type_change` wrapper of a combined edit.
  auto r = page({"edit", "acme/bolt", "--type", "skill", "--dry-run"}, true);
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(bodies("POST", "/api/pages/acme/bolt/type"), std::vector<std::string>{R"({"type":"skill","dry_run":true})"});
  EXPECT_EQ(wiki.request_count(), 1u);
  const Json env = parse_json(r.out);
  EXPECT_EQ(json::compact(env["data"]), R"({"dry_run":true,"from":"app","to":"skill"})");
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"PAGE_TYPE_DRY_RUN"});
}

TEST_F(PageWrites, EditFieldBodies) {
  wiki.route("PATCH", "/api/pages/acme/bolt", Reply::json(200, R"({"ok":true})"));
  // A source URL without a tool still sends the `tool` key, as an empty string.
  auto url = page({"edit", "acme/bolt", "--source-url", "https://s.example/x"});
  ASSERT_EQ(url.status, 0) << url;
  // Repeated --tag options are gathered into one list, which the message below says replaces the
  // previous tags.
  auto tags = page({"edit", "acme/bolt", "--title", "T", "--tag", "a", "--tag", "b"}, true);
  ASSERT_EQ(tags.status, 0) << tags;
  EXPECT_EQ(bodies("PATCH", "/api/pages/acme/bolt"),
            (std::vector<std::string>{
                R"({"source":{"tool":"","url":"https://s.example/x"},"changelog":"Edited via zorv-wiki: source"})",
                R"({"title":"T","tags":["a","b"],"changelog":"Edited via zorv-wiki: title, tags"})"}));
  const Json env = parse_json(tags.out);
  const Json* edited = hint(env, "PAGE_EDITED");
  ASSERT_NE(edited, nullptr) << tags;
  EXPECT_EQ((*edited)["message"], "page.json updated, committed (\"Edited via zorv-wiki: title, tags\"), and "
                                  "reindexed in one call; the tag set you pass REPLACES the previous set");
}

TEST_F(PageWrites, AuthorSendsTheHandleAsGiven) {
  wiki.route("POST", "/api/pages/acme/bolt/author", Reply::json(200, R"({"author":"bob"})"));
  // Without --user the body is an empty object and names nobody.
  ASSERT_EQ(page({"author", "acme/bolt"}).status, 0);
  auto r = page({"author", "acme/bolt", "--user", "@bob"});
  ASSERT_EQ(r.status, 0) << r;
  // The "@" stays in the handle, unlike in a merge target, where it is removed.
  EXPECT_EQ(bodies("POST", "/api/pages/acme/bolt/author"), (std::vector<std::string>{"{}", R"({"user":"@bob"})"}));
  EXPECT_EQ(parse_json(r.out), parse_json(R"({"author":"bob"})"));
}

// ---- page merge

TEST_F(PageWrites, MergeNormalizesIntoAndPrintsTwoLines) {
  wiki.route("POST", "/api/pages/old/dup/merge",
             Reply::json(200, R"({"from":"old/dup","into":"acme/keep","dependents":1})"));
  // The target may be a full wiki address, here with a trailing slash, or a reference with "@" in
  // front; both arrive as plain acme/keep.
  auto url = page({"merge", "old/dup", "--into", wiki.url("/acme/keep/")});
  ASSERT_EQ(url.status, 0) << url;
  // One dependent also checks the singular wording, "dependent follows".
  EXPECT_EQ(url.out, "merged old/dup into acme/keep\n  1 dependent follows the redirect\n");
  auto at = page({"merge", "old/dup", "--into", "@acme/keep", "--dry-run"});
  ASSERT_EQ(at.status, 0) << at;
  // The route returns the same reply as for the real merge, so the different wording can only come
  // from the --dry-run option.
  EXPECT_EQ(at.out, "dry run: old/dup would retire into acme/keep; nothing changed\n  1 dependent follows the redirect\n");
  EXPECT_EQ(bodies("POST", "/api/pages/old/dup/merge"),
            (std::vector<std::string>{R"({"into":"acme/keep"})", R"({"into":"acme/keep","dry_run":true})"}));
  auto json = page({"merge", "old/dup", "--into", "acme/keep"}, true);
  ASSERT_EQ(json.status, 0) << json;
  // The local variable `json` does not hide the namespace here: a name in front of "::" is looked
  // up among namespaces and types, not variables.
  EXPECT_EQ(json::compact(parse_json(json.out)["data"]), R"({"from":"old/dup","into":"acme/keep","dependents":1})");
}

// ---- page workspace

constexpr const char* kWorkspace = R"({"path":"kestane/workspace.json","identity":"acme/bench#kestane/workspace.json",
  "workspace":{"name":"main","root":{"tabs":[{"panel":{"app":{"displayName":"Code","url":"https://c"}}}],
  "activeTabIndex":0}},"apps":[{"ref":"acme/scope","declared":true,"exists":true,"launchable":false,
  "requires":{"os":"win"}},{"declared":"yes"}],"apply":{"command":"zorv-cli kestane workspace apply acme/bench --now"}})";

TEST_F(PageWrites, WorkspaceBareReferenceListsVariants) {
  wiki.route("GET", "/api/pages/acme/bench/workspace", Reply::json(200, kWorkspace));
  // Of these five entries two count as variants. The first is the workspace already shown, and two
  // have an empty or absent identity. The last has no name and is listed without parentheses.
  wiki.route("GET", "/api/pages/acme/bench/workspaces",
             Reply::json(200, R"({"workspaces":[{"identity":"acme/bench#kestane/workspace.json","name":"main"},
               {"identity":"acme/bench#kestane/workspaces/lab.json","name":"Lab"},{"identity":""},{"name":"x"},
               {"identity":"acme/bench#kestane/workspaces/field.json"}]})"));
  auto r = page({"workspace", "acme/bench"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(parse_json(r.out), parse_json(kWorkspace));
  // Cuts off the hints, which follow the summary on the same stream, so that a match below cannot
  // come from them.
  const std::string text = r.err.substr(0, r.err.find("hint ["));
  EXPECT_EQ(text.substr(0, text.find("\n") + 1), "workspace 'main':\n") << r;
  // The second app has no `ref` and is shown as "?". Its `declared` is the string "yes", not a
  // JSON true, and therefore prints as false; an absent `latest` prints as "-".
  EXPECT_NE(text.find("apps:\n  acme/scope  declared:true exists:true latest:- launchable:false\n requires:"
                      "{\"os\":\"win\"}\n  ?  declared:false exists:false latest:- launchable:false\n"),
            std::string::npos)
      << r;
  EXPECT_NE(text.find("variants:\n  acme/bench#kestane/workspaces/lab.json  (Lab)\n"
                      "  acme/bench#kestane/workspaces/field.json\n"),
            std::string::npos)
      << r;

  auto j = page({"workspace", "acme/bench"}, true);
  ASSERT_EQ(j.status, 0) << j;
  // In JSON mode the summary is left out altogether, and the advice moves into the envelope.
  EXPECT_EQ(j.err, "") << j;
  const Json env = parse_json(j.out);
  EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"WORKSPACE_APPLY", "WORKSPACE_VARIANTS"}));
  EXPECT_EQ((*hint(env, "WORKSPACE_APPLY"))["cmd"], "zorv-cli kestane workspace apply acme/bench --now");
  EXPECT_NE((*hint(env, "WORKSPACE_VARIANTS"))["message"].get<std::string>().find(
                "carries 2 named benches: acme/bench#kestane/workspaces/lab.json, "
                "acme/bench#kestane/workspaces/field.json."),
            std::string::npos);
  // Finding the code at position 0 of the text from the first "hint [" onwards means that the
  // apply hint is printed before the others.
  EXPECT_EQ(r.err.substr(r.err.find("hint [")).find("hint [WORKSPACE_APPLY]"), 0u) << r;
}

TEST_F(PageWrites, WorkspaceVariantPathAndMismatch) {
  // The part after "#" is sent as the `path` query with its slashes encoded as %2F. For any other
  // query the handler answers with the default workspace, like a server that falls back without
  // saying so.
  wiki.route("GET", "/api/pages/acme/bench/workspace", [](const Request& req) {
    if (req.query() == "path=kestane%2Fworkspaces%2Flab.json")
      return Reply::json(200, R"({"path":"kestane/workspaces/lab.json","identity":"acme/bench#lab x"})");
    return Reply::json(200, R"({"path":"kestane/workspace.json"})");
  });
  auto ok = page({"workspace", "acme/bench#kestane/workspaces/lab.json"}, true);
  ASSERT_EQ(ok.status, 0) << ok;
  const Json ok_env = parse_json(ok.out);
  // The reply has no apply command, so the expected one is put together from its identity, quoted
  // because of the space.
  EXPECT_EQ((*hint(ok_env, "WORKSPACE_APPLY"))["cmd"], "zorv-cli kestane workspace apply 'acme/bench#lab x'");
  // A reference that already names a variant does not ask for the list of variants.
  EXPECT_EQ(wiki.requests_to("GET", "/api/pages/acme/bench/workspaces").size(), 0u);

  // The request gets status 200, but the path in the reply is not the one asked for. That
  // difference alone turns it into an error, so the default workspace is not taken for the
  // variant.
  auto bad = page({"workspace", "acme/bench#kestane/workspaces/gone.json"}, true);
  EXPECT_EQ(bad.status, 1) << bad;
  EXPECT_EQ(bad.out, "");
  const Json env = parse_json(bad.err);
  EXPECT_EQ(env["status"], "error");
  EXPECT_EQ(json::compact(env["data"]),
            R"({"requested":"kestane/workspaces/gone.json","resolved":"kestane/workspace.json"})");
  EXPECT_EQ(hint_codes(env), std::vector<std::string>{"WORKSPACE_VARIANT_NOT_FOUND"});
  EXPECT_EQ(env["hints"][0]["message"], "'kestane/workspaces/gone.json' does not exist on acme/bench (the server "
                                        "resolved 'kestane/workspace.json' instead)");

  // A "#" with nothing after it belongs to the reference; no apply hint without a server command.
  wiki.clear_requests();
  wiki.route("GET", "/api/pages/bench#/workspace", Reply::json(200, R"({"identity":"i"})"));
  auto hash = page({"workspace", "bench#"}, true);
  ASSERT_EQ(hash.status, 0) << hash;
  // The route is registered with a plain "#", while the raw target shows it encoded. Sent as it
  // is, the "#" would start a fragment and cut the path short.
  EXPECT_EQ(wiki.requests().at(0).target, "/api/pages/bench%23/workspace");
  EXPECT_TRUE(hint_codes(parse_json(hash.out)).empty()) << hash;
}

// ---- page stats

TEST_F(PageWrites, StatsEnrichesThePageInOrder) {
  // The reply combines several cases: a type of component, a relative thumbnail without a kind, a
  // `size` that the model bounds override, a readme, a fork count and an earlier page merged into
  // this one.
  wiki.route("GET", "/api/pages/acme/bolt",
             Reply::json(200, R"({"page":{"public_id":"pg_1","thumbnail":"/t/bolt.png","type":"component",
               "owner":"acme","slug":"bolt","readme":"hello","merged_from":[{"ref":"old/bolt"}]},"size":"old",
               "model_bounds":{"size":[1,2,3]},"fork_count":2})"));
  auto r = page({"stats", "acme/bolt"}, true);
  ASSERT_EQ(r.status, 0) << r;
  // One request is enough for a component page; the hardware page in the next test also asks for
  // its layouts.
  EXPECT_EQ(wiki.request_count(), 1u);
  const Json env = parse_json(r.out);
  const Json& data = env["data"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : data.items()) keys.push_back(k);
  // Keys from the reply keep their places and the added ones follow. `size` stays second because
  // its value is replaced where it stands: [1,2,3] gives "1 x 2 x 3 mm".
  EXPECT_EQ(keys, (std::vector<std::string>{"page", "size", "model_bounds", "fork_count", "public_id", "permalink",
                                            "thumbnail_url", "thumbnail_kind"}));
  EXPECT_EQ(data["permalink"], wiki.url("/p/pg_1"));
  EXPECT_EQ(data["thumbnail_url"], wiki.url("/t/bolt.png"));
  // The key is present, as the list above shows, and null because the page did not state a kind.
  EXPECT_TRUE(data["thumbnail_kind"].is_null());
  EXPECT_EQ(data["size"], "1 x 2 x 3 mm");
  EXPECT_FALSE(data["page"].contains("readme"));
  const std::vector<std::string> got = hint_codes(env);
  EXPECT_EQ(got, (std::vector<std::string>{"MERGED_FROM", "HAS_FORKS", "README_OMITTED"}));
}

TEST_F(PageWrites, StatsThumbnailOnAnotherOriginAndHardwareLayouts) {
  // The thumbnail lies on another host, so no address is passed on, and the kind is left out with
  // it even though the page states one.
  wiki.route("GET", "/api/pages/acme/board",
             Reply::json(200, R"({"page":{"thumbnail":"https://elsewhere.example/t.png","thumbnail_kind":"png",
               "type":"hardware","owner":"acme","slug":"board"}})"));
  // Layouts are an extra: when this request fails the command still succeeds and the key is simply
  // absent.
  wiki.route("GET", "/api/pages/acme/board/layouts", Reply::json(404, R"({"error":"no"})"));
  auto r = page({"stats", "acme/board"});
  ASSERT_EQ(r.status, 0) << r;
  const Json data = parse_json(r.out);
  EXPECT_FALSE(data.contains("thumbnail_url")) << r;
  EXPECT_FALSE(data.contains("thumbnail_kind")) << r;
  EXPECT_FALSE(data.contains("layouts")) << r;
  EXPECT_EQ(wiki.requests_to("GET", "/api/pages/acme/board/layouts").size(), 1u);

  // Replaces the 404 for a second run. Three entries, two of them "ok" and one without a status,
  // are summed up as "3 (2 ok, 1 unchecked)".
  wiki.route("GET", "/api/pages/acme/board/layouts",
             Reply::json(200, R"({"layouts":[{"status":"ok"},{"status":"ok"},{}]})"));
  auto with_layouts = page({"stats", "acme/board"});
  ASSERT_EQ(with_layouts.status, 0) << with_layouts;
  EXPECT_EQ(parse_json(with_layouts.out)["layouts"], "3 (2 ok, 1 unchecked)") << with_layouts;
}

TEST_F(PageWrites, StatsFailureAndClimbingReferences) {
  wiki.route("GET", "/api/pages/acme/gone", Reply::json(404, R"({"code":"PAGE_NOT_FOUND","error":"no"})"));
  auto r = page({"stats", "acme/gone"}, true);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(parse_json(r.err)["status"], "error") << r;

  // A reference that climbs out of the page routes never leaves the program.
  wiki.clear_requests();
  // Covers ".." as the slug and as the owner. Left in the path, either could be resolved to a
  // different route than the one meant.
  for (const char* ref : {"acme/..", "../x"}) {
    auto up = page({"edit", ref, "--title", "T"});
    EXPECT_EQ(up.status, 1) << up;
    EXPECT_NE(up.err.find("path segment. Nothing was sent."), std::string::npos) << up;
  }
  EXPECT_EQ(wiki.request_count(), 0u);
}

}  // namespace
}  // namespace zw::test
