#pragma once
// The publish run's notes on what it kept out, how the README reads and what the wiki did with
// the release, and the small list operations the run applies to hints and findings. Nothing here
// prints or sends.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/hardware_gates.h"
#include "core/lint/issue.h"
#include "core/package/manifest.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::publish {

// MEDIA_EXCLUDED (info): the media files kept out of the tarball, their total size in kilobytes
// rounded to nearest; none for an empty list. A file whose size cannot be read counts 0.
std::optional<Hint> media_kept_out_note(const std::filesystem::path& dir, std::span<const std::string> paths);

// PROSE_STYLE (warn) for one file from the prose checker's JSON output: its error, warn and info
// counts; none when they are all 0 or the output is not JSON.
std::optional<Hint> prose_style_hint(std::string_view file_name, std::string_view child_stdout);

// Runs the prose checker over README.md, then SKILL.md, when they exist. Its output is captured,
// so nothing of it reaches standard output; its exit status is not looked at. A checker that
// cannot be started gives no hint at all.
Hints prose_lint_readme(const std::filesystem::path& dir, std::string_view program = "prose-lint");

// Whether a refused upload's error texts name the hero as a word, once the slug is blanked out;
// never when the answer carries its own hints.
bool rejection_mentions_hero(const Json& body, std::string_view slug);

// CREDENTIAL_FILES_LEFT_OUT (warn): the credential files the package walk left out, each named;
// none for an empty list. Shared by every command that packs a package.
std::optional<Hint> credential_files_note(std::span<const std::string> paths);

// PUBLISH_GENERATED_SKIPPED (info): the registry-generated files left out; none for an empty list.
std::optional<Hint> generated_skipped_note(std::span<const std::string> paths);

// RELEASE_ASSETS_NOT_UPLOADED (info) when the manifest declares `assets`.
std::optional<Hint> release_assets_note(const Manifest& manifest, std::string_view published_ref,
                                        std::string_view version);

// PUBLISH_LAYERS (info): what a publish changed on the page and what it leaves to other commands.
Hint publish_layers_note();

// DISCOVER_TAB (info) when the manifest has discovery triggers: the page's Discover tab, at the
// answer's `url`, else under the configured wiki address.
std::optional<Hint> discover_tab_note(const Manifest& manifest, const Json& answer, std::string_view wiki_address,
                                      std::string_view published_ref);

// ---- List operations.

// The lint error messages about the hero: those beginning "No hero." or "hero.", in order.
std::vector<std::string> hero_lint_messages(std::span<const std::string> errors);
// One error hint HERO_REQUIRED per message.
Hints hero_required_hints(std::span<const std::string> messages);
// The versions whose `type` is missing or not null (non-objects count); nothing for a non-array.
std::vector<Json> entries_with_non_null_type(const Json& versions);
// In place, order kept.
void drop_molecule_circuit_only(std::vector<LintIssue>& findings);
void drop_hardware_hero_required(Hints& hints);
void drop_skill_layout_codes(Hints& hints);
// A package file's path and bytes; nothing when the path leaves the package folder (lexically or
// through a link), is no regular file, or is larger than the linter reads.
std::optional<GateFile> read_package_file(const std::filesystem::path& dir, std::string_view path);
// The reason, or "pre_read_failed" when none was recorded.
std::string pre_read_text_or_failed(const std::optional<std::string>& reason);

}  // namespace zw::publish
