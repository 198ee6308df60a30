#include "core/lint/install_paths.h"

#include <gtest/gtest.h>

namespace zw {
namespace {

struct Row {
  std::string command, path, script;
  std::size_t line;
  LintSeverity severity;
  bool operator==(const Row&) const = default;
};

std::vector<Row> lint(std::vector<std::string> shipped, std::string install, std::string uninstall = "") {
  std::vector<InstallPathInput> in;
  for (auto& s : shipped) in.push_back({s, std::nullopt});
  in.push_back({"./install.sh", install});
  in.push_back({"uninstall.sh", uninstall});
  std::vector<Row> out;
  for (const auto& m : lint_install_paths(in)) out.push_back({m.command, m.path, m.script, m.line, m.severity});
  return out;
}

std::vector<std::string> paths(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.path);
  return out;
}

TEST(InstallPaths, FixtureScriptsGiveTheirRows) {
  const std::string install =
      "#!/bin/sh\n"
      "set -e\n"
      "cp ./bin/tool $HOME/.local/bin/\n"             // 3: missing, destination never looked at
      "HERE=$(cd $(dirname $0) && pwd)\n"
      "ROOT=${HERE}/\n"
      "LIB=$HERE/lib\n"
      "source $HERE/lib/common.sh\n"                  // 7: examined as lib/common.sh (shipped)
      ". \"$ROOT/lib/missing.sh\"\n"                  // 8: ROOT holds the script folder too
      "source $LIB/x.sh\n"                            // LIB is not the script folder: nothing
      "cat lib/x.txt\n"                               // not yet in the script folder: nothing
      "cd $(dirname $0)\n"
      "bash scripts/setup.sh\n"                       // 12: missing
      "bash setup.sh\n"                               // no slash: nothing
      "[ -f conf/app.json ] && cat conf/app.json\n"   // guarded
      "cat conf/app.json/sub\n"                       // below a guard
      "sudo FOO=1 cp ./a/b /x\n"                      // command word FOO=1: nothing
      "FOO=1 sudo cp ./a/b /x\n"                      // 17: a/b
      "chmod +x bin/tool\n"                           // 18: only bin/tool
      "cp -r ./lib $HOME/x\n"                         // lib is a shipped folder
      "  # cat ./commented\n"
      "cat ./data.txt # cat ./after\n"                // 21: data.txt only
      "tar xzf ./assets/*.tgz\n"                      // expansion: nothing
      "cp /etc/x y\n"                                 // absolute: nothing
      "cd /tmp\n"
      "cat scripts/late.sh\r\n"                       // out of the script folder again: nothing
      "cat ./a//b/./c/ | sort\n";                     // 26: normalised to a/b/c
  const std::string uninstall = "rm -rf x\ncat ./gone.txt\n";
  auto rows = lint({"lib/common.sh", "conf/other.json"}, install, uninstall);
  const std::vector<Row> expect = {
      {"cp", "bin/tool", "install.sh", 3, LintSeverity::Error},
      {".", "lib/missing.sh", "install.sh", 8, LintSeverity::Error},
      {"bash", "scripts/setup.sh", "install.sh", 12, LintSeverity::Error},
      {"cp", "a/b", "install.sh", 17, LintSeverity::Error},
      {"chmod", "bin/tool", "install.sh", 18, LintSeverity::Error},
      {"cat", "data.txt", "install.sh", 21, LintSeverity::Error},
      {"cat", "a/b/c", "install.sh", 26, LintSeverity::Error},
      {"cat", "gone.txt", "uninstall.sh", 2, LintSeverity::Warning},
  };
  EXPECT_EQ(rows, expect);
}

TEST(InstallPaths, ShippedFilesAndFoldersPassAndMissingScriptsAreSkipped) {
  EXPECT_TRUE(lint({"bin/tool", "lib/a/b.sh"}, "cp ./bin/tool /x\ncp -r ./lib/a /y\nsource ./lib\n").empty());
  // A variable defined late still counts; a guard covers what follows only.
  EXPECT_EQ(paths(lint({}, "cat $D/x.txt\nD=$(dirname \"$0\")\n")), std::vector<std::string>{"x.txt"});
  EXPECT_EQ(paths(lint({}, "cat ./late.txt\n[ -e ./late.txt ] && cat ./late.txt\n")), std::vector<std::string>{"late.txt"});
  EXPECT_EQ(paths(lint({}, "test -d ./opt || exit 0\ncat ./opt/x\n[[ ! -e ./etc ]] && cat ./etc/y\n")),
            std::vector<std::string>{});
  std::vector<InstallPathInput> none = {{"install.sh", std::nullopt}, {"uninstall.sh", std::string()}};
  EXPECT_TRUE(lint_install_paths(none).empty());
}

}  // namespace
}  // namespace zw
