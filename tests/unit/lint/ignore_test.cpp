#include "core/package_files/ignore.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "fixture.h"

namespace zw {
namespace {

IgnoreMatcher rules(std::string_view text, std::int64_t max_mem = 0) {
  std::vector<IgnorePattern> p;
  parse_ignore_text(text, p);
  return IgnoreMatcher(std::move(p), max_mem);
}

bool ignored(const IgnoreMatcher& m, std::string_view path, bool is_dir = false) {
  return m.verdict(path, is_dir).value_or(false);
}

struct Case {
  const char* rules;
  const char* path;
  bool is_dir;
  bool expect;
};

TEST(IgnoreLines, TranslationCases) {
  const Case cases[] = {
      // dir_only lines apply to folders only.
      {"build/", "build", true, true},
      {"build/", "a/build", true, true},
      {"build/", "build", false, false},
      // Anchoring by a leading slash or any inner slash.
      {"/build", "build", false, true},
      {"/build", "a/build", false, false},
      {"doc/*.txt", "doc/a.txt", false, true},
      {"doc/*.txt", "x/doc/a.txt", false, false},
      {"doc/*.txt", "doc/sub/a.txt", false, false},
      // Unanchored names match a whole segment at any depth; what lies below goes with its
      // folder through the walk (or the ancestor test), not through the line itself.
      {"*.log", "x.log", false, true},
      {"*.log", "a/b/x.log", false, true},
      {"a*", "b/ca", false, false},
      {"node", "a/node", true, true},
      {"node", "a/node/x.js", false, false},
      // "**/" is zero or more whole folders.
      {"**/tmp", "tmp", false, true},
      {"**/tmp", "a/tmp", false, true},
      {"**/tmp", "a/b/tmp", false, true},
      {"**/tmp", "xtmp", false, false},
      {"**/tmp", "a/btmp/c", false, false},
      {"a/**/b", "a/b", false, true},
      {"a/**/b", "a/x/y/b", false, true},
      {"a/**/b", "a/xb", false, false},
      {"a/**", "a/x/y", false, true},
      {"a/**", "a", false, false},
      // Last match wins.
      {"*.log\n!keep.log", "keep.log", false, false},
      {"!keep.log\n*.log", "keep.log", false, true},
      // Comments, blanks and lone markers.
      {"#x", "#x", false, false},
      {" #x", " #x", false, true},
      {"!\n/\nx", "x", false, true},
      // A backslash makes the next character stand for itself.
      {"\\#x", "#x", false, true},
      {"\\#x", "\\#x", false, false},
      {"\\!x", "!x", false, true},
      {"\\*x", "*x", false, true},
      {"\\*x", "ax", false, false},
      {"a\\[b", "a[b", false, true},
      {"foo\\ ", "foo ", false, true},
      // git's wildmatch: bracket expressions, ranges, negation with "!" or "^", POSIX classes; no
      // class, "?" or "*" matches "/". Each row agrees with `git check-ignore`.
      {"[ab].txt", "a.txt", false, true},
      {"[ab].txt", "[ab].txt", false, false},
      {"[ab].txt", "c.txt", false, false},
      {"*.py[cod]", "mod.pyc", false, true},
      {"*.py[cod]", "lib/mod.pyo", false, true},
      {"*.py[cod]", "mod.py", false, false},
      {"*.py[cod]", "mod.pyx", false, false},
      {"[._]*.sw[a-p]", ".config.py.swp", false, true},
      {"[._]*.sw[a-p]", "_x.swa", false, true},
      {"[._]*.sw[a-p]", ".x.swq", false, false},
      {"[._]*.sw[a-p]", "x.swp", false, false},
      {"[!a]b", "cb", false, true},
      {"[!a]b", "ab", false, false},
      {"[^a]b", "cb", false, true},
      {"[^a]b", "ab", false, false},
      {"x[[:digit:]]", "x7", false, true},
      {"x[[:digit:]]", "xa", false, false},
      {"x[[:alpha:]]y", "xQy", false, true},
      {"x[[:upper:]]", "xq", false, false},
      {"[[:space:]]x", " x", false, true},
      {"[[:punct:]]x", "_x", false, true},
      {"a[/]b", "a/b", false, false},
      {"a[!x]b", "a/b", false, false},
      {"a[--0]b", "a/b", false, false},
      {"a[--0]b", "a.b", false, true},
      {"a?b", "a/b", false, false},
      {"[]]x", "]x", false, true},
      {"[!]]x", "]x", false, false},
      {"[!]]x", "ax", false, true},
      {"x[\\]]", "x]", false, true},
      // An unclosed bracket makes the line match nothing.
      {"x[ab", "x[ab", false, false},
      {"x[ab", "xa", false, false},
      // "**" that is not a whole component is one "*".
      {"a**b", "axxb", false, true},
      {"a**b", "ax/yb", false, false},
      {"**foo", "xfoo", false, true},
      // Trailing white space (CR included) goes; matching is case-sensitive.
      {"*.bak \t\r", "x.bak", false, true},
      {"*.bak", "X.BAK", false, false},
      {"?.c", "a.c", false, true},
      {"?.c", "ab.c", false, false},
  };
  for (const auto& c : cases) {
    auto m = rules(c.rules);
    EXPECT_EQ(ignored(m, c.path, c.is_dir), c.expect) << "rules '" << c.rules << "' path '" << c.path << "'";
  }
}

// git's verdicts where a negation meets a folder rule.
TEST(IgnoreStackTest, NegationsGiveGitsVerdicts) {
  struct Verdict {
    const char* rules;
    const char* path;
    bool ignored;
  };
  const Verdict cases[] = {
      // The folder is re-included, so its files ship.
      {"build\n!build/\n", "build/x", false},
      // A re-included folder's files are still judged by the later lines.
      {"*.pem\n!certs\n", "certs/server.pem", true},
      {"*.pem\n!certs\n", "certs/readme", false},
      {"*.txt\n!docs\n", "docs/a.txt", true},
      // A folder left out takes its files with it, whatever a later line says of them.
      {"logs/\n!logs/keep.log\n", "logs/keep.log", true},
      {"*.log\n!keep.log\n", "a/keep.log", false},
  };
  for (const auto& c : cases) {
    lint_test::Tree t;
    t.write(".gitignore", c.rules);
    IgnoreStack stack;
    ASSERT_TRUE(push_dir_ignores(stack, t.root()));
    EXPECT_EQ(is_path_ignored(stack, t.at(c.path), false), c.ignored) << c.rules << " " << c.path;
  }
}

// A leading byte order mark is not part of the first rule.
TEST(IgnoreLines, AByteOrderMarkIsSkipped) {
  auto m = rules("\xEF\xBB\xBF.env\n*.log\n");
  EXPECT_TRUE(ignored(m, ".env"));
  EXPECT_TRUE(ignored(m, "a.log"));
  // Only one, and only at the start.
  auto twice = rules("\xEF\xBB\xBF\xEF\xBB\xBF.env\n");
  EXPECT_FALSE(ignored(twice, ".env"));
}

TEST(IgnoreLines, TranslatedTextKeepsThePartsForm) {
  EXPECT_EQ(ignore_pattern_regex("*.log", false), "(^|/)[^/]*\\.log$");
  EXPECT_EQ(ignore_pattern_regex("**/tmp", true), "^(.*/)?tmp$");
  EXPECT_EQ(ignore_pattern_regex("a+(b)", true), "^a\\+\\(b\\)$");
}

TEST(IgnoreLines, AnOutOfMemorySetNeverReadsAsNotIgnored) {
  // Many patterns and a tiny memory budget: the set cannot build or runs out, and every path
  // falls back to pattern-by-pattern matching with the same verdict.
  std::string text;
  for (int i = 0; i < 200; ++i) text += fmt::format("**/dir{}/**/*.{}x\n", i, i);
  text += "*.log\n!keep.log\n";
  auto starved = rules(text, 1);
  auto normal = rules(text);
  const char* paths[] = {"a/b/c.log", "keep.log", "z/dir7/q/r.7x", "nothing.txt"};
  for (const char* p : paths) EXPECT_EQ(starved.verdict(p, false), normal.verdict(p, false)) << p;
  EXPECT_TRUE(ignored(starved, "a/b/c.log"));
  EXPECT_GT(starved.fallbacks(), 0u);
}

TEST(IgnoreFiles, ReadInOrderSkippingBadFiles) {
  lint_test::Tree t;
  t.write(".gitignore", "*.bin\n");
  t.write(".zorvignore", "!keep.bin\n");
  t.write(".pkgignore", "\xff\xfe not utf-8\n*.txt\n");
  std::vector<std::string_view> names = {".gitignore", ".missing", ".zorvignore", ".pkgignore"};
  IgnoreMatcher m(parse_ignore_patterns(t.root(), names));
  EXPECT_EQ(m.patterns().size(), 2u);
  EXPECT_TRUE(ignored(m, "x.bin"));
  EXPECT_FALSE(ignored(m, "keep.bin"));
  EXPECT_FALSE(ignored(m, "a.txt"));  // the non-UTF-8 file contributed nothing
  // A FIFO in place of an ignore file is passed over, never waited on.
  lint_test::Tree f;
  f.fifo(".gitignore");
  EXPECT_TRUE(parse_ignore_patterns(f.root(), DIR_IGNORE_FILES).empty());
}

TEST(IgnoreStackTest, FramesInnerOverOuterNegationAndAncestors) {
  lint_test::Tree t;
  t.write(".gitignore", "*.bin\nbuild/\n");
  t.write("sub/.zorvignore", "!*.bin\n");
  t.write("empty/.gitignore", "# only a comment\n");
  IgnoreStack stack;
  EXPECT_FALSE(match_ignore_stack(stack, t.at("x.bin"), false));
  ASSERT_TRUE(push_dir_ignores(stack, t.root()));
  EXPECT_FALSE(push_dir_ignores(stack, t.at("empty")));  // no usable line, no frame
  EXPECT_EQ(stack.frames.size(), 1u);
  EXPECT_TRUE(match_ignore_stack(stack, t.at("x.bin"), false));
  ASSERT_TRUE(push_dir_ignores(stack, t.at("sub")));
  EXPECT_FALSE(match_ignore_stack(stack, t.at("sub/deep/y.bin"), false));  // inner negation re-includes
  EXPECT_TRUE(match_ignore_stack(stack, t.at("other/y.bin"), false));      // the inner frame does not apply
  EXPECT_FALSE(match_ignore_stack(stack, t.root(), true));                 // a frame's own folder is skipped
  // The ancestor test: c.txt matches nothing, but its folder build does.
  EXPECT_FALSE(match_ignore_stack(stack, t.at("a/build/c.txt"), false));
  EXPECT_TRUE(is_path_ignored(stack, t.at("a/build/c.txt"), false));
  EXPECT_FALSE(is_path_ignored(stack, t.at("a/src/c.txt"), false));
  // Paths outside every frame are never ignored.
  EXPECT_FALSE(is_path_ignored(stack, "/elsewhere/build/x.bin", false));
  pop_dir_ignores(stack);
  EXPECT_TRUE(match_ignore_stack(stack, t.at("sub/deep/y.bin"), false));
  pop_dir_ignores(stack);
  pop_dir_ignores(stack);  // harmless on an empty stack
  EXPECT_TRUE(stack.frames.empty());
}

TEST(FileGlobs, EntriesAndLists) {
  struct G {
    std::vector<std::string> entries;
    const char* path;
    bool expect;
  };
  const G cases[] = {
      {{"docs"}, "docs", true},
      {{"docs"}, "docs/x/y.md", true},
      {{"docs/"}, "docs/a.md", true},
      {{"docs"}, "docsx/a.md", false},
      {{"docs/*"}, "docs/a.md", true},
      {{"docs/*"}, "docs/x/b.md", false},
      // files[] keep the plain rule: "**/" still needs a slash.
      {{"**/*.md"}, "a.md", false},
      {{"**/*.md"}, "x/a.md", true},
      {{"./src/**"}, "src/a/b.c", true},
      {{"  ././src/**  "}, "src/a.c", true},
      {{}, "anything", true},
      {{"!secret.txt"}, "secret.txt", false},
      {{"!secret.txt"}, "other.txt", true},
      {{"src/**", "!src/gen/**"}, "src/gen/x.c", false},
      {{"src/**", "!src/gen/**"}, "src/main.c", true},
      {{"[x].md"}, "[x].md", true},
  };
  for (const auto& c : cases) {
    auto list = pattern_list(c.entries);
    EXPECT_EQ(pattern_list_matches(list, c.path), c.expect) << c.path;
  }
  EXPECT_EQ(glob_to_regex("./src/**").regex->pattern(), glob_to_regex("src/**").regex->pattern());
  EXPECT_EQ(glob_to_regex("docs//").literal_prefix, "docs/");
  EXPECT_FALSE(glob_to_regex("docs/*").literal_prefix.has_value());
  EXPECT_FALSE(glob_to_regex("").literal_prefix.has_value());
}

}  // namespace
}  // namespace zw
