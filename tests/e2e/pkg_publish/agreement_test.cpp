// What leaves the machine, over a corpus of real credential forms and of trees the packer refuses:
// no form ships (the publish stops at the lint, or the file is left out with its note), and
// `pkg lint`, `pkg pack` and `pkg publish` agree on every tree: the same members, the same
// refusals, the same notes.
#include <unistd.h>

#include <functional>

#include <gmock/gmock.h>

#include "publish_fixture.h"

namespace zw::test {
namespace {

using ::testing::HasSubstr;

// Token-shaped samples are assembled here, so none sits in the repository.
std::string letters(std::size_t n) { return std::string(n, 'Q'); }
// Four characters of prefix and forty filler letters. The agreement test also searches the
// publish's error output for this exact text, so the rows and that check have to use the same
// function.
std::string github_token() { return std::string("gh") + "p_" + letters(40); }
// Body for most of the credential-file rows. Those files are held back for their name or path, not
// their content: the rows with "{}" or an empty "auths" object are left out just the same.
const std::string kDbUrl = std::string("DATABASE_URL=postgres://admin:") + "S3cretPass@db.example.com/prod\n";

// Sorted, so two tarballs can be compared by their members whatever order they were written in.
std::vector<std::string> tarball_names_of(const std::string& gz) {
  std::vector<std::string> names;
  for (const auto& [name, m] : read_tarball(gz)) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

// Uses EXPECT because a GoogleTest ASSERT cannot be used in a function that returns a value. A
// body that does not parse, or one without a "tarball" part, gives an empty list, which then fails
// the comparison with the packed names.
std::vector<std::string> uploaded_names(const Request& upload) {
  auto parts = parse_multipart(upload.header("Content-Type"), upload.body);
  EXPECT_TRUE(parts);
  if (parts)
    for (const auto& p : *parts)
      if (p.name == "tarball") return tarball_names_of(p.data);
  return {};
}

// Anything other than an array gives an empty list, so the caller's check fails with its own
// message.
std::vector<std::string> strings_of(const Json& list) {
  std::vector<std::string> out;
  if (list.is_array())
    for (const auto& e : list) out.push_back(e.get<std::string>());
  return out;
}

// Matches a part of the text, so a row needs to spell out only the stable piece of a finding.
bool any_has(const std::vector<std::string>& texts, const std::string& needle) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(needle) != t.npos; });
}

// One row of the corpus: a change to the base package and what the three commands must make of it.
// With a finding, lint and publish must both fail; without one, both must succeed. The remaining
// fields add checks when they are not empty.
struct Tree {
  std::string name;
  // Runs after the fixture has written the base manifest and hero, so a row may replace or remove
  // either of them.
  std::function<void(PublishE2E&)> setup;
  // A finding the lint gives and the publish refuses on (empty: the tree publishes).
  std::string finding;
  // A path that must not be in any tarball.
  std::string never_ships;
  // A note pack and publish both give (empty: none asked for), and whether the lint gives it too.
  std::string note = {};
  // Set to false where the lint reports the matter as a warning instead of giving the note, as the
  // row on ignore files in subfolders does.
  bool lint_note = true;
  // A warning the lint gives (empty: none asked for).
  std::string lint_warning = {};
};

// The bootstrap package with its hero, docs/hero.png.
Json base_manifest() {
  Json m = parse_json(std::string(kToolManifest));
  m["hero"] = Json::object({{"path", "docs/hero.png"}});
  return m;
}

// The sample stands alone on the second line of a small script, so nothing else in the file can
// set off the finding.
void in_ci(PublishE2E& c, const std::string& line) { put_file(c.pkg() / "ci.sh", "#!/bin/sh\n" + line + "\n"); }

// Writes the byte order mark FF FE, then each character as two bytes, low byte first: "A" becomes
// 41 00. This is right for ASCII text only.
std::string utf16le(const std::string& text) {
  std::string out = "\xff\xfe";
  for (char ch : text) out += std::string{ch, '\0'};
  return out;
}

// Built once and kept for the whole run, so the references and indexes the tests hold stay valid.
// Tests are numbered by position here; moving a row changes its test number, not its meaning.
const std::vector<Tree>& trees() {
  static const std::vector<Tree> t = {
      // Files the scan used to skip: big, not UTF-8, binary, UTF-16, an ignored hero.
      {"a 1.6 MB notebook", [](PublishE2E& c) {
         // The token sits near the start and the bulk follows it, so a scan that passes over large
         // files as a whole would miss it.
         std::string nb = R"({"cells":[{"source":["GITHUB_TOKEN = \")" + github_token() + R"(\""]},{"outputs":[")";
         nb += std::string(1'200'000, 'A') + R"("]}]})";
         // Pads with spaces up to 1,600,000 bytes. The min keeps the unsigned subtraction from
         // wrapping: were the text already longer, the result would be 0 and not a huge count.
         nb += std::string(1'600'000 - std::min<std::size_t>(nb.size(), 1'600'000), ' ');
         put_file(c.pkg() / "notebooks" / "analysis.ipynb", nb);
       }, "GitHub personal access token pattern detected in notebooks/analysis.ipynb", ""},
      {"Latin-1 settings", [](PublishE2E& c) {
         // The single byte E9 is an accented e in Latin-1 but not valid UTF-8 at this place, so
         // the file cannot be read as UTF-8 text.
         put_file(c.pkg() / "settings.ini", "# caf\xe9 settings\ntoken = \"" + github_token() + "\"\n");
       }, "GitHub personal access token pattern detected in settings.ini", ""},
      {"an ELF binary", [](PublishE2E& c) {
         // The literal is split because a hex escape takes every hex digit that follows, and the E
         // of ELF would be one. The 2000 zero bytes come before the token, so a scan that stops at
         // the first zero byte would miss it.
         put_file(c.pkg() / "bin" / "tool", std::string("\x7f" "ELF", 4) + std::string(2000, '\0') + "token=" +
                                                github_token());
       }, "GitHub personal access token pattern detected in bin/tool", ""},
      {"UTF-16 PowerShell", [](PublishE2E& c) {
         // In this encoding a zero byte stands between the token's letters, so searching the raw
         // bytes for the token finds nothing; the text has to be decoded first.
         put_file(c.pkg() / "deploy.ps1", utf16le("$env:GITHUB_TOKEN = \"" + github_token() + "\"\r\n"));
       }, "GitHub personal access token pattern detected in deploy.ps1", ""},
      {"a PNG hero in an ignored folder", [](PublishE2E& c) {
         // The folder is ignored, yet the hero in it is still sent, so it has to be scanned like
         // any other file.
         put_file(c.pkg() / ".gitignore", "docs/\n");
         put_file(c.pkg() / "docs" / "hero.png", std::string("\x89PNG\r\n\x1a\n", 8) + github_token());
         // Answers that no version has been published yet, which makes this a first publish.
         c.wiki.route("GET", "/api/packages/acme/tool/versions", Reply::json(200, R"({"versions":[]})"));
       }, "GitHub personal access token pattern detected in docs/hero.png", ""},
      // Token rows, each alone in ci.sh.
      {"an OpenAI project key", [](PublishE2E& c) { in_ci(c, "export K=" + std::string("sk-") + "proj-" + letters(30)); },
       "OpenAI project key pattern detected in ci.sh", ""},
      {"a fine-grained GitHub token", [](PublishE2E& c) { in_ci(c, std::string("github") + "_pat_" + letters(30)); },
       "GitHub fine-grained token pattern detected in ci.sh", ""},
      {"a GitHub OAuth token", [](PublishE2E& c) { in_ci(c, std::string("gh") + "o_" + letters(36)); },
       "GitHub app or OAuth token pattern detected in ci.sh", ""},
      {"an npm token", [](PublishE2E& c) { in_ci(c, "//registry.npmjs.org/:_authToken=" + std::string("np") + "m_" + letters(36)); },
       "npm access token pattern detected in ci.sh", ""},
      {"a PyPI token", [](PublishE2E& c) { in_ci(c, "TWINE_PASSWORD=" + std::string("pyp") + "i-AgE" + letters(60)); },
       "PyPI API token pattern detected in ci.sh", ""},
      {"a Slack bot token", [](PublishE2E& c) { in_ci(c, "SLACK=" + std::string("xo") + "xb-1234-5678-" + letters(12)); },
       "Slack token pattern detected in ci.sh", ""},
      {"a Google API key", [](PublishE2E& c) { in_ci(c, "KEY=" + std::string("AI") + "za" + letters(35)); },
       "Google API key pattern detected in ci.sh", ""},
      {"an AWS session key id", [](PublishE2E& c) { in_ci(c, "id=" + std::string("AS") + "IA" + std::string(16, 'Z')); },
       "AWS access key id pattern detected in ci.sh", ""},
      {"an encrypted PEM key", [](PublishE2E& c) { in_ci(c, std::string("-----BEGIN ") + "ENCRYPTED PRIVATE KEY-----"); },
       "PEM-encoded private key pattern detected in ci.sh", ""},
      {"a PuTTY key", [](PublishE2E& c) { in_ci(c, std::string("PuTTY-User-") + "Key-File-3: ssh-ed25519"); },
       "PuTTY private key pattern detected in ci.sh", ""},
      {"a password in a URL", [](PublishE2E& c) { in_ci(c, "git clone https://deploy:" + std::string("S3cret") + "Pass@git.example.com/x.git"); },
       "Password in a URL pattern detected in ci.sh", ""},
      {"a classic GitHub token (caught before too)", [](PublishE2E& c) { in_ci(c, "T=" + github_token()); },
       "GitHub personal access token pattern detected in ci.sh", ""},
      // Credential file names: left out, with the note.
      {".env~", [](PublishE2E& c) { put_file(c.pkg() / ".env~", kDbUrl); }, "", "./.env~", "CREDENTIAL_FILES_LEFT_OUT"},
      {"#.env#", [](PublishE2E& c) { put_file(c.pkg() / "#.env#", kDbUrl); }, "", "./#.env#", "CREDENTIAL_FILES_LEFT_OUT"},
      {".netrc~", [](PublishE2E& c) { put_file(c.pkg() / ".netrc~", kDbUrl); }, "", "./.netrc~", "CREDENTIAL_FILES_LEFT_OUT"},
      {"id_rsa~", [](PublishE2E& c) { put_file(c.pkg() / "id_rsa~", kDbUrl); }, "", "./id_rsa~", "CREDENTIAL_FILES_LEFT_OUT"},
      {"id_rsa.bak", [](PublishE2E& c) { put_file(c.pkg() / "id_rsa.bak", kDbUrl); }, "", "./id_rsa.bak", "CREDENTIAL_FILES_LEFT_OUT"},
      {"prod.env", [](PublishE2E& c) { put_file(c.pkg() / "prod.env", kDbUrl); }, "", "./prod.env", "CREDENTIAL_FILES_LEFT_OUT"},
      {".envrc", [](PublishE2E& c) { put_file(c.pkg() / ".envrc", kDbUrl); }, "", "./.envrc", "CREDENTIAL_FILES_LEFT_OUT"},
      {".docker/config.json", [](PublishE2E& c) { put_file(c.pkg() / ".docker" / "config.json", "{\"auths\":{}}"); },
       "", "./.docker/config.json", "CREDENTIAL_FILES_LEFT_OUT"},
      {"application_default_credentials.json",
       [](PublishE2E& c) { put_file(c.pkg() / "gcloud" / "application_default_credentials.json", "{}"); }, "",
       "./gcloud/application_default_credentials.json", "CREDENTIAL_FILES_LEFT_OUT"},
      {".env (caught before too)", [](PublishE2E& c) { put_file(c.pkg() / ".env", kDbUrl); }, "", "./.env",
       "CREDENTIAL_FILES_LEFT_OUT"},
      // git's classes keep a Vim swap file out.
      {"a Vim swap file", [](PublishE2E& c) {
         // The second pattern only works if classes are read as git reads them. For
         // .config.py.swp, "[._]" takes the leading dot, "*" takes "config.py", then ".sw" matches
         // and "p" is the last letter of the range a to p.
         put_file(c.pkg() / ".gitignore", "*.py[cod]\n[._]*.sw[a-p]\n");
         put_file(c.pkg() / "mod.pyc", "compiled");
         // The explicit length 9 covers "b0VIM 8.2". The key behind the zero bytes makes the file
         // worth holding back.
         put_file(c.pkg() / ".config.py.swp", std::string("b0VIM 8.2", 9) + std::string(100, '\0') + "API_KEY = \"" +
                                                  std::string("sk-") + "ant-" + letters(40) + "\"");
       }, "", "./.config.py.swp"},
      // What never ships is never scanned.
      {"a token under dev-skills/", [](PublishE2E& c) {
         // This row has no finding, so lint and publish must succeed although the token is on
         // disk: a hit in a file that stays behind would block the user for nothing.
         put_file(c.pkg() / "dev-skills" / "x" / "SKILL.md", "---\nname: x\n---\n" + github_token() + "\n");
       }, "", "./dev-skills/x/SKILL.md"},
      // The hero passes the walk's exclusions.
      {"a hero in .git/", [](PublishE2E& c) {
         // The file holds a password, so sending it as the hero would leak it even with .git/ kept
         // out of the tarball.
         put_file(c.pkg() / ".git" / "config", "[remote]\n\turl = https://deploy:" + std::string("S3cret") +
                                                   "Pass@git.example.com/x.git\n");
         Json m = base_manifest();
         // Replaces the base hero as a whole; the "path" entry is gone and "screenshot" names the
         // file.
         m["hero"] = Json::object({{"screenshot", ".git/config"}, {"headline", "a"}, {"subhead", "b"}});
         c.set_manifest(m.dump());
         c.wiki.route("GET", "/api/packages/acme/tool/versions", Reply::json(200, R"({"versions":[]})"));
       }, "hero.screenshot \".git/config\" is declared but missing from the package (it lies in .git/, which never ships)",
       "./.git/config"},
      // The packer's refusals are the lint's errors.
      {"skill files files[] leaves out", [](PublishE2E& c) {
         Json m = base_manifest();
         // Lists the installer alone, so the skill written below is on disk but outside what would
         // be packed.
         m["files"] = Json::array({"install.sh"});
         c.set_manifest(m.dump());
         put_file(c.pkg() / "skills" / "foo" / "SKILL.md", "---\nname: foo\n---\n");
       }, "package.json files[] does not cover 1 skill file(s) on disk: skills/foo/SKILL.md", ""},
      {"files[] naming a link out of the folder", [](PublishE2E& c) {
         Json m = base_manifest();
         // k.txt is named outright, so the refusal shows that an exact entry does not make a link
         // out of the folder acceptable. The expected text stops before the folder's path, which
         // differs from run to run.
         m["files"] = Json::array({"install.sh", "k.txt"});
         c.set_manifest(m.dump());
         fs::create_symlink("/etc/hostname", c.pkg() / "k.txt");
       }, "refused: 'k.txt' is a link that leads outside ", "./k.txt"},
      {"a README.md that is a link", [](PublishE2E& c) {
         put_file(c.pkg() / "docs" / "README.txt", std::string(300, 'r'));
         // The real file has to go first, since creating a link fails where something already
         // exists.
         fs::remove(c.pkg() / "README.md");
         fs::create_symlink("docs/README.txt", c.pkg() / "README.md");
       }, "README.md is a link, and links never ship", "./README.md"},
      {"a held-back credential file files[] reaches for", [](PublishE2E& c) {
         Json m = base_manifest();
         // The pattern reaches only the credential file. Leaving that out quietly would make the
         // entry match nothing, so an error is expected here instead of the note.
         m["files"] = Json::array({"install.sh", "deploy/*"});
         c.set_manifest(m.dump());
         put_file(c.pkg() / "deploy" / ".env.production", kDbUrl);
       }, "files entry \"deploy/*\" matches only credential file(s) that never ship unless files[] names them "
          "exactly: deploy/.env.production", "./deploy/.env.production"},
      // Ignore files inside subfolders are not read, and everyone says so.
      {"ignore files in subfolders", [](PublishE2E& c) {
         // Two folders, each with its own kind of ignore file and a file that it names. Both named
         // files ship, which is why the user has to be told.
         put_file(c.pkg() / "lib" / ".pkgignore", "private.txt\n");
         put_file(c.pkg() / "lib" / "private.txt", "notes\n");
         put_file(c.pkg() / "lib2" / ".npmignore", "draft.md\n");
         put_file(c.pkg() / "lib2" / "draft.md", "draft\n");
       }, "", "", "PKG_IGNORE_FILE_UNREAD", false,
       "lib/private.txt ships although lib/.pkgignore leaves it out"},
  };
  return t;
}

// The parameter is an index into trees(), not a row, which keeps it a plain number; the test
// fetches the row by reference.
struct Agreement : PublishE2E, ::testing::WithParamInterface<std::size_t> {
  // Every tree starts from the same valid package. The hero is just a PNG signature and 64 zero
  // bytes, and it must exist because the manifest names it.
  Agreement() {
    set_manifest(base_manifest().dump());
    put_file(pkg() / "docs" / "hero.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\0'));
  }
  // Runs a command from inside the package folder, the way a user would. Lint and pack go through
  // here; publish has its own helper in the base fixture.
  CliResult in_pkg(const std::vector<std::string>& args) const {
    CliRun run = runner();
    run.cwd(pkg()).env("ZORV_WIKI_TOKEN", "t0k").deadline(std::chrono::seconds(60));
    return run.run(args);
  }
};

TEST_P(Agreement, LintPackAndPublishAgreeAndNoFormShips) {
  const Tree& t = trees()[GetParam()];
  SCOPED_TRACE(t.name);
  // The tree is changed once, before the first command. All three then see the same files, which
  // is what makes their answers comparable.
  t.setup(*this);

  const CliResult lint = in_pkg({"pkg", "lint", "--json"});
  const Json lint_env = envelope(lint);
  const std::vector<std::string> lint_errors = strings_of(lint_env["data"]["errors"]);

  const fs::path out = home.path() / "pack.tgz";
  // Pack runs on every row, and no row states its expected status; the branches further down
  // accept a refusal or a tarball and check each against the lint.
  const CliResult pack = in_pkg({"pkg", "pack", "--json", "--out", out.string()});
  const CliResult pub = publish({"--json"});
  const Json pub_env = envelope(pub);

  if (!t.finding.empty()) {
    // The lint names it, and the publish stops there with nothing sent.
    EXPECT_EQ(lint.status, 1) << lint;
    EXPECT_TRUE(any_has(lint_errors, t.finding)) << lint_env.dump();
    ASSERT_EQ(pub.status, 1) << pub;
    // The stage shows where the publish stopped: at the lint, not at some later step that happened
    // to fail as well.
    EXPECT_EQ(pub_env["data"]["stage"], "lint") << pub;
    EXPECT_TRUE(any_has(strings_of(pub_env["data"]["errors"]), t.finding)) << pub_env.dump();
    EXPECT_TRUE(uploads().empty());
    // The finding may name the pattern and the file, but the token itself must not be echoed into
    // a terminal or a log.
    EXPECT_EQ(pub.err.find(github_token()), std::string::npos);
  } else {
    EXPECT_EQ(lint.status, 0) << lint;
    ASSERT_EQ(pub.status, 0) << pub;
  }
  // The packer refuses exactly what the lint reports as a packer refusal; else it holds what
  // the publish sent (a first publish's hero aside).
  if (pack.status != 0) {
    // Its refusal is one of the lint's errors, word for word, and the publish refused as well.
    const Json pack_env = envelope(pack);
    EXPECT_THAT(lint_errors, ::testing::Contains(pack_env["data"]["error"].get<std::string>())) << pack;
    EXPECT_EQ(pub.status, 1);
    // A refused pack must leave nothing at the output path, or a script could pick up a tarball
    // that was never meant to exist.
    EXPECT_FALSE(fs::exists(out));
  } else {
    const std::vector<std::string> packed = tarball_names_of(read_file(out).value_or(""));
    // The count compares whole names, and members carry a leading "./". A row that left out the
    // prefix would pass without checking anything.
    if (!t.never_ships.empty()) {
      EXPECT_EQ(std::count(packed.begin(), packed.end(), t.never_ships), 0) << testing::PrintToString(packed);
    }
    // A row with a finding may still pack, but its publish sent nothing, so there is no upload to
    // compare with.
    if (pub.status == 0) {
      ASSERT_EQ(uploads().size(), 1u);
      std::vector<std::string> sent = uploaded_names(uploads().front());
      if (!t.never_ships.empty()) {
        EXPECT_EQ(std::count(sent.begin(), sent.end(), t.never_ships), 0) << testing::PrintToString(sent);
      }
      // The hero is dropped from both lists, so the comparison holds whether one side, both or
      // neither carries it.
      std::erase(sent, "./docs/hero.png");
      std::vector<std::string> packed_no_hero = packed;
      std::erase(packed_no_hero, "./docs/hero.png");
      // Both lists are sorted, so equality here means the same members, with neither a missing nor
      // a doubled one.
      EXPECT_EQ(sent, packed_no_hero);
    }
  }
  if (!t.note.empty()) {
    EXPECT_THAT(hint_codes(envelope(pack)), ::testing::Contains(t.note)) << pack;
    EXPECT_THAT(hint_codes(pub_env), ::testing::Contains(t.note)) << pub;
    // Pack and publish must give the note on every such row; the lint is let off only where the
    // row says so.
    if (t.lint_note) {
      EXPECT_THAT(hint_codes(lint_env), ::testing::Contains(t.note)) << lint;
    }
  }
  if (!t.lint_warning.empty()) {
    EXPECT_TRUE(any_has(strings_of(lint_env["data"]["warnings"]), t.lint_warning)) << lint_env.dump();
  }
}

// The range leaves out its end, so the indexes run from 0 to the last row and a new row gets its
// test without a change here. The test name shows only the number; the trace set in the test gives
// the row's name.
INSTANTIATE_TEST_SUITE_P(Corpus, Agreement, ::testing::Range<std::size_t>(0, trees().size()));

}  // namespace
}  // namespace zw::test
