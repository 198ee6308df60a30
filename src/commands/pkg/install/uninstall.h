#pragma once
// `pkg uninstall`: removes installed packages from the store and from everything their installs
// left behind (placed project files, delivered skills, Bash allow rules, record entries).
#include <string>
#include <vector>

#include "client/api_client.h"
#include "support/error.h"

namespace zw::pkg {

// Every reference is checked before anything is removed: a refusal changes nothing. Then each
// planned package goes in order; when a package folder cannot be removed, the packages already
// done are recorded and the run ends with that error.
Result<int> cmd_pkg_uninstall(const std::vector<std::string>& refs, bool force, const ApiClient& client);

}  // namespace zw::pkg
