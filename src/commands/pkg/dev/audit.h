#pragma once
// `pkg audit`: the installed packages whose installed version the registry marks deprecated.
#include "client/api_client.h"
#include "support/error.h"

namespace zw::pkg {

Result<int> cmd_pkg_audit(const ApiClient& client);

}  // namespace zw::pkg
