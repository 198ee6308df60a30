#pragma once
// `self-update`: replaces the running program with the newest build the wiki publishes for this
// platform, after checking the download's SHA-256 digest.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/self_update/self_update_args.h"
#include "client/api_client.h"
#include "client/deployment.h"
#include "commands/common/context.h"
#include "output/output.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::commands {

inline constexpr std::string_view kOwnPage = "zorv/zorv-wiki-cli";

// What the update reads from the process, replaceable in tests.
struct SelfUpdateEnvironment {
  // The executable that is replaced.
  std::function<Result<std::filesystem::path>()> executable_path;
  // Certificate checks are off for this run (insecure TLS): the update is refused.
  bool certificate_checks_off = false;
  std::string_view current_version = deployment::kVersion;
};

// A release's `version` when it is text.
std::optional<std::string> release_version(const Json& release);

// The asset for `platform`/`arch`: an exact match, then the platform with "universal" or "any"
// architecture, then an "any" platform; a missing or non-text member reads as "any".
const Json* pick_release_asset(const Json& assets, std::string_view platform, std::string_view arch);

// Moves `exe` aside to its old-copy side file and puts `download` in its place; a failed second
// step puts the old file back.
Result<void> replace_running_binary(const std::filesystem::path& download, const std::filesystem::path& exe);

// Prints through `printer`; returns the exit status the process should end with.
Result<int> run_self_update(const ApiClient& client, output::Printer& printer,
                            const SelfUpdateEnvironment& environment);

// The dispatcher's entry. `certificate_checks_off` is insecure_tls_requested() of the
// configuration the client was built from.
Result<int> run_self_update_command(const cli::SelfUpdate& args, const commands::Context& context);

}  // namespace zw::commands
