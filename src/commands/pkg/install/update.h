#pragma once
// Comparing the installed packages with the registry's newest versions.
#include <string>
#include <vector>

#include "client/api_client.h"
#include "commands/pkg/install/install_neighbours.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::pkg {

// `pkg outdated`: asks the wiki which installed packages have newer versions. With `quiet` it
// prints nothing and its exit status is the answer (1: something is outdated).
Result<int> cmd_pkg_outdated(const ApiClient& client, bool quiet);

// What `pkg update` asks the resolver for: each reference's name (a version given after '@' is
// dropped) at "latest", a name given twice once; with no references every installed key.
Json update_specs(const std::vector<std::string>& refs, const Json& index);

// `pkg update`: moves the named (else all) installed packages to their latest versions in the
// install run's tolerant sweep mode, where a package that cannot move stays where it is.
Result<int> cmd_pkg_update(const std::vector<std::string>& refs, const ApiClient& client,
                           const InstallRunSteps& steps = default_install_run_steps());

}  // namespace zw::pkg
