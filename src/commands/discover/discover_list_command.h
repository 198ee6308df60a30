#pragma once
// The `discover list` command line that lists what a search's key:value filters select.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zw {

using ListFilter = std::pair<std::string_view, std::optional<std::string>>;

// "zorv-wiki discover list", then " --{key} {value}" for the query's org:, type:, owner:, kind:
// and author: tokens (leading "@" dropped), then for each given filter whose key is not yet there,
// then " --limit 500". Values are written as they are.
std::string discover_list_command_for_filters(std::string_view query, std::span<const ListFilter> filters);

}  // namespace zw
