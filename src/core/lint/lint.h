#pragma once
// The package linter: every rule group over a package folder and its manifest, in a fixed order.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/lint/issue.h"
#include "core/package/manifest.h"

namespace zw {

struct PackageFileList;
class PackSession;

// The bound on any whole-file read of the linter that no rule caps lower (the host scan's own cap).
inline constexpr std::size_t kLintReadLimit = 67'108'864;

// What the linter needs to know of the deployment; the command fills it (the linter never reads
// client settings itself).
struct LintSettings {
  std::string cloud_domain;     // per-user containers and legacy hosts live under it
  std::string internal_domain;  // hosts reachable only inside the maker's network
  std::string public_host;      // the one canonical public origin
  // The PATH the external validators are searched on (and get); nothing: this program's own.
  std::optional<std::string> program_path;
};

// Every finding, in group order. Never fails: unreadable files and programs that cannot be
// started give the silence or the finding each rule states.
std::vector<LintIssue> lint_package(const std::filesystem::path& dir, const Manifest& manifest,
                                    const LintSettings& settings);
// The same over the package list the caller built for the run (the one its packer ships); with
// `pack`, the scan packs each shipped file's bytes into that tarball as it reads them.
std::vector<LintIssue> lint_package(const std::filesystem::path& dir, const Manifest& manifest,
                                    const LintSettings& settings, const PackageFileList& files,
                                    PackSession* pack = nullptr);

}  // namespace zw
