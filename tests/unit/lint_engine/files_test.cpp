// files[] entries, install-script paths and the install style of install.sh.
#include <gmock/gmock.h>

#include "helpers.h"

namespace zw::lint_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// `glob` adds the remark in brackets, which the rule gives only for entries with a wildcard. The
// text is matched exactly, so it must change together with the rule.
std::string entry_missing(std::string_view entry, bool glob) {
  return "files entry \"" + std::string(entry) + "\" matches nothing in the working tree" +
         (glob ? " (a glob that matches no file counts as missing)" : "") +
         ". The tarball builder would drop it in silence and the publish would go green with the file missing, "
         "which is how install.sh came to read a path the package no longer shipped (zorv/wiki#191). Fix the "
         "entry, or remove it if the file really is gone.";
}

TEST(FilesEntries, PrefixGlobNegationBlankAndIgnored) {
  Package p;
  p.tree.write("docs/a.md");
  p.tree.write("assets/logo.svg");
  p.tree.write("build/out.bin");
  p.tree.write("src/main.c");
  p.tree.write(".zorvignore", "build/\n");
  auto issues = p.run(lint_files_entries, R"({"files":["docs", "./docs/", "assets/*.png", "src/*.c", "!gone",
      "   ", 7, "build/out.bin", " missing.txt"]})");
  // Findings follow the order of files[]. The leading blank of " missing.txt" is kept, both in the
  // lookup and in the message.
  EXPECT_THAT(messages(issues), ElementsAre(entry_missing("assets/*.png", true), entry_missing("build/out.bin", false),
                                            entry_missing(" missing.txt", false)));
  for (const auto& i : issues) {
    EXPECT_EQ(i.code, "PKG_FILES_ENTRY_MISSING");
    EXPECT_EQ(i.severity, LintSeverity::Error);
  }
}

TEST(InstallScriptPaths, ReportsPathsTheTarballDoesNotShip) {
  Package p;
  p.tree.write("install.sh", "#!/bin/sh\nset -e\ncp ./config/settings.json \"$HOME/.x\"\nchmod +x bin/tool\n");
  p.tree.write("bin/tool");
  auto issues = p.run(lint_install_script_paths, R"({"files":["install.sh","bin"]})");
  // Stops the test here if the count is wrong, since the checks below index the first issue.
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].code, "INSTALL_PATH_MISSING");
  EXPECT_THAT(issues[0].message, ::testing::HasSubstr("install.sh line 3: "));
  EXPECT_THAT(issues[0].message, ::testing::HasSubstr("reads \"config/settings.json\""));
  EXPECT_THAT(issues[0].message, ::testing::HasSubstr("the install dies there"));
}

// `lines` holds one row per offending line: four spaces, "install.sh:", the line number, two
// spaces, then the script text. Rows are joined by line breaks, with none after the last.
std::string style_error(std::string_view lines) {
  return "install.sh copies files into a standard install target without a symlink. The Zorv convention is to "
         "symlink (ln -sfn) install targets back into ~/project/zorv_modules/<slug>/ so edits propagate and "
         "reinstalls don't clobber. If this app ships a prebuilt binary or only wires hooks/config, set \"bundled\": "
         "true in package.json to opt out. Offending line(s):\n" +
         std::string(lines);
}

TEST(InstallStyle, WindowsCommentsAndTargets) {
  std::string filler;
  for (int i = 0; i < 20; ++i) filler += "echo step\n";
  struct Row {
    std::string script;
    std::vector<std::string> expect;
  };
  const Row rows[] = {
      // A link two lines above: excused.
      {"ln -sfn \"$PWD/tool\" \"$HOME/.local/bin/tool\"\necho\ncp tool \"$HOME/.local/bin/tool\"\n", {}},
      // The only link twenty lines further down: offending.
      {"cp tool \"$HOME/.local/bin/tool\"\r\n" + filler + "ln -s a b\n",
       {style_error("    install.sh:1  cp tool \"$HOME/.local/bin/tool\"")}},
      // Comments never offend; rsync into skills does; mentioning the folder alone does not.
      {"  # cp x ~/.local/bin/\nrsync -a skills/ \"$HOME/.claude/skills/x/\"\necho ~/.claude/skills/\n"
       "install   -m 755 t /usr/local/bin/t\n",
       {style_error("    install.sh:2  rsync -a skills/ \"$HOME/.claude/skills/x/\"\n"
                    "    install.sh:4  install   -m 755 t /usr/local/bin/t")}},
      // Words that merely contain cp are not copies; an ln without -s is no link.
      {"scp a host:/x/.local/bin/\nln a b\ncp a ~/.zorv/skills/\n", {style_error("    install.sh:3  cp a ~/.zorv/skills/")}},
      {"cp a /opt/bin/\n", {}},
  };
  // Each row gets its own package, so no script is left over from the row before.
  for (const auto& row : rows) {
    Package p;
    p.tree.write("install.sh", row.script);
    // A script yields at most one message, however many lines offend: the third row has two bad
    // lines and expects a single string. The copy to /opt/bin in the last row is no finding, as
    // that folder is not among the targets.
    EXPECT_EQ(messages(p.run(lint_install_style)), row.expect) << row.script;
  }
  // A package without install.sh gives no finding.
  Package none;
  EXPECT_THAT(none.run(lint_install_style), IsEmpty());
}

TEST(InstallStyle, OptOutsAreNotLookedAt) {
  Package p;
  p.tree.write("README.md", std::string(300, 'x'));
  p.tree.write("install.sh", "cp t ~/.local/bin/t\n");
  // Goes through the full lint because the opt-outs are decided by the group's run condition;
  // calling lint_install_style directly, as the test above does, would bypass them.
  auto has_style = [&](std::string_view manifest) {
    for (const auto& m : messages(p.lint(manifest)))
      if (m.starts_with("install.sh copies files")) return true;
    return false;
  };
  // Shows that this script does offend by default; without it, the three negative checks below
  // could pass for the wrong reason.
  EXPECT_TRUE(has_style("{}"));
  EXPECT_FALSE(has_style(R"({"bundled":true})"));
  EXPECT_FALSE(has_style(R"({"install_style":"bundled"})"));
  EXPECT_FALSE(has_style(R"({"type":"bootstrap"})"));
}

}  // namespace
}  // namespace zw::lint_test
