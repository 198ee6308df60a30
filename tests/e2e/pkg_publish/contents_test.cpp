// `pkg publish` and what leaves the machine: the files the lint looks inside are the files the
// tarball holds, credential files stay home, and a folder that cannot be read stops the run.
#include <unistd.h>

#include <functional>

#include <gmock/gmock.h>

#include "publish_fixture.h"
#include "support/test_paths.h"

namespace zw::test {
namespace {

using ::testing::HasSubstr;

// Samples are assembled here, so no token-shaped text sits in the repository.
std::string github_token() { return std::string("gh") + "p_" + std::string(40, 'Q'); }
std::string aws_secret_line() {
  return std::string("AWS_SECRET") + "_ACCESS_KEY=" + "wJalrXUtnFEMI/K7MDENG/bPxRfiCY" + "EXAMPLEKEY\n";
}

std::vector<std::string> tarball_names(const Request& upload) {
  auto parts = parse_multipart(upload.header("Content-Type"), upload.body);
  EXPECT_TRUE(parts);
  std::vector<std::string> names;
  if (!parts) return names;
  for (const auto& p : *parts)
    if (p.name == "tarball")
      for (const auto& [name, m] : read_tarball(p.data)) names.push_back(name);
  return names;
}

struct Contents : PublishE2E {
  // No version yet: a first publish, which ships the declared hero.
  void first_publish() {
    wiki.route("GET", "/api/packages/acme/tool/versions", Reply::json(200, R"({"versions":[]})"));
    wiki.route("GET", "/api/packages/acme/tool/dist-tags", Reply::json(200, R"({"dist_tags":{}})"));
  }
  void with_hero(const std::string& key, const std::string& path) {
    Json m = parse_json(std::string(kToolManifest));
    m["hero"] = Json::object({{key, path}});
    set_manifest(m.dump());
  }
};

struct SecretCase {
  std::string name;
  std::function<void(Contents&)> setup;
  std::string finding;
};

// Each of these holds a secret the lint must see because the tarball would carry it.
const std::vector<SecretCase>& secret_cases() {
  static const std::vector<SecretCase> cases = {
      {"a name that is not UTF-8",
       [](Contents& c) { put_file(c.pkg() / "conf\xff.txt", "token = \"" + github_token() + "\"\n"); },
       "GitHub personal access token pattern detected in conf\xEF\xBF\xBD.txt"},
      {"a file under a folder whose name is not UTF-8",
       [](Contents& c) { put_file(c.pkg() / "d\xfe" / "inner.txt", github_token() + "\n"); },
       "GitHub personal access token pattern detected in d\xEF\xBF\xBD/inner.txt"},
      {"the declared hero under an ignored folder",
       [](Contents& c) {
         put_file(c.pkg() / ".gitignore", "docs/\n");
         put_file(c.pkg() / "docs" / "hero.png", "token " + github_token() + "\n");
         c.with_hero("path", "docs/hero.png");
         c.first_publish();
       },
       "GitHub personal access token pattern detected in docs/hero.png"},
      {"a file an inner ignore file leaves out",
       [](Contents& c) {
         put_file(c.pkg() / "lib" / ".gitignore", "local.ini\n");
         put_file(c.pkg() / "lib" / "local.ini", aws_secret_line());
       },
       "lib/local.ini ships although lib/.gitignore leaves it out, and it matches a secret pattern"},
      {"a credential file that files[] names",
       [](Contents& c) {
         Json m = parse_json(std::string(kToolManifest));
         m["files"] = Json::array({"install.sh", ".env"});
         c.set_manifest(m.dump());
         put_file(c.pkg() / ".env", "DATABASE_URL=postgres://admin:S3cretPass@db.example.com/prod\n");
       },
       "Credential file .env ships because files[] names it"},
  };
  return cases;
}

struct SecretsShipped : Contents, ::testing::WithParamInterface<std::size_t> {};

TEST_P(SecretsShipped, StopThePublishAtTheLint) {
  const SecretCase& c = secret_cases()[GetParam()];
  SCOPED_TRACE(c.name);
  c.setup(*this);
  {
    const CliResult r = publish({"--json"});
    ASSERT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    const Json env = envelope(r);
    EXPECT_EQ(env["data"]["stage"], "lint") << r;
    bool found = false;
    for (const auto& e : env["data"]["errors"]) found |= e.get<std::string>().find(c.finding) != std::string::npos;
    EXPECT_TRUE(found) << env["data"]["errors"].dump();
    EXPECT_EQ(r.err.find(github_token()), std::string::npos);
    EXPECT_TRUE(uploads().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryShippedFile, SecretsShipped, ::testing::Range<std::size_t>(0, 5));

TEST_F(Contents, CredentialFilesStayOutOfThePackageWithANote) {
  put_file(pkg() / ".env", "DATABASE_URL=postgres://admin:S3cretPass@db.example.com/prod\n");
  put_file(pkg() / "conf" / ".netrc", "machine db.example.com login admin password S3cretPass\n");
  put_file(pkg() / ".env.example", "DATABASE_URL=\n");
  const CliResult r = publish({"--skip-lint", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  const auto ups = uploads();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(tarball_names(ups.front()), (std::vector<std::string>{"./.env.example", "./LICENSE", "./README.md",
                                                                   "./install.sh", "./package.json"}));
  const Json env = envelope(r);
  const Json* note = nullptr;
  for (const auto& h : env["hints"])
    if (h["code"] == "CREDENTIAL_FILES_LEFT_OUT") note = &h;
  ASSERT_NE(note, nullptr) << env["hints"].dump();
  EXPECT_THAT((*note)["message"].get<std::string>(), HasSubstr(".env, conf/.netrc"));
  EXPECT_TRUE(fs::exists(pkg() / ".env"));  // left where it is
}

TEST_F(Contents, ALinkDeclaredAsTheHeroNeverShips) {
  put_file(pkg() / "src" / "a.c", "int private_source;\n");
  fs::create_directories(pkg() / "docs");
  fs::create_symlink("../src/a.c", pkg() / "docs" / "shot.png");
  with_hero("screenshot", "docs/shot.png");
  first_publish();
  const CliResult r = publish({"--skip-lint", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  const auto ups = uploads();
  ASSERT_EQ(ups.size(), 1u);
  const auto names = tarball_names(ups.front());
  EXPECT_EQ(std::count(names.begin(), names.end(), "./docs/shot.png"), 0) << testing::PrintToString(names);
  EXPECT_EQ(std::count(names.begin(), names.end(), "./src/a.c"), 1);
}

// The public hardware precheck refuses or passes on the files the upload carries, not on the folder.
TEST_F(Contents, TheHardwarePrecheckJudgesTheFilesTheTarballHolds) {
  Json m = parse_json(std::string(kToolManifest));
  m["type"] = "hardware";
  m["hero"] = Json::object({{"path", "docs/hero.png"}});
  set_manifest(m.dump());
  wiki.route("GET", "/api/packages/tool/publish-target",
             Reply::json(200, R"({"owner":"acme","exists":true,"visibility":"public"})"));
  put_file(pkg() / "art" / "hero.jpg", "\xff\xd8\xff\xe0 a JPEG photo of the board, long enough");
  fs::create_directories(pkg() / "docs");
  fs::create_symlink("../art/hero.jpg", pkg() / "docs" / "hero.png");

  // The only model sits in dev-skills/, which never ships: refused before anything is sent.
  put_file(pkg() / "dev-skills" / "tool" / "model.glb", "glTF");
  {
    const CliResult r = publish({"--skip-lint", "--json"});
    ASSERT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    const Json env = envelope(r);
    EXPECT_EQ(env["data"]["stage"], "hardware_precheck") << r;
    EXPECT_EQ(hint_codes(env), (std::vector<std::string>{"HARDWARE_3D_MODEL_REQUIRED", "HARDWARE_PRECHECK"}));
    EXPECT_TRUE(uploads().empty());
  }
  // A model that ships passes the gate; the hero is a link, which never ships, so its target is
  // not judged as the hero either.
  put_file(pkg() / "model.glb", "glTF");
  {
    const CliResult r = publish({"--skip-lint", "--json"});
    ASSERT_EQ(r.status, 0) << r;
    for (const std::string& code : hint_codes(envelope(r))) EXPECT_NE(code, "HARDWARE_HERO_INVALID") << r.out;
    const auto ups = uploads();
    ASSERT_EQ(ups.size(), 1u);
    const auto names = tarball_names(ups.front());
    EXPECT_EQ(std::count(names.begin(), names.end(), "./model.glb"), 1) << testing::PrintToString(names);
    EXPECT_EQ(std::count(names.begin(), names.end(), "./docs/hero.png"), 0) << testing::PrintToString(names);
  }
}

TEST_F(Contents, AFolderThatCannotBeReadStopsTheRunBeforeTheUpload) {
  put_file(pkg() / "locked" / "inside.txt", "kept\n");
  fs::permissions(pkg() / "locked", fs::perms::none);
  CliRun run = runner();
  run.cwd(pkg()).env("ZORV_WIKI_TOKEN", "t0k").deadline(std::chrono::seconds(30));
  std::vector<std::string> args = {"pkg", "publish", "--skip-lint", "--json"};
  if (::geteuid() == 0) {
    // Root reads any folder: run it without the capabilities that let it.
    run.program("/usr/bin/setpriv");
    args.insert(args.begin(), {"--bounding-set=-dac_override,-dac_read_search", "--", kZorvWikiBin});
  }
  const CliResult r = run.run(args);
  // The lint, the publish's dry run, gives the packer's refusal as an error.
  std::vector<std::string> lint_args = args;
  lint_args.erase(std::find(lint_args.begin(), lint_args.end(), "publish"));
  *std::find(lint_args.begin(), lint_args.end(), "--skip-lint") = "lint";
  const CliResult lint = run.run(lint_args);
  fs::permissions(pkg() / "locked", fs::perms(0755));
  EXPECT_EQ(lint.status, 1) << lint;
  EXPECT_THAT(lint.err, HasSubstr("reading locked/: Permission denied. Nothing was packed"));
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("reading locked/: Permission denied"));
  EXPECT_TRUE(uploads().empty());
  EXPECT_EQ(tree(home.tmp_dir()), std::vector<std::string>{});
  std::ifstream in(pkg() / "locked" / "inside.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept\n");
}

}  // namespace
}  // namespace zw::test
