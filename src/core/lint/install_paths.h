#pragma once
// The install-paths lint: package paths that install.sh and uninstall.sh read but the tarball
// does not ship. A static, line-oriented reading of the scripts; nothing is run.
#include <optional>
#include <string>
#include <vector>

#include "core/lint/issue.h"

namespace zw {

// One reported reference.
struct InstallPathMiss {
  std::string command;  // the command word that reads the path
  std::string path;     // the package path it reads, normalised
  std::string script;   // "install.sh" or "uninstall.sh"
  std::size_t line = 0;  // 1-based physical line
  LintSeverity severity = LintSeverity::Error;
};

// A package path, with the text of the file for the install scripts.
struct InstallPathInput {
  std::string path;
  std::optional<std::string> text;
};

// Records of install.sh first, then uninstall.sh, each in line order. Never fails.
std::vector<InstallPathMiss> lint_install_paths(const std::vector<InstallPathInput>& entries);

struct ScriptPatterns;
// The package path one word of a script names, or nothing.
std::optional<std::string> resolve_script_word(const ScriptPatterns& patterns, std::string_view word,
                                               bool is_test_operand, bool in_script_dir);

}  // namespace zw
