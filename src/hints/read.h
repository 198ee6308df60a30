#pragma once
// Typed reads of reply values shared by the hint tables. A value of another JSON type than the
// one asked for counts as absent. Absent values are nullptr.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/json_util.h"

namespace zw::hints::detail {

// The member `key` of an object, nullptr otherwise (the hint tables' name for json::find).
inline const Json* member(const Json* value, std::string_view key) { return json::find(value, key); }
inline const Json* member(const Json& value, std::string_view key) { return json::find(value, key); }
// The value at a path of object keys (/data/fields is {"data", "fields"}).
const Json* at_path(const Json& value, std::initializer_list<std::string_view> keys);

std::optional<std::string> text(const Json* value);  // a JSON text only
std::optional<std::uint64_t> unsigned_int(const Json* value);  // a JSON integer >= 0 only

}  // namespace zw::hints::detail
