#pragma once
// The install run behind `pkg install`, `add`, `update` and `bootstrap`: resolve the wanted
// packages, fetch and pin the registry key once, install the plan one package at a time, record
// the outcome in .installed.json and then .lock.json, and print one result. The caller holds
// the store's install lock.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/api_client.h"
#include "commands/pkg/install/install_neighbours.h"
#include "commands/pkg/install_args.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::pkg {

// The resolve request's body: packages, platform (the options', else this system's), org and
// includeDev only when set.
Json resolve_request_body(const Json& requests, const InstallOptions& options);

// `specs` maps names to version specs in request order. An installed-version map (even empty)
// puts the run into update-sweep mode.
Result<void> resolve_and_install(const Json& specs, const ApiClient& client, const InstallOptions& options,
                                 const std::vector<std::string>& pinned,
                                 const std::optional<std::map<std::string, std::string>>& installed_versions,
                                 const InstallRunSteps& steps = default_install_run_steps());

}  // namespace zw::pkg
