#pragma once
// The data-code table: error codes whose advice reads only the reply's `data` and the status.
// Each family of codes is a constant array in its own data_codes_<family>.cpp, listed once in
// data_codes.cpp; no table is built at start-up.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "support/hint.h"
#include "support/json.h"

namespace zw::hints::detail {

// One known code. `data` is the body's `data` value, nullptr when absent. An arm may yield
// nothing; the unknown-code fallback then does not run.
struct DataCodeArm {
  std::string_view code;
  std::optional<Hint> (*build)(std::string_view code, const Json* data, std::uint16_t status);
};

// The fallback for codes no family knows: "not a valid {name}" when `data.allowed` lists values.
std::optional<Hint> unknown_data_code(std::string_view code, const Json* data);

}  // namespace zw::hints::detail
