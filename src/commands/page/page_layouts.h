#pragma once
// The text of a hardware page's 3D data: the lines of `page layouts` and `page bounds`, and
// the model size and layout summary that `page stats` adds to the page reply. Pure: they read
// JSON leniently and never fail.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.h"

namespace zw::page {

// The output lines of `page layouts` for the layouts reply.
std::vector<std::string> print_page_layouts(const Json& reply);

// "{name} x{count}" for each layout of a `used_in` element.
std::vector<std::string> used_in_layout_texts(const Json* layouts);

// One `page bounds` line for a bounds entry; `reference` labels an entry that names no page.
std::string print_page_bounds(const Json& entry, std::string_view reference);

// The three millimetre texts of `key` when it holds an array of exactly three.
std::optional<std::array<std::string, 3>> extent_triplet(const Json& object, std::string_view key);

// "{x} x {y} x {z} {unit}[ (unit inferred)]"; nothing when `size` is not an array of three.
std::optional<std::string> format_model_size(const Json& object);

// "{n} ({count} {label}, ...)" over the layouts' statuses; nothing without layouts.
std::optional<std::string> summarize_layout_statuses(const Json& reply);

// "{count} {label}" for each counted label, in order.
std::vector<std::string> status_count_texts(const std::vector<std::pair<std::string, std::uint64_t>>& counts);

}  // namespace zw::page
