#pragma once
// The guard and the advice around the install loop: newer installed versions kept against an
// older plan, sibling packages for this platform, hardware pages the resolver left out, failed
// sweep installs, changelogs of the sweep, and dependencies whose name now denotes another page
// than the one the package was published against.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "commands/pkg/install/install_neighbours.h"
#include "commands/pkg/install_args.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::pkg {

// `name`, else "<owner>/<slug>", else `slug` (empty when missing).
std::string plan_entry_name(const Json& entry);

// Named exactly, or by a pinned bare slug equal to the name's last part.
bool is_pinned(std::string_view name, const std::vector<std::string>& pinned);

// "<by>@<spec>" for each element holding both texts.
std::vector<std::string> format_requirers(const Json& constrained_by);

// DOWNGRADE_REFUSED for keeping `installed` of `name` against the resolver's older `resolved`.
Hint downgrade_refusal(std::string_view name, std::string_view installed, std::string_view resolved,
                       const Json& stale_ranges);

// The resolved list less the unpinned entries older than their installed version.
DowngradeOutcome refuse_downgrades(const Json& resolved, const Json& working_index,
                                   const std::vector<std::string>& pinned, const Json& stale_ranges);

// PLATFORM_LINE_MISMATCH for each entry whose "<slug>-<platform>" sibling is published; linux
// and macos only (the options' platform, else this system's).
Hints platform_line_notes(const ApiClient& client, const Json& entries, const Json& working_index,
                          const InstallOptions& options);

// PAGE_LAYER_DEPS_SKIPPED when the reply lists page-layer dependencies the resolver skipped.
std::optional<Hint> page_layer_deps_note(const Json& reply);

// SCRIPT_FAILED for a package the update sweep skipped; this tool's own package is sent to
// self-update.
Hint self_package_script_note(std::string_view name, std::string_view error_text);

// CHANGELOG_AVAILABLE for each installed package whose version changed from the map's.
Hints changelog_notes(std::string_view base, const Json& installed_list,
                      const std::map<std::string, std::string>& installed_versions);

// DEPS_PIN_DIVERGED and DEPS_PIN_MOVED for the publish-time pins of the packages this run changed.
Hints pin_check_notes(const ApiClient& client, const Json& installed_list, const Json& prior_index);

}  // namespace zw::pkg
