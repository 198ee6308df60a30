#pragma once
// What the registry says about published versions: dist-tags, deprecation and release notes.
#include "client/api_client.h"
#include "commands/pkg/pkg_args.h"
#include "support/error.h"

namespace zw::pkg {

Result<int> cmd_pkg_dist_tag(const DistTag& dist_tag, const ApiClient& client);
Result<int> cmd_pkg_deprecate(const Deprecate& deprecate, const ApiClient& client);
Result<int> cmd_pkg_notes(const Notes& notes, const ApiClient& client);

}  // namespace zw::pkg
