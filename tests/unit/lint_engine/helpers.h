#pragma once
// Shared pieces of the linter tests: a package tree, its manifest and the run settings.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/lint/issue.h"
#include "core/lint/lint.h"
#include "core/lint/rules.h"
#include "core/package/manifest.h"
#include "support/json_util.h"
#include "unit/lint/fixture.h"

namespace zw::lint_test {

inline Manifest manifest_of(std::string_view json_text) {
  auto v = json::parse(json_text);
  EXPECT_TRUE(v) << json_text;
  return Manifest{"package.json", v ? *v : Json::object()};
}

// Settings whose validators are searched in `bin` alone (an empty folder: none installed).
inline LintSettings settings_with(const std::filesystem::path& bin) {
  LintSettings s;
  s.cloud_domain = "zorv-wiki.dev";
  s.internal_domain = "zorv.internal";
  s.public_host = "zorv.wiki";
  s.program_path = bin.native();
  return s;
}

// A package tree with an empty validator folder beside it.
struct Package {
  Tree tree;
  Tree bin;
  LintSettings settings = settings_with(bin.root());

  std::vector<LintIssue> run(LintGroupFn group, std::string_view manifest_json = "{}") {
    Manifest m = manifest_of(manifest_json);
    LintContext ctx(tree.root(), m, settings);
    return group(ctx);
  }
  std::vector<LintIssue> lint(std::string_view manifest_json) {
    return lint_package(tree.root(), manifest_of(manifest_json), settings);
  }
  // An executable shell script in the validator folder.
  void program(std::string_view name, std::string_view body) const {
    bin.write(name, "#!/bin/sh\n" + std::string(body) + "\n", 0755);
  }
};

inline std::vector<std::string> messages(const std::vector<LintIssue>& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i.message);
  return out;
}

inline std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace zw::lint_test
