#pragma once
// The publish-time look at a manifest's dependency ranges: a range that no longer admits the
// dependency's current release stalls every update sweep, so it is flagged before publishing.
#include "client/api_client.h"
#include "core/package/manifest.h"
#include "support/hint.h"

namespace zw {

// One request per owner-qualified dependency with a real range, one after another; request
// failures are silent. Never fails.
Hints check_dependency_ranges(const Manifest& manifest, const ApiClient& client);

}  // namespace zw
