#pragma once
// The references of the scaffolds a listing marks as supported.
#include <span>
#include <string>
#include <vector>

#include "support/json.h"

namespace zw {

// The `ref` of every entry whose `supported` is true ("" when `ref` is not text).
std::vector<std::string> supported_scaffold_refs(std::span<const Json> entries);

}  // namespace zw
