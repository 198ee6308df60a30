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

}  // namespace zw
