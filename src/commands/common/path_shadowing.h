#pragma once
// Which `zorv-wiki` the search path finds first, and the advice when it is not the managed copy
// that package installs keep up to date.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "support/hint.h"

namespace zw::commands {

// The `zorv-wiki` files on PATH (split at ":"), in PATH order, each text once.
std::vector<std::string> find_path_resolutions(const env::Lookup& env);
// PATH_SHADOWED when the first file found is not the managed install under the home folder
// (`.local/bin/zorv-wiki`) and that managed file exists.
std::optional<Hint> check_path_shadowing(const std::vector<std::string>& resolutions,
                                         const std::optional<std::filesystem::path>& home);

}  // namespace zw::commands
