#pragma once
// `pkg build`: shows a version's build plan for a platform and, with --run, builds it from its
// published source, packs the output deterministically and vouches its digest to the wiki.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::pkg {

Result<int> cmd_pkg_build(const ApiClient& client, std::string_view reference,
                          const std::optional<std::string>& platform, bool run);

// The advice for a plan that needs building: NEEDS_BUILD with the recipe to run, then
// BUILD_PROVENANCE when the plan names an existing vouched build.
Hints build_provenance_hint(const Json& plan, std::string_view name, std::string_view version);

// Where the declared output ended up after the recipe ran: `src`/`output`, else the same below
// the only top-level folder of `src`. An output that is absolute or climbs out with ".." is
// never looked for outside `src`.
Result<std::filesystem::path> check_build_output(const std::filesystem::path& src, std::string_view output);

}  // namespace zw::pkg
