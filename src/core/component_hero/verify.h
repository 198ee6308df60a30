#pragma once
// Checks the hero a component page declares against the hero standard. Reads only.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/component_hero/glb.h"
#include "support/json.h"

namespace zw::hero {

// The findings, in check order; empty when the hero meets the standard. Never fails.
std::vector<std::string> verify_hero(const std::filesystem::path& folder);

// The model at `relative` in the folder, when it stays inside it and reads as a GLB.
std::optional<GlbFile> read_glb_at(const std::filesystem::path& folder, std::string_view relative);
// The text `name` members of the array's objects, in order.
std::vector<std::string> json_names(const Json& array);
// The text names of the nodes that `children` indexes validly.
std::vector<std::string> child_node_names(const Json& children, const Json& nodes);
// Indices of the nodes named as the artwork root.
std::vector<std::size_t> nodes_named(const Json& nodes);

}  // namespace zw::hero
