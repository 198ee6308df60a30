#pragma once
// Small operations the package linter and its rules share.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/lint/install_paths.h"
#include "core/lint/issue.h"
#include "support/json.h"

namespace zw {

// The .lbr files below the package folder, full paths, in the walk's order (names sorted by their
// bytes, a folder's finds at its place), files down to six folder levels deep. Hidden entries,
// "target" and "node_modules" are skipped; links are never descended. Never fails.
std::vector<std::filesystem::path> find_lbr_files(const std::filesystem::path& package_dir);

enum class TagSourceAxis { Open, Closed, Unstated };

// What the manifest's `tags` say about its source: Closed wins over Open.
TagSourceAxis tag_source_axis(const Json& manifest);

// A readable title from a slug: cut at "-", "_" and spaces, empty pieces dropped, each piece
// through humanize_word, joined by single spaces.
std::string humanize_slug(std::string_view slug);
// The display form of one word: a few short words have a fixed form (USB, 3D, KiCad, Library);
// any other is lower-cased with its first character upper-cased.
std::string humanize_word(std::string_view word);

// One step of the trigger filter: advances `pos` over `triggers` and returns the next usable
// trigger (trimmed, case kept), or nothing when they run out. With a slug, "use {slug}" in
// lower case is banned. `seen` holds the lower-cased triggers let through so far.
std::optional<std::string> next_usable_trigger(std::span<const std::string> triggers, std::size_t& pos,
                                               const std::optional<std::string>& slug, std::set<std::string>& seen);

// INSTALL_PATH_MISSING findings, one per record, in order.
std::vector<LintIssue> install_path_missing_rows(std::span<const InstallPathMiss> rows);

// "/"-separated components: empty ones dropped, "." dropped except as the very first, ".." kept.
std::vector<std::string> path_components(std::string_view path);

// Each path without its leading "./" (repeatedly); paths left empty are skipped.
std::vector<std::string> strip_dot_slash_prefixes(std::span<const std::string> paths);

// Softens the hero errors when the page already serves `served_path`: the first error that
// begins with "No hero." or "hero." becomes a warning, the later ones are removed.
void note_hero_already_served(std::vector<LintIssue>& issues, std::string_view served_path);

}  // namespace zw
