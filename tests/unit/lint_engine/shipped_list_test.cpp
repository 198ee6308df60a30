// What the content rules look inside: the package list the packer ships (names that are not
// UTF-8, the declared hero, credential files named in files[], files an inner ignore file leaves
// out), and a rule group that fails.
#include <new>
#include <stdexcept>

#include <gmock/gmock.h>

#include "helpers.h"

namespace zw::lint_test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Samples are assembled here, so no token-shaped text sits in the repository.
std::string github_token() { return std::string("gh") + "p_" + std::string(40, 'Q'); }
std::string aws_secret_line() {
  return std::string("AWS_SECRET") + "_ACCESS_KEY=" + "wJalrXUtnFEMI/K7MDENG/bPxRfiCY" + "EXAMPLEKEY\n";
}

std::string text_row(std::string_view label, std::string_view path) {
  return std::string(label) + " pattern detected in " + std::string(path) +
         ". Rotate the secret and remove it from this file before publishing.";
}

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD, how a stray byte shows

TEST(ShippedList, ContentRulesOpenTheBytesOfEachName) {
  Package p;
  p.tree.write("conf\xff.txt", "token = \"" + github_token() + "\"\n");
  p.tree.write("d\xfe/inner.txt", "gh " + github_token() + "\n");
  p.tree.write("plain.txt", "gh " + github_token() + "\n");
  EXPECT_THAT(messages(p.run(lint_secrets)),
              ElementsAre(text_row("GitHub personal access token", "conf" + kReplacement + ".txt"),
                          text_row("GitHub personal access token", "d" + kReplacement + "/inner.txt"),
                          text_row("GitHub personal access token", "plain.txt")));
}

TEST(ShippedList, TheDeclaredHeroIsScannedEvenWhereTheIgnoreFilesLeaveItOut) {
  Package p;
  p.tree.write(".gitignore", "docs/\n");
  p.tree.write("docs/hero.png", "token " + github_token() + "\n");
  p.tree.write("docs/other.png", "token " + github_token() + "\n");
  const auto found = messages(p.run(lint_secrets, R"({"hero":{"path":"./docs/hero.png"}})"));
  EXPECT_THAT(found, ElementsAre(text_row("GitHub personal access token", "docs/hero.png")));
  // Without a declared hero nothing there ships, so nothing there is read.
  EXPECT_THAT(p.run(lint_secrets), IsEmpty());
}

TEST(ShippedList, ACredentialFileThatFilesNamesShipsWithAnError) {
  Package p;
  p.tree.write(".env", "DATABASE_URL=postgres://admin:pw@db.example.com/prod\n");
  p.tree.write("conf/.netrc", "machine example.com login me password pw\n");
  p.tree.write("src/a.c", "int a;\n");
  // Left out of the walk: no finding, no file.
  EXPECT_THAT(p.run(lint_secrets), IsEmpty());
  EXPECT_THAT(p.run(lint_secrets, R"({"files":["src/**","conf/**"]})"), IsEmpty());
  // Named exactly: it ships, and the lint stops the publish.
  const auto issues = p.run(lint_secrets, R"({"files":["src/**","./.env"]})");
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].severity, LintSeverity::Error);
  EXPECT_THAT(issues[0].message, HasSubstr("Credential file .env ships because files[] names it"));
  // And the password in its URL is found as well.
  EXPECT_EQ(issues[1].message, text_row("Password in a URL", ".env"));
  for (const auto& i : issues) EXPECT_EQ(i.message.find("S3cret"), std::string::npos);
  // files[] naming it is no missing entry.
  EXPECT_THAT(p.run(lint_files_entries, R"({"files":["src/**","./.env"]})"), IsEmpty());
}

TEST(ShippedList, FilesAnInnerIgnoreFileLeavesOut) {
  Package p;
  p.tree.write("lib/.gitignore", "local.ini\n*.log\n!keep.log\ncache/\n");
  p.tree.write("lib/local.ini", aws_secret_line());
  p.tree.write("lib/debug.log", "started\n");
  p.tree.write("lib/keep.log", "kept\n");
  p.tree.write("lib/cache/sub/a.txt", "a\n");
  p.tree.write("lib/sub/.zorvignore", "!debug2.log\n");
  p.tree.write("lib/sub/debug2.log", "re-included by the deeper file\n");
  p.tree.write("lib/sub/other.log", "x\n");
  p.tree.write("template/.gitignore", "*.tmp\n");
  p.tree.write("template/.zorvignore", "!*.tmp\n");
  p.tree.write("template/a.tmp", "the later file of a folder decides\n");
  p.tree.write("dev-skills/x/.gitignore", "*\n");
  p.tree.write("dev-skills/x/SKILL.md", "never ships\n");
  const auto issues = p.run(lint_nested_ignored);
  std::vector<std::pair<std::string, LintSeverity>> got;
  for (const auto& i : issues) got.emplace_back(i.message.substr(0, i.message.find(" ships")), i.severity);
  EXPECT_THAT(got, ElementsAre(std::pair<std::string, LintSeverity>{"lib/cache/sub/a.txt", LintSeverity::Warning},
                               std::pair<std::string, LintSeverity>{"lib/debug.log", LintSeverity::Warning},
                               std::pair<std::string, LintSeverity>{"lib/local.ini", LintSeverity::Error},
                               std::pair<std::string, LintSeverity>{"lib/sub/other.log", LintSeverity::Warning}));
  EXPECT_THAT(issues[2].message, HasSubstr("although lib/.gitignore leaves it out, and it matches a secret pattern"));
  EXPECT_THAT(issues[0].message, HasSubstr(".pkgignore"));
  EXPECT_THAT(issues[0].message, HasSubstr("files[]"));
  // The secret scan itself finds the key.
  EXPECT_THAT(messages(p.run(lint_secrets)), Contains(text_row("AWS secret access key", "lib/local.ini")));
  // A root ignore file keeps it out altogether.
  p.tree.write(".pkgignore", "lib/\n");
  EXPECT_THAT(p.run(lint_nested_ignored), IsEmpty());
}

std::vector<LintIssue> finds_one(LintContext&) { return {{"one", std::nullopt, LintSeverity::Warning}}; }
std::vector<LintIssue> out_of_memory(LintContext&) { throw std::bad_alloc(); }
std::vector<LintIssue> throws_text(LintContext&) { throw std::runtime_error("disk on fire"); }
std::vector<LintIssue> throws_int(LintContext&) { throw 7; }
bool yes(const LintContext&) { return true; }

TEST(ShippedList, AGroupThatThrowsIsAnErrorNamingIt) {
  Package p;
  Manifest m = manifest_of("{}");
  LintContext ctx(p.tree.root(), m, p.settings);
  const LintGroup groups[] = {{yes, out_of_memory, "secret patterns"},
                              {yes, finds_one, "tags"},
                              {yes, throws_text, "hero"},
                              {yes, throws_int, "tags again"}};
  const auto issues = run_lint_groups(ctx, groups);
  ASSERT_EQ(issues.size(), 4u);
  EXPECT_EQ(issues[1].message, "one");
  for (std::size_t i : {0u, 2u, 3u}) EXPECT_EQ(issues[i].severity, LintSeverity::Error) << issues[i].message;
  EXPECT_THAT(issues[0].message, HasSubstr("\"secret patterns\" failed (std::bad_alloc)"));
  EXPECT_THAT(issues[2].message, HasSubstr("\"hero\" failed (disk on fire)"));
  EXPECT_THAT(issues[3].message, HasSubstr("\"tags again\" failed (an unknown error)"));
}

}  // namespace
}  // namespace zw::lint_test
