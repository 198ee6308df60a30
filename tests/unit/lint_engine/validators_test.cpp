// The two external validators, run as fake programs from the settings' own PATH.
#include <gmock/gmock.h>

#include "core/lint/utilities.h"
#include "helpers.h"
#include "platform/fd.h"

namespace zw::lint_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Expected text for one refused library. The rel argument is relative to the package tree, but the
// message shows the full path that tree.at gives. The detail is the part that depends on what the
// validator printed.
std::string lbr_message(const Package& p, std::string_view rel, std::string_view detail) {
  return "" + platform::path_text(p.tree.at(rel)) +
         " fails `zorv-lbr validate` and the registry will refuse the publish (LBR_VALIDATE_FAILED): " +
         std::string(detail);
}

TEST(LibraryFiles, SilentWithoutAWorkingValidator) {
  Package p;
  p.tree.write("lib/a.lbr", "bad");
  EXPECT_THAT(p.run(lint_library_files), IsEmpty());  // not installed
  // The script fails the version probe with 1 and any other call with 3. If the probe's failure
  // were ignored, the 3 would be reported against a.lbr, so an empty result shows that a failed
  // probe stops the check.
  p.program("zorv-lbr", "[ \"$1\" = --version ] && exit 1\nexit 3");
  EXPECT_THAT(p.run(lint_library_files), IsEmpty());  // the probe fails
}

TEST(LibraryFiles, DetailIsTheFirstNonBlankLineOfStdoutThenStderr) {
  Package p;
  p.tree.write("a.lbr", "");
  p.tree.write("b.lbr", "");
  p.tree.write("c.lbr", "");
  p.tree.write("ok.lbr", "");
  // The probe prints a version; "validate" gets the absolute path as its second argument.
  p.program("zorv-lbr",
            "[ \"$1\" = --version ] && { echo 'zorv-lbr 1.0'; exit 0; }\n"
            "[ \"$1\" = validate ] || exit 9\n"
            "case \"$2\" in\n"
            "  /*/a.lbr) exit 2 ;;\n"
            "  /*/b.lbr) printf '\\n   \\n  first problem  \\nsecond\\n'; echo 'on stderr' >&2; exit 1 ;;\n"
            "  /*/c.lbr) printf '  \\n' ; printf '\\n  from stderr \\n' >&2; exit 1 ;;\n"
            "  /*/ok.lbr) echo fine; exit 0 ;;\n"
            "esac\nexit 7");
  // a.lbr prints nothing, so the fixed words "validation failed" stand in. For b.lbr the empty and
  // blank lines are skipped, the next one is trimmed, and "second" and standard error are left
  // out. c.lbr has just blanks on standard output, so standard error is used. ok.lbr exits with 0
  // and is not reported, although it prints a line.
  EXPECT_THAT(messages(p.run(lint_library_files)),
              ElementsAre(lbr_message(p, "a.lbr", "validation failed"), lbr_message(p, "b.lbr", "first problem"),
                          lbr_message(p, "c.lbr", "from stderr")));
  // The rule is run again to look at severity and code, which the message texts do not show.
  auto issues = p.run(lint_library_files);
  EXPECT_EQ(issues[0].severity, LintSeverity::Error);
  EXPECT_FALSE(issues[0].code);
}

TEST(LibraryFiles, FindLbrFilesWalksSixLevelsAndSkipsHiddenAndBuildFolders) {
  Tree t;
  t.write("Footprints.LBR");
  t.write("a.lbr");
  t.write("b.lbr.bak");
  t.write("node_modules/x.lbr");
  t.write("target/x.lbr");
  t.write(".git/x.lbr");
  t.write("sub/.hidden.lbr");
  // Six folders down is the deepest level still searched; the file in a seventh is left out.
  t.write("1/2/3/4/5/6/six.lbr");
  t.write("1/2/3/4/5/6/7/seven.lbr");
  t.write("outside/o.lbr");
  t.link("outside", "linked");           // a linked folder is never descended
  t.link("a.lbr", "z-link.lbr");         // a link named *.lbr is taken like any entry
  // The results are made relative to the root so that the expected names do not depend on where
  // the tree was created.
  auto found = find_lbr_files(t.root());
  std::vector<std::string> rel;
  for (const auto& f : found) rel.push_back(f.lexically_relative(t.root()).string());
  // The order is by byte value: digits, then capitals, then small letters. The extension matches
  // in either case, but it must end the name, so b.lbr.bak is left out.
  EXPECT_THAT(rel, ElementsAre("1/2/3/4/5/6/six.lbr", "Footprints.LBR", "a.lbr", "outside/o.lbr", "z-link.lbr"));
}

TEST(CliCompliance, ReadsFindingsElseIssues) {
  Package p;
  struct Row {
    std::string report;
    std::vector<std::string> expect;
  };
  // A code must be a string that begins with "CLI-", which drops "CLI", "XCLI-1" and 5; a missing
  // or non-text message gets a stock phrase. A findings key wins over issues even when it holds an
  // object or null, so those rows expect nothing. Text that is not JSON and 300 nested brackets
  // are also silent.
  const Row rows[] = {
      {R"({"findings":[{"code":"CLI-001","message":"no --help"},{"code":"CLI-2"},{"code":"CLI"},
          {"code":"XCLI-1","message":"m"},{"code":5},"bare",{"code":"CLI-3","message":7}],
          "issues":[{"code":"CLI-9","message":"ignored"}]})",
       {"CLI-001: no --help", "CLI-2: CLI-compliance issue", "CLI-3: CLI-compliance issue"}},
      {R"({"issues":[{"code":"CLI-9","message":"from issues"}]})", {"CLI-9: from issues"}},
      {R"({"findings":{"code":"CLI-1"},"issues":[{"code":"CLI-9","message":"x"}]})", {}},
      {R"({"findings":null,"issues":[{"code":"CLI-9","message":"x"}]})", {}},
      {"not json", {}},
      {std::string(300, '[') + std::string(300, ']'), {}},
  };
  for (const auto& row : rows) {
    // One Package serves the whole loop, so the report is overwritten for each row. The script
    // prints it with shell built-ins and needs no other program on the PATH. Its extra -n test
    // keeps a last line that has no newline.
    p.bin.write("report.json", row.report);
    // The exit status is never looked at.
    p.program("zorv-ui-linter",
              "[ \"$1 $3 $4 $5\" = 'lint --category cli-compliance --json' ] || exit 9\n"
              "case \"$2\" in /*) ;; *) exit 9 ;; esac\n"
              "while IFS= read -r l || [ -n \"$l\" ]; do printf '%s\\n' \"$l\"; done < '" +
                  p.bin.at("report.json").native() + "'\nexit 4");
    auto issues = p.run(lint_cli_compliance);
    EXPECT_EQ(messages(issues), row.expect) << row.report;
    for (const auto& i : issues) EXPECT_EQ(i.severity, LintSeverity::Warning);
  }
}

TEST(CliCompliance, SilentWhenNotInstalled) {
  Package p;
  EXPECT_THAT(p.run(lint_cli_compliance), IsEmpty());
}

}  // namespace
}  // namespace zw::lint_test
