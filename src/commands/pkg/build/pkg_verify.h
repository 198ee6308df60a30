#pragma once
// `pkg verify`: checks a published release the way an install would (digest, registry key,
// signature) without installing it.
#include <string_view>

#include "client/api_client.h"
#include "support/error.h"

namespace zw::pkg {

// Prints the report and returns when the release verifies; otherwise prints the report as an
// error and returns its end (status 1). Other errors returned are the fatal ones (a changed or
// unreadable key pin, a failed download).
Result<int> cmd_pkg_verify(const ApiClient& client, std::string_view reference);

}  // namespace zw::pkg
