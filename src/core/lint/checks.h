#pragma once
// Small, independent checks the package linter and the commands around it share.
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/lint/frontmatter.h"
#include "core/lint/issue.h"
#include "core/package_files/credential_forms.h"
#include "support/json.h"

namespace re2 {
class RE2;
}

namespace zw {

inline constexpr std::string_view TRIGGER_PLACEHOLDER_PREFIX = "replace with a few short everyday phrasings";

// The usable triggers, trimmed, in order.
std::vector<std::string> clean_discovery_triggers(std::span<const std::string> triggers,
                                                  const std::optional<std::string>& slug);
bool is_trigger_placeholder(std::string_view trigger);

std::optional<LintIssue> license_visibility_check(const Json& manifest, const Json& page_record);
void apply_served_hero(std::vector<LintIssue>& issues, const Json& page_record);
void distributor_numbers_check(std::vector<LintIssue>& issues, const Json& page_record);

std::optional<std::string> closest_name(std::string_view input, std::span<const std::string_view> candidates);

bool is_http_url(std::string_view text);
bool is_usable_distributor_link(const Json& entry);
// A part number that only holds a place: "tbd", "todo", "wip", "placeholder", "n/a" or "none"
// (trimmed, ASCII case ignored), a text wrapped in "<" and ">", or one made only of x, ?, -, _
// and "." ("XXX-XXXX", "???").
bool looks_like_placeholder(std::string_view text);
bool is_platform_binary(std::string_view path);

// Appends the .glb files below `folder` (depth 0 at the top, folders down to depth 6 read).
// Links are followed, but a folder already on the walk path is never entered again.
void walk_for_lint(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& out);

// The file's text when it exists, is readable and is UTF-8.
std::optional<std::string> read_package_text(const std::filesystem::path& package_dir, std::string_view package_path);

}  // namespace zw
