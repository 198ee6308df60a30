#pragma once
// Installing one package of an install plan: download, digest and signature checks, the archive
// check, extraction into a staging folder that is exchanged with the package folder, the
// scripts, the binary check, skills, permission rules, managed and layout files, and the
// package's entries in the two in-memory record documents. A version already installed only
// heals what an install leaves outside the store.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "commands/pkg/install/install_neighbours.h"
#include "commands/pkg/install_args.h"
#include "core/package/key_pin.h"
#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::pkg {

// A tarball larger than this is refused while it downloads.
inline constexpr std::uint64_t kMaxTarballDownloadBytes = std::uint64_t{8} << 30;

// Removes every sibling of `package_dir` that is a staging folder of it (left by a run that
// was killed, or the previous version a failed rollback could not put back). The install lock
// keeps every other run out, so none is in use. A folder that a key of `installed` (the index)
// names is an installed package's and stays. Links are removed, never followed; failures are
// ignored. Returns how many were found. The staging form is made and recognised in
// platform/temp.h. `own`, this run's staging folder when it is already being filled, stays too.
std::size_t sweep_stale_staging(const std::filesystem::path& package_dir, const Json& installed = Json(),
                                const std::filesystem::path& own = {});

// Returns the package's key in the records, or the error that ended the installation.
Result<std::string> install_one_package(const ApiClient& client, const Json& plan_entry, Json& installed,
                                        Json& lock_packages, const InstallOptions& options,
                                        const std::optional<RegistryKeyPin>& pinned_key, Hints& hints,
                                        const InstallRunSteps& steps = default_install_run_steps());

}  // namespace zw::pkg
