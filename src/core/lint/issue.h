#pragma once
// One finding of the package linter.
#include <optional>
#include <string>

namespace zw {

// Error blocks a publish; Warning is reported only.
enum class LintSeverity { Error, Warning };

struct LintIssue {
  std::string message;
  std::optional<std::string> code;
  LintSeverity severity = LintSeverity::Error;
};

// A finding's code where one is needed: its own, else LINT.
inline std::string code_or_lint(const std::optional<std::string>& code) {
  return code && !code->empty() ? *code : std::string("LINT");
}

}  // namespace zw
