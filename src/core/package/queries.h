#pragma once
// Small questions and removals over the store's records (the installed index and the lock file).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace zw {

// The index key for what the user typed: the exact key, an owner-qualified name unchanged, or
// the one entry whose slug is `name`; otherwise `name` unchanged (never a guess among several).
std::string resolve_installed_key(const Json& index, std::string_view name);

// The keys of the entries whose `slug` is a text equal to `name`, in file order.
std::vector<std::string> installed_with_slug(const Json& index, std::string_view name);

// The keys, in file order, of the other entries whose `dependencies` object holds `name`.
std::vector<std::string> installed_dependents(const Json& index, std::string_view name);

// Drops `name` from `packages` (the last key moves into its place), `resolved` and `order`;
// true when anything was removed. Missing or mistyped fields are left alone.
bool lockfile_remove(Json& lock, std::string_view name);

// Removes `<folder>/<name>` for each name (a link is removed, never followed). A name that is not
// a safe single file name is skipped; a missing folder or a failed removal passes silently.
void remove_named_folders(const std::filesystem::path& folder, const std::vector<std::string>& names);

}  // namespace zw
