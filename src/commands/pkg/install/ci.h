#pragma once
// `pkg ci` replays the lock file exactly as recorded, and `pkg bootstrap` installs a starter
// meta-package through the resolver.
#include <optional>
#include <string>

#include "client/api_client.h"
#include "commands/pkg/install/install_neighbours.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::pkg {

// Whether a failed replay of `entry` means the wiki no longer has it (its pin is then dropped).
// A 404 status, a message ending in "HTTP 404", or "404" (standing alone) or "not found" in the
// message once the entry's own name, version and tarball address are taken out: acme/tool404
// failing to extract is an ordinary failure, and so is a digest or a port number holding "404".
bool is_stale_lock_failure(const Error& error, const Json& entry);

// `pkg ci`: installs every `resolved` entry of .lock.json in its order, never asking the
// resolver. Entries the wiki no longer has are dropped from the lock file; any other failure
// records what was installed and ends the run.
Result<int> cmd_pkg_ci(const ApiClient& client, const InstallRunSteps& steps = default_install_run_steps());

// `pkg bootstrap`: `slug` (else "zorv/core") at its latest version, as an ordinary install.
Result<int> cmd_pkg_bootstrap(const std::optional<std::string>& slug, const ApiClient& client,
                              const InstallRunSteps& steps = default_install_run_steps());

}  // namespace zw::pkg
