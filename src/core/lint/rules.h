#pragma once
// The linter's rule groups, one operation each, over one shared run context (internal to the
// linter; tests call a group alone through it).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/lint/content_scan.h"
#include "core/lint/issue.h"
#include "core/lint/lint.h"
#include "core/package/manifest.h"
#include "core/package_files/package_files.h"
#include "support/json.h"

namespace zw {

// The pieces of class text a pattern needs where `\s` means Unicode White_Space.
#define ZW_LINT_WS "\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"

// One run: the package, its manifest terms, and what several groups share (computed once).
class LintContext {
 public:
  // `files`: the run's package list when the caller built it (it must outlive the context);
  // otherwise the context builds it on first use.
  LintContext(const std::filesystem::path& dir, const Manifest& manifest, const LintSettings& settings,
              const PackageFileList* files = nullptr, PackSession* pack = nullptr);

  const std::filesystem::path& dir() const { return dir_; }
  const Manifest& manifest() const { return manifest_; }
  const Json& value() const { return manifest_.value; }
  const LintSettings& settings() const { return settings_; }

  // `type` passed through normalize_page_kind ("" when not a string).
  const std::string& page_type() const { return page_type_; }
  const std::optional<std::string>& kind() const { return kind_; }
  const std::optional<std::string>& slug() const { return slug_; }
  // A top-level member, or nullptr.
  const Json* member(std::string_view key) const;

  // The run's package list.
  const PackageFileList& files();
  // The files the tarball would ship, in walk order (the list's selection, as text).
  const std::vector<std::string>& publish_tree();
  // The walk before the files[] whitelist.
  const std::vector<std::string>& working_tree();
  // What the content rules look inside: the publish tree, then the declared hero files that a
  // first publish adds. The content scan's indexes point into it.
  const std::vector<PackageEntry>& scanned();
  // The one pass over the shipped files.
  const ContentScan& content();

  // A listed file read whole by the bytes of its name, with the linter's bound (regular files only).
  std::optional<std::string> read_bytes(const PackageEntry& entry) const;
  // The same as UTF-8 text (nothing when not valid).
  std::optional<std::string> read_text(const PackageEntry& entry) const;
  // A file a rule names itself: it must stay inside the package (lexically and through links)
  // and be a regular file, as the tarball would ship it; then read as UTF-8 text.
  std::optional<std::string> read_named_text(std::string_view package_path) const;

  // Seam: the secret set's memory budget (0: the default).
  std::int64_t secret_set_max_mem = 0;

 private:
  std::filesystem::path dir_;
  const Manifest& manifest_;
  const LintSettings& settings_;
  std::string page_type_;
  std::optional<std::string> kind_;
  std::optional<std::string> slug_;
  const PackageFileList* files_ = nullptr;
  PackSession* pack_ = nullptr;  // the tarball the content scan packs as it reads, when there is one
  std::optional<PackageFileList> own_files_;
  std::optional<std::vector<std::string>> publish_tree_;
  std::optional<std::vector<PackageEntry>> scanned_;
  std::optional<ContentScan> content_;
};

using LintGroupFn = std::vector<LintIssue> (*)(LintContext&);
using LintConditionFn = bool (*)(const LintContext&);

struct LintGroup {
  LintConditionFn runs;
  LintGroupFn run;
  std::string_view name;  // what a failure of the group is reported as
};

// The groups in the order their findings are reported.
const std::vector<LintGroup>& lint_groups();

// Runs the groups in order over one context. A group that throws costs its own findings and
// gives one error finding naming it instead, so a publish never goes on half-checked.
std::vector<LintIssue> run_lint_groups(LintContext& ctx, std::span<const LintGroup> groups);

// The package folder's entry names, sorted by their bytes; nothing when it cannot be listed.
std::optional<std::vector<std::string>> list_folder_names(const std::filesystem::path& folder);

// Group 1 and 28: the external validators.
std::vector<LintIssue> lint_library_files(LintContext& ctx);
std::vector<LintIssue> lint_cli_compliance(LintContext& ctx);

// README rules: groups 2, 13, 14, 21, 25.
std::vector<LintIssue> lint_readme(LintContext& ctx);
std::vector<LintIssue> lint_readme_images(LintContext& ctx);
std::vector<LintIssue> lint_readme_video(LintContext& ctx);
std::vector<LintIssue> lint_raw_render_links(LintContext& ctx);
std::vector<LintIssue> lint_readme_shadowed(LintContext& ctx);

// files[] entries and install scripts: groups 3, 4, 9.
std::vector<LintIssue> lint_files_entries(LintContext& ctx);
std::vector<LintIssue> lint_install_script_paths(LintContext& ctx);
std::vector<LintIssue> lint_install_style(LintContext& ctx);

// Secrets, hosts and injection phrases: groups 7, 8, 10, 35; shipped files an inner ignore file
// leaves out: group 37.
std::vector<LintIssue> lint_secrets(LintContext& ctx);
std::vector<LintIssue> lint_nested_ignored(LintContext& ctx);
// What the packer would refuse over the run's list, one error each.
std::vector<LintIssue> lint_packer_refusals(LintContext& ctx);
std::vector<LintIssue> lint_private_hosts(LintContext& ctx);
std::vector<LintIssue> lint_prompt_injection(LintContext& ctx);
std::vector<LintIssue> lint_noncanonical_hosts(LintContext& ctx);

// Skills and discovery fields: groups 5, 6, 29, 30, 31.
std::vector<LintIssue> lint_skill_files(LintContext& ctx);
std::vector<LintIssue> lint_skill_version(LintContext& ctx);
std::vector<LintIssue> lint_discovery_fields(LintContext& ctx);
std::vector<LintIssue> lint_trigger_cap(LintContext& ctx);
std::vector<LintIssue> lint_skill_folders(LintContext& ctx);

// Hero, title and tags: groups 11, 12, 15, 20, 24, 32.
std::vector<LintIssue> lint_tags(LintContext& ctx);
std::vector<LintIssue> lint_hero(LintContext& ctx);
std::vector<LintIssue> lint_hero_text_length(LintContext& ctx);
std::vector<LintIssue> lint_hero_in_readme(LintContext& ctx);
std::vector<LintIssue> lint_display_title(LintContext& ctx);
std::vector<LintIssue> lint_hero_files_listed(LintContext& ctx);

// Component and molecule sources: groups 16, 19, 33, 34.
std::vector<LintIssue> lint_component_sources(LintContext& ctx);
std::vector<LintIssue> lint_viewer_settings(LintContext& ctx);
std::vector<LintIssue> lint_schematic_sheets(LintContext& ctx);
std::vector<LintIssue> lint_heavy_glb(LintContext& ctx);
// The source checks over lower-cased publish-tree paths.
std::vector<LintIssue> plain_component_checks(std::span<const std::string> lower_paths);
std::vector<LintIssue> molecule_checks(std::span<const std::string> lower_paths, const std::optional<std::string>& slug);
// The POSITION counts a GLB's JSON chunk declares, summed; nothing when the chunk is not JSON,
// lacks the `accessors` and `meshes` arrays, or the sum overflows.
std::optional<std::uint64_t> glb_declared_vertices(std::string_view json_chunk);

// Distributor links and group pages: groups 17, 18.
std::vector<LintIssue> lint_distributor_links(LintContext& ctx);
std::vector<LintIssue> lint_group_page(LintContext& ctx);

// Binaries, imports, licence and page.json: groups 22, 23, 26, 27, 36.
std::vector<LintIssue> lint_binaries_by_extension(LintContext& ctx);
std::vector<LintIssue> lint_executables_by_content(LintContext& ctx);
std::vector<LintIssue> lint_undeclared_imports(LintContext& ctx);
std::vector<LintIssue> lint_licence_file(LintContext& ctx);
std::vector<LintIssue> lint_stale_page_json(LintContext& ctx);

}  // namespace zw
