#pragma once
// The installed package's own package.json, as the install steps after extraction read it.
#include <filesystem>
#include <optional>

#include "support/json.h"

namespace zw::pkg {

// <package_dir>/package.json parsed; nothing when it is missing, unreadable, not JSON, or a
// link that leaves the package folder.
std::optional<Json> read_installed_package_json(const std::filesystem::path& package_dir);

}  // namespace zw::pkg
