#include "core/lint/checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "core/lint/utilities.h"
#include "fixture.h"

namespace zw {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Which rows of the table match `text` (content rows) or `path` (path rows).
std::vector<std::string> secret_hits(const std::vector<SecretPattern>& table, const std::string& subject, bool content) {
  std::vector<std::string> hits;
  for (const auto& row : table)
    if (row.scans_content == content && secret_row_matches(row, subject)) hits.push_back(row.label);
  return hits;
}

TEST(SecretPatterns, EachRowMatchesItsShapeOnly) {
  auto table = scan_for_secrets();
  ASSERT_EQ(table.size(), 19u);
  // Samples are assembled here so that no token-shaped text sits in the repository.
  const std::string gh = std::string("gh") + "p_";
  const std::string aws = std::string("AK") + "IA";
  const std::string aws_env = std::string("AWS_SECRET") + "_ACCESS_KEY";
  const std::string aws_ini = std::string("aws_secret") + "_access_key";
  const std::string key40 = repeat('w', 20) + "/K7+" + repeat('Q', 16);
  const std::string stripe = std::string("sk_") + "live_";
  const std::string ant = std::string("sk-") + "ant-";
  const std::string oai = std::string("sk") + "-";
  const std::string gl = std::string("glp") + "at-";
  const std::string slack = std::string("https://hooks.") + "slack.com/services/";
  const std::string pem = std::string("-----BEGIN ") + "RSA PRIVATE KEY-----";
  struct Row {
    std::string text;
    std::vector<std::string> expect;
  };
  const Row rows[] = {
      {"token=" + gh + repeat('a', 36), {"GitHub personal access token"}},
      {"token=" + gh + repeat('a', 35), {}},
      {"x" + gh + repeat('a', 40), {}},  // no word boundary before the prefix
      {aws + repeat('A', 16), {"AWS access key id"}},
      {aws + repeat('A', 17), {}},
      {aws + repeat('a', 16), {}},
      {aws_env + "=" + key40 + "\n", {"AWS secret access key"}},
      {aws_ini + " = " + key40, {"AWS secret access key"}},
      {"{\"" + aws_env + "\": \"" + key40 + "\"}", {"AWS secret access key"}},
      {aws_env + ": '" + key40 + "'", {"AWS secret access key"}},
      {aws_env + "=" + key40.substr(1), {}},        // 39 characters
      {aws_env + "=" + key40 + "Z", {}},            // 41
      {aws_env + "=" + repeat('a', 19) + "-" + repeat('a', 20), {}},  // outside the key alphabet
      {"Aws_Secret_Access_Key=" + key40, {}},       // the names as the tools write them only
      {aws_env + " " + key40, {}},                  // no separator
      {stripe + repeat('Z', 24), {"Stripe live key"}},
      {stripe + repeat('Z', 23), {}},
      {ant + repeat('b', 32), {"Anthropic API key"}},
      {oai + repeat('c', 32), {"OpenAI API key"}},
      {oai + repeat('c', 31), {}},
      {gl + repeat('d', 20), {"GitLab personal access token"}},
      {gl + repeat('d', 19), {}},
      {slack + "T000/B000/xyz", {"Slack webhook"}},
      {slack, {}},
      {pem, {"PEM-encoded private key"}},
      {std::string("-----BEGIN ") + "PRIVATE KEY-----", {"PEM-encoded private key"}},
      {std::string("-----BEGIN ") + "PGP PRIVATE KEY BLOCK-----", {"PEM-encoded private key"}},
      {std::string("-----BEGIN ") + "PUBLIC KEY-----", {}},
      {std::string("-----BEGIN ") + "FOO PRIVATE KEY-----", {}},
      {std::string("-----BEGIN ") + "ENCRYPTED PRIVATE KEY-----", {"PEM-encoded private key"}},
      // Forms that shipped unseen before their rows were added.
      {std::string("github") + "_pat_" + repeat('a', 22), {"GitHub fine-grained token"}},
      {std::string("github") + "_pat_" + repeat('a', 21), {}},
      {std::string("gh") + "o_" + repeat('a', 36), {"GitHub app or OAuth token"}},
      {std::string("gh") + "s_" + repeat('a', 36), {"GitHub app or OAuth token"}},
      {std::string("gh") + "u_" + repeat('a', 36), {"GitHub app or OAuth token"}},
      {std::string("gh") + "r_" + repeat('a', 36), {"GitHub app or OAuth token"}},
      {std::string("gh") + "x_" + repeat('a', 36), {}},
      {std::string("AS") + "IA" + repeat('A', 16), {"AWS access key id"}},
      {oai + "proj-" + repeat('e', 10) + "-" + repeat('e', 10), {"OpenAI project key"}},
      {oai + "svcacct-" + repeat('e', 20), {"OpenAI project key"}},
      {oai + "admin-" + repeat('e', 20), {"OpenAI project key"}},
      {oai + "proj-" + repeat('e', 19), {}},
      {std::string("xo") + "xb-" + repeat('1', 10), {"Slack token"}},
      {std::string("xo") + "xp-" + repeat('1', 9), {}},
      {std::string("np") + "m_" + repeat('f', 36), {"npm access token"}},
      {std::string("np") + "m_" + repeat('f', 37), {}},
      {std::string("pyp") + "i-AgE" + repeat('g', 50), {"PyPI API token"}},
      {std::string("pyp") + "i-AgE" + repeat('g', 49), {}},
      {std::string("AI") + "za" + repeat('h', 35), {"Google API key"}},
      {std::string("AI") + "za" + repeat('h', 34), {}},
      {std::string("PuTTY-User-") + "Key-File-3: ssh-ed25519", {"PuTTY private key"}},
      {"git clone https://user:" + std::string("S3cret") + "Pass@host/x.git", {"Password in a URL"}},
      {"DATABASE_URL=postgres://admin:" + std::string("S3cret") + "Pass@db.example.com/prod", {"Password in a URL"}},
      // Documentation's placeholders pass, and so do URLs without a password.
      {"https://user:${DB_PASS}@host/", {}},
      {"https://user:$DB_PASS@host/", {}},
      {"https://user:<password>@host/", {}},
      {"https://user:password@host/", {}},
      {"https://user:***@host/", {}},
      {"https://user@host/ and http://host:8080/a@b and git@github.com:o/r.git", {}},
  };
  for (const auto& r : rows) EXPECT_EQ(secret_hits(table, r.text, true), r.expect) << r.text;
  EXPECT_THAT(secret_hits(table, "certs/server.pem", false), ElementsAre("Private key file (.pem/.key)"));
  EXPECT_THAT(secret_hits(table, "a.key", false), ElementsAre("Private key file (.pem/.key)"));
  EXPECT_THAT(secret_hits(table, "a.key.txt", false), IsEmpty());
  EXPECT_THAT(secret_hits(table, "a.PEM", false), IsEmpty());
}

TEST(FrontMatter, SplitAndParse) {
  EXPECT_EQ(split_frontmatter("---\nname: x\n---\nbody"), "name: x");
  EXPECT_EQ(split_frontmatter("---\r\nname: x\r\n---\r\nbody"), "name: x\r");
  EXPECT_EQ(split_frontmatter("---name: x\n---"), "name: x");
  EXPECT_FALSE(split_frontmatter("\n---\nname: x\n---\n"));
  EXPECT_FALSE(split_frontmatter("---\nname: x\n"));
  EXPECT_FALSE(split_frontmatter("--"));

  auto fm = parse_skill_frontmatter("---\nname: x\ndescription: ' Does a thing '\n---\n# body\n");
  ASSERT_TRUE(fm);
  EXPECT_TRUE(fm->yaml_ok);
  EXPECT_EQ(fm->name, "x");
  EXPECT_EQ(fm->description, "Does a thing");
  // CRLF front matter parses too.
  fm = parse_skill_frontmatter("---\r\nname: crlf\r\ndescription: d\r\n---\r\n");
  ASSERT_TRUE(fm);
  EXPECT_TRUE(fm->yaml_ok);
  EXPECT_EQ(fm->name, "crlf");
  // Not YAML: a plain value with ": " inside; the line reader still reads both.
  fm = parse_skill_frontmatter("---\nname: demo\ndescription: Use when: the user asks\n---\n");
  ASSERT_TRUE(fm);
  EXPECT_FALSE(fm->yaml_ok);
  EXPECT_EQ(fm->name, "demo");
  EXPECT_EQ(fm->description, "Use when: the user asks");
  // Duplicate keys are invalid YAML.
  fm = parse_skill_frontmatter("---\nname: a\nname: b\n---\n");
  ASSERT_TRUE(fm);
  EXPECT_FALSE(fm->yaml_ok);
  EXPECT_EQ(fm->name, "a");
  // YAML 1.2 core schema: yes is text, true and 12 are not.
  fm = parse_skill_frontmatter("---\nname: yes\ndescription: true\n---\n");
  ASSERT_TRUE(fm);
  EXPECT_EQ(fm->name, "yes");
  EXPECT_FALSE(fm->description);
  fm = parse_skill_frontmatter("---\nname: !!str 12\ndescription: !custom tagged\n---\n");
  ASSERT_TRUE(fm);
  EXPECT_EQ(fm->name, "12");
  EXPECT_EQ(fm->description, "tagged");
  EXPECT_FALSE(parse_skill_frontmatter("no front matter"));
}

TEST(FrontMatter, LineReader) {
  EXPECT_EQ(frontmatter_field_fallback("name: demo", "name"), "demo");
  EXPECT_EQ(frontmatter_field_fallback("name: 'demo'", "name"), "demo");
  EXPECT_EQ(frontmatter_field_fallback("name: \"demo\"", "name"), "demo");
  EXPECT_FALSE(frontmatter_field_fallback("name: ''", "name"));
  EXPECT_FALSE(frontmatter_field_fallback("name:", "name"));
  EXPECT_FALSE(frontmatter_field_fallback(" name: x", "name"));
  EXPECT_FALSE(frontmatter_field_fallback("Name: x", "name"));
  EXPECT_EQ(frontmatter_field_fallback("description: >-\n  a\n\n  b\nname: x", "description"), "a b");
  EXPECT_EQ(frontmatter_field_fallback("description: |\r\n  a\r\n  b\r", "description"), "a b");
}

TEST(Triggers, CleaningAndPlaceholders) {
  std::vector<std::string> t = {"  Add a part ", "add a PART", "ok", "use my-slug", "Use My-Slug "};
  EXPECT_THAT(clean_discovery_triggers(t, std::string("My-Slug")), ElementsAre("Add a part"));
  EXPECT_THAT(clean_discovery_triggers(t, std::nullopt), ElementsAre("Add a part", "use my-slug"));
  std::vector<std::string> p = {"Replace with a few short everyday phrasings of what users ask", "pcb", "ab"};
  EXPECT_THAT(clean_discovery_triggers(p, std::nullopt), ElementsAre("pcb"));
  EXPECT_TRUE(is_trigger_placeholder("  REPLACE with a few short everyday phrasings..."));
  EXPECT_FALSE(is_trigger_placeholder("replace the fuse"));
  // Three characters, not three bytes.
  std::vector<std::string> u = {"\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9\xc3\xa9"};
  EXPECT_THAT(clean_discovery_triggers(u, std::nullopt), ElementsAre("\xc3\xa9\xc3\xa9\xc3\xa9"));
}

TEST(Licence, TagAxisAndVisibility) {
  auto m = [](const char* tags) { return Json::parse(std::string(R"({"tags":)") + tags + "}"); };
  EXPECT_EQ(tag_source_axis(m(R"([" MIT ", " Open-Source "])")), TagSourceAxis::Open);
  EXPECT_EQ(tag_source_axis(m(R"(["oss", "proprietary"])")), TagSourceAxis::Closed);
  EXPECT_EQ(tag_source_axis(m(R"(["closed source", "open source"])")), TagSourceAxis::Unstated);
  EXPECT_EQ(tag_source_axis(m(R"("oss")")), TagSourceAxis::Unstated);

  auto page = [](const char* json) { return Json::parse(json); };
  auto open = m(R"(["Open-Source"])");
  auto closed = m(R"(["closed-source"])");
  auto issue = license_visibility_check(open, page(R"({"visibility":"private"})"));
  ASSERT_TRUE(issue);
  EXPECT_EQ(issue->severity, LintSeverity::Warning);
  EXPECT_FALSE(issue->code);
  EXPECT_EQ(issue->message,
            "LICENSE_VISIBILITY_MISMATCH: tagged \"open-source\" but the source axis is private. Publish the source "
            "so it matches the tag: `zorv-wiki page visibility <ref> --show-source`.");
  EXPECT_TRUE(license_visibility_check(open, page("{}")));  // unknown counts as private
  EXPECT_FALSE(license_visibility_check(open, page(R"({"visibility":"public"})")));
  // source_visibility wins over visibility, top level over page.
  EXPECT_FALSE(license_visibility_check(open, page(R"({"visibility":"hidden","page":{"source_visibility":"public"}})")));
  auto c = license_visibility_check(closed, page(R"({"page":{"visibility":"public"}})"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->message,
            "LICENSE_VISIBILITY_MISMATCH: tagged \"closed-source\" but the source axis is PUBLIC (the repo is "
            "world-browsable). Make the source private: `zorv-wiki page visibility <ref> --hide-source`.");
  EXPECT_FALSE(license_visibility_check(closed, page(R"({"visibility":"secret"})")));
  EXPECT_FALSE(license_visibility_check(m("[]"), page(R"({"visibility":"public"})")));
}

std::vector<LintIssue> hero_findings() {
  return {{"No hero. declare one", std::nullopt, LintSeverity::Error},
          {"other", std::nullopt, LintSeverity::Error},
          {"hero. missing file", std::nullopt, LintSeverity::Error},
          {"hero. a warning", std::nullopt, LintSeverity::Warning}};
}

TEST(ServedHero, SoftensOnlyWhenThePageServesOne) {
  auto issues = hero_findings();
  apply_served_hero(issues, Json::parse(R"({"page":{"hero_path":"docs/h.png"}})"));
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(issues[0].severity, LintSeverity::Warning);
  EXPECT_EQ(issues[0].message,
            "hero is not satisfiable from this directory, but the page already serves its hero (docs/h.png), so the "
            "server accepts this republish. The local declaration is stale: point hero.path at what the page "
            "serves, or ship the file. A NEW page would hard-fail here.");
  EXPECT_EQ(issues[1].message, "other");
  EXPECT_EQ(issues[2].message, "hero. a warning");

  struct Case {
    const char* record;
    bool acts;
  };
  const Case cases[] = {
      {R"({"hero_path":"   "})", false},
      {R"({"type":"skill","hero_path":"h.png"})", false},
      {R"({"type":"skill","hero_path":"h.png","hero_type":"video"})", true},
      {R"({"page":{"type":"app","hero_type":"image"},"hero_path":"h.png"})", true},
      {R"({"type":"component","hero_path":"h.png"})", true},
      {R"({"hero_path":7})", false},
  };
  for (const auto& c : cases) {
    auto v = hero_findings();
    apply_served_hero(v, Json::parse(c.record));
    EXPECT_EQ(v.size() == 3, c.acts) << c.record;
  }
}

TEST(DistributorNumbers, GrandfatheredOnAnExistingPage) {
  std::vector<LintIssue> issues = {{"DISTRIBUTOR_NUMBERS_REQUIRED: add one", std::nullopt, LintSeverity::Error},
                                   {"DISTRIBUTOR_NUMBERS_REQUIRED: warn", std::nullopt, LintSeverity::Warning}};
  auto untouched = issues;
  distributor_numbers_check(untouched, Json::parse(R"({"page":{"title":"x"}})"));
  EXPECT_EQ(untouched[0].severity, LintSeverity::Error);
  distributor_numbers_check(issues, Json::parse(R"({"page":{"slug":null}})"));
  EXPECT_EQ(issues[0].severity, LintSeverity::Warning);
  EXPECT_EQ(issues[0].message,
            "DISTRIBUTOR_NUMBERS_REQUIRED: add one (this page already exists, so the server grandfathers it as a "
            "warning; a NEW page would be refused)");
  EXPECT_EQ(issues[1].message, "DISTRIBUTOR_NUMBERS_REQUIRED: warn");
}

TEST(SmallPredicates, ClosestNameLinksAndBinaries) {
  std::vector<std::string_view> verbs = {"install", "uninstall"};
  EXPECT_EQ(closest_name("instal", verbs), "install");
  std::vector<std::string_view> ci = {"ci"};
  EXPECT_FALSE(closest_name("xyz", ci));
  EXPECT_FALSE(closest_name("x", {}));

  EXPECT_TRUE(is_http_url("  HTTPS://x"));
  EXPECT_FALSE(is_http_url("ftp://x"));
  struct L {
    const char* json;
    bool ok;
  };
  const L links[] = {
      {R"({"url":"HTTPS://shop.example/p","part":"ABC-1"})", true},
      {R"({"url":" https://shop.example/p ","part":" ABC-1 "})", true},
      {R"({"url":"https://shop.example/a b","part":"ABC-1"})", false},
      {R"({"url":"https://shop.example/a\u3000b","part":"ABC-1"})", false},
      {R"({"url":"https://shop.example/<x>","part":"ABC-1"})", false},
      {R"({"url":"https://","part":"ABC-1"})", false},
      {R"({"url":"https://x","part":"ABC-1"})", true},
      {R"({"url":"https://shop.example/p","part":"https://shop.example/p"})", false},
      {R"({"url":"https://shop.example/p","part":"   "})", false},
      {R"({"url":"https://shop.example/p"})", false},
      {R"("https://shop.example/p")", false},
  };
  for (const auto& l : links) EXPECT_EQ(is_usable_distributor_link(Json::parse(l.json)), l.ok) << l.json;
  std::string long_part = R"({"url":"https://x.example","part":")" + std::string(121, 'p') + "\"}";
  EXPECT_FALSE(is_usable_distributor_link(Json::parse(long_part)));
  std::string long_url = R"({"url":"https://)" + std::string(493, 'u') + R"(","part":"p"})";
  EXPECT_FALSE(is_usable_distributor_link(Json::parse(long_url)));

  for (const char* b : {"bin/tool.EXE", "dist/App.AppImage", "deb", "x.msi", "a/b.pkg"}) EXPECT_TRUE(is_platform_binary(b)) << b;
  for (const char* b : {"tool.exe.txt", "exe/readme", "a.appimage.zip"}) EXPECT_FALSE(is_platform_binary(b)) << b;
}

TEST(LintWalk, DepthSortedOrderSkippedFoldersAndLinkLoops) {
  lint_test::Tree t;
  t.write("b.glb");
  t.write("A.GLB");
  t.write("1/2/3/4/5/6/six.glb");
  t.write("1/2/3/4/5/6/7/seven.glb");
  t.write("node_modules/m.glb");
  t.write(".git/g.glb");
  t.write("models/x.glb");
  t.write("models/readme.txt");
  t.link(t.root().native(), "models/loop");  // a link back up the walk path
  t.write("elsewhere/far.glb");
  t.link(t.at("elsewhere").native(), "linked");
  std::vector<std::filesystem::path> found;
  walk_for_lint(t.root(), 0, found);
  std::vector<std::string> rel;
  for (const auto& p : found) rel.push_back(p.lexically_relative(t.root()).string());
  EXPECT_THAT(rel, ElementsAre("1/2/3/4/5/6/six.glb", "A.GLB", "b.glb", "elsewhere/far.glb", "linked/far.glb",
                               "models/x.glb"));
}

TEST(PackageText, ReadsUtf8FilesOnly) {
  lint_test::Tree t;
  t.write("install.sh", "echo hi\n");
  t.write("bad.sh", "\xff\n");
  t.mkdir("dir.sh");
  t.fifo("fifo.sh");
  EXPECT_EQ(read_package_text(t.root(), "install.sh"), "echo hi\n");
  EXPECT_FALSE(read_package_text(t.root(), "bad.sh"));
  EXPECT_FALSE(read_package_text(t.root(), "missing.sh"));
  EXPECT_FALSE(read_package_text(t.root(), "dir.sh"));
  EXPECT_FALSE(read_package_text(t.root(), "fifo.sh"));
}

TEST(LintUtilities, PathsAndRows) {
  EXPECT_THAT(path_components("./a/./b/"), ElementsAre(".", "a", "b"));
  EXPECT_THAT(path_components("a//b"), ElementsAre("a", "b"));
  EXPECT_THAT(path_components("../a"), ElementsAre("..", "a"));
  EXPECT_THAT(path_components("/./a"), ElementsAre("a"));
  std::vector<std::string> p = {"./a", "b/./c", "./", "././d"};
  EXPECT_THAT(strip_dot_slash_prefixes(p), ElementsAre("a", "b/./c", "d"));

  std::vector<InstallPathMiss> rows = {{"cp", "bin/tool", "install.sh", 3, LintSeverity::Error},
                                       {"cat", "x", "uninstall.sh", 1, LintSeverity::Warning}};
  auto issues = install_path_missing_rows(rows);
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].message,
            "install.sh line 3: `cp` reads \"bin/tool\", which the tarball ships neither as a file nor as a "
            "directory; under set -e the install dies there. Ship it, guard it first ([ -e ... ] &&), or fix the "
            "path.");
  EXPECT_EQ(issues[0].code, "INSTALL_PATH_MISSING");
  EXPECT_EQ(issues[0].severity, LintSeverity::Error);
  EXPECT_TRUE(issues[1].message.ends_with("under set -e the uninstall dies there. Ship it, guard it first ([ -e ... ] &&), or fix the path."));
  EXPECT_EQ(issues[1].severity, LintSeverity::Warning);
}

}  // namespace
}  // namespace zw
