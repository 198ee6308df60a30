#pragma once
// The rules a manifest meets before it is published, packed or linted.
#include <filesystem>
#include <string>
#include <vector>

#include "core/package/manifest.h"

namespace zw {

// Every problem text, in the fixed rule order; empty when the manifest passes. Looks at the
// file system only to test whether files exist; never fails.
std::vector<std::string> validate_manifest(const Manifest& manifest, const std::filesystem::path& dir);

}  // namespace zw
