#pragma once
// Writing a brand guide to `<owner>/brand` in one commit, after the local check.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::brand {

// Checks `guide` (asking the page, with a directory, for referenced files missing locally), then
// posts `brand.json` and, with a directory, the font and logo files it names and the folder's
// SKILL.md and README.md. Prints the result. A refused guide or a failed reply is a printed end
// (status 1); a transport failure is returned.
Result<void> push_brand_guide(const ApiClient& client, std::string_view owner, const Json& guide,
                              const std::optional<std::filesystem::path>& directory,
                              const std::optional<std::string>& message);

}  // namespace zw::brand
