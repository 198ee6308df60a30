#pragma once
// `pkg publish`: the preflight (every check before anything is packed), then the tarball, the
// upload and the report. A refusal prints an error envelope and returns its end (status 1);
// any other error returns to the fatal-error path. Nothing is uploaded before every check has passed.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/pkg/publish/target.h"
#include "commands/pkg/publish_args.h"
#include "core/lint/issue.h"
#include "core/package/manifest.h"
#include "core/package_files/package_files.h"
#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::publish {

// What the run keeps from step to step.
struct PublishRun {
  pkg::PublishArgs args;
  std::filesystem::path package_dir;
  Manifest manifest;
  Hints hero_notes;
  // What the tarball can hold, built once: the lint looks at it and the packer ships from it.
  PackageFileList files;
  // The tarball the lint's scan packs as it reads the files (nothing when it could not start).
  std::unique_ptr<PackSession> pack;
  std::string slug;
  PublishTarget target;
  std::vector<LintIssue> findings;
  std::optional<std::string> owner;
  std::string page_reference;
  std::optional<PathSegment> page_path;  // page_reference as a path segment
  std::optional<Json> page_record;
  std::optional<std::string> page_kind;
  std::optional<Json> policy;
  std::vector<std::string> generated_paths;
  Hints precheck_notes;
  std::string normalized_type;
  std::vector<std::string> errors, error_codes;
  std::vector<std::string> warnings, warning_codes;
  Hints unskippable_hints;
  std::vector<std::string> hero_messages;
  std::string version;
  std::string platform;
  bool first_publish = true;
};

// The whole publish: the preflight, then upload_and_report.
Result<int> cmd_pkg_publish(pkg::PublishArgs args, const ApiClient& client);

// The packer's options of the run: the generated paths, --include-media, and the declared hero
// on a first publish.
PackageFileOptions pack_options(const PublishRun& run);

// The second half, once the preflight has passed: pack, upload, report, model step.
Result<void> upload_and_report(PublishRun& run, const ApiClient& client);

}  // namespace zw::publish
