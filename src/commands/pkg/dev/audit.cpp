/*
 * Walks the installed index, asks the registry for each package's version list and collects the
 * installed versions marked deprecated there. Linked packages are counted apart and cause no
 * request. A lookup that fails does not stop the walk, and the command returns 0 whether or not it
 * finds deprecated versions.
 */
#include "commands/pkg/dev/audit.h"

#include <fmt/core.h>

#include <optional>
#include <string>
#include <utility>

#include "client/api_client.h"
#include "client/request_path.h"
#include "client/url.h"
#include "commands/pkg/local/record_reads.h"
#include "core/package/records.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"

namespace zw::pkg {

namespace {

// "<owner>/<slug>" with each encoded as one segment, or the slug alone; nothing for a name that
// would move the request elsewhere ("." or "..").
std::optional<RequestPath> versions_path(const std::optional<std::string>& owner, const std::string& slug) {
  auto path = !owner || owner->empty()
                  ? request_path("GET", {"/api/packages/", value_segment(slug), "/versions"})
                  : request_path("GET", {"/api/packages/", value_segment(*owner), "/", value_segment(slug), "/versions"});
  if (!path) return std::nullopt;
  return std::move(*path);
}

// Accepts true or a non-empty text as a mark; false, "", null and values of other types mean the
// version is not deprecated.
bool is_deprecation(const Json& value) {
  return (value.is_boolean() && value.get<bool>()) || (value.is_string() && !value.get<std::string>().empty());
}

}  // namespace

Result<int> cmd_pkg_audit(const ApiClient& client) {
  const Json index = read_installed_noting_damage();
  std::size_t checked = 0;
  std::size_t linked_skipped = 0;
  Json deprecated = Json::array();
  // An index that is not an object is treated as nothing installed, so both counts stay 0.
  if (index.is_object()) {
    for (const auto& [key, record] : index.items()) {
      const Json* linked = json::find(record, "linked");
      if (linked != nullptr && linked->is_boolean() && linked->get<bool>()) {
        ++linked_skipped;
        continue;
      }
      const std::optional<std::string> owner = json::string_field(record, "owner");
      // A record without a slug is looked up under its index key.
      const std::string slug = json::string_field(record, "slug").value_or(key);
      const std::string version = json::string_field(record, "version").value_or("");
      // Counted before the lookup: a failed lookup is checked, not deprecated.
      ++checked;
      const std::optional<RequestPath> path = versions_path(owner, slug);
      if (!path) continue;
      auto reply = send_request(client, *path);
      if (!reply || !is_2xx(reply->status)) continue;
      const Json* versions = json::find(reply->body, "versions");
      if (versions == nullptr || !versions->is_array()) continue;
      for (const Json& v : *versions) {
        // Versions are matched as exact text, not by semver order. An entry without a version text
        // matches nothing, not even a record whose own version is missing and therefore "".
        if (json::string_field(v, "version") != version) continue;
        const Json* mark = json::find(v, "deprecated");
        if (mark != nullptr && is_deprecation(*mark)) {
          Json entry = Json::object();
          entry["package"] = key;
          entry["version"] = version;
          // The mark is copied as it stands, so a deprecation text reaches the report and not just
          // the fact of it.
          entry["deprecated"] = *mark;
          deprecated.push_back(std::move(entry));
        }
        // The first entry with the installed version decides; later duplicates are not looked at.
        break;
      }
    }
  }

  Hints hints;
  // Built before the array is moved into the report, since the message reads its size. With 10
  // records, 3 of them linked and 2 deprecated, it says 2 of 7.
  if (!deprecated.empty()) {
    hints.push_back(hints::add_hint_cmd_owned(
        hints::add_hint_action(
            hints::make_warn_hint("DEPRECATED_INSTALLS",
                                  fmt::format("{} of {} installed package(s) are on a deprecated version",
                                              deprecated.size(), checked)),
            "update them to a non-deprecated version"),
        "zorv-wiki pkg update"));
  } else {
    hints.push_back(hints::make_info_hint("AUDIT_CLEAN", fmt::format("no deprecated installs ({} checked)", checked)));
  }
  Json data = Json::object();
  data["checked"] = checked;
  data["linked_skipped"] = linked_skipped;
  data["deprecated"] = std::move(deprecated);
  output::print_ok(std::move(data), std::move(hints));
  return 0;
}

}  // namespace zw::pkg
