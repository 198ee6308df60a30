#pragma once
// Comparing the installed packages with the registry's newest versions.
#include "client/api_client.h"
#include "support/error.h"

namespace zw::pkg {

// `pkg outdated`: asks the wiki which installed packages have newer versions. With `quiet` it
// prints nothing and its exit status is the answer (1: something is outdated).
Result<void> cmd_pkg_outdated(const ApiClient& client, bool quiet);

}  // namespace zw::pkg
