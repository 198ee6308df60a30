#pragma once
// `pkg install` (and `pkg add` once it has written the new dependency): the wanted packages from
// the command line or the installed index, handed to the install run under the store's lock.
#include "client/api_client.h"
#include "commands/pkg/install/install_neighbours.h"
#include "commands/pkg/install_args.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::pkg {

// Name -> spec in the order given (a name given twice keeps its first place and takes the later
// spec) and the sorted names given an exact version. A `pg_` page id is looked up and becomes
// "owner/slug" when the wiki knows it.
struct WantedPackages {
  Json specs = Json::object();
  std::vector<std::string> pinned;
};
WantedPackages wanted_from_refs(const std::vector<std::string>& refs, const ApiClient& client);

Result<int> cmd_pkg_install(const InstallArgs& args, const ApiClient& client,
                            const InstallRunSteps& steps = default_install_run_steps());

}  // namespace zw::pkg
