#pragma once
// The program's JSON value: objects keep their keys in insertion order.
#include <nlohmann/json.hpp>

namespace zw {
using Json = nlohmann::ordered_json;
}  // namespace zw
