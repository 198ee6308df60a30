/*
 * Compares the range of each owner-qualified dependency with the version in that dependency's
 * manifest and returns one warning for each range that excludes it. Entries it cannot judge are
 * passed over, so an empty result does not prove that every range was checked.
 */
#include "commands/pkg/dependency_ranges.h"

#include <fmt/core.h>

#include "client/api_client.h"
#include "client/request_path.h"
#include "core/semver.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw {

Hints check_dependency_ranges(const Manifest& manifest, const ApiClient& client) {
  Hints hints;
  const Json* deps = json::find(manifest.value, "dependencies");
  if (deps == nullptr || !deps->is_object()) return hints;
  for (const auto& [name, value] : deps->items()) {
    if (!value.is_string()) continue;
    std::string range(utf8::trim(value.get_ref<const std::string&>()));
    if (range.empty() || range == "latest" || range == "*") continue;
    if (name.find('/') == std::string::npos) continue;
    auto path = request_path("GET", {"/api/packages/", page_segments(name), "/manifest"});
    if (!path) continue;
    auto reply = client.get_json(*path);
    if (!reply || !is_2xx(reply->status)) continue;
    auto latest = json::string_field(reply->body, "version");
    // Warns on a definite no only; any other result, such as a range that cannot be judged, stays
    // silent. With range "^1.2.0" and current version "2.0.0" the answer is no, and the hint
    // suggests "^2.0.0".
    if (!latest || range_satisfied(range, *latest) != RangeResult::no) continue;
    Hint h;
    h.level = HintLevel::warn;
    h.code = "STALE_RANGE";
    h.message = fmt::format(
        "dependencies[{}] = {} excludes its current latest {} -- one stale range like this stalls every container's "
        "update sweep on a dependency conflict",
        name, range, *latest);
    h.action = fmt::format("widen or bump the range (e.g. ^{}) before this publish becomes the fleet's problem", *latest);
    hints.push_back(std::move(h));
  }
  return hints;
}

}  // namespace zw
