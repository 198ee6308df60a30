/*
 * Turns the command line, or the installed index when no references are given, into a map from
 * package name to version spec and hands it to the resolver-driven install run. References are
 * split into name and spec, page ids are swapped for package names through the wiki, and exact
 * versions are also noted as pinned. The store is opened before the index is read or the wiki is
 * asked.
 */
#include "commands/pkg/install/install.h"

#include <fmt/core.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "client/api_client.h"
#include "client/page_ref.h"
#include "client/request_path.h"
#include "commands/pkg/install/install_run.h"
#include "commands/pkg/local/record_reads.h"
#include "core/package/records.h"
#include "core/package/store.h"
#include "core/semver.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/percent.h"

namespace zw::pkg {

namespace {

// The slash test keeps a package whose owner starts with "pg_", such as "pg_x/tool", an ordinary
// name.
bool is_page_id(std::string_view name) {
  return name.size() > 2 && name.starts_with("pg_") && name.find('/') == std::string_view::npos;
}

// "owner/slug" of a page id the wiki knows; nothing on any other outcome (the resolver then
// reports the id).
std::optional<std::string> page_package_name(const ApiClient& client, std::string_view id) {
  auto path = request_path("GET", {"/api/pages/", value_segment(id)});
  if (!path) return std::nullopt;
  auto reply = send_request(client, *path);
  if (!reply || !is_2xx(reply->status)) return std::nullopt;
  const Json* page = json::find(reply->body, "page");
  if (page == nullptr) return std::nullopt;
  const std::optional<std::string> owner = json::string_field(*page, "owner");
  const std::optional<std::string> slug = json::string_field(*page, "slug");
  if (!owner || !slug) return std::nullopt;
  return fmt::format("{}/{}", *owner, *slug);
}

}  // namespace

WantedPackages wanted_from_refs(const std::vector<std::string>& refs, const ApiClient& client) {
  WantedPackages wanted;
  std::set<std::string> pinned;
  for (const std::string& ref : refs) {
    PackageSpec spec = split_package_spec(ref);
    std::string name = std::move(spec.name);
    if (is_page_id(name))
      if (auto resolved = page_package_name(client, name)) name = std::move(*resolved);
    // Comes after the page id lookup, so the pin and the spec carry the same "owner/slug" name.
    if (parse_semver(spec.version)) pinned.insert(name);
    wanted.specs[name] = spec.version;
  }
  wanted.pinned.assign(pinned.begin(), pinned.end());
  return wanted;
}

Result<int> cmd_pkg_install(const InstallArgs& args, const ApiClient& client, const InstallRunSteps& steps) {
  ZW_TRY_VOID(open_store());
  const InstallOptions options = install_options(args);

  WantedPackages wanted;
  if (!args.refs.empty()) {
    wanted = wanted_from_refs(args.refs, client);
  } else {
    const Json index = read_installed_noting_damage();
    // Only an index that is an empty object ends here as a success.
    if (index.is_object() && index.empty()) {
      Json data = Json::object();
      data["installed"] = Json::array();
      data["note"] = "nothing to install";
      output::print_ok(std::move(data));
      return 0;
    }
    if (index.is_object())
      for (const auto& [key, entry] : index.items())
        wanted.specs[key] = json::string_field(entry, "version").value_or("latest");
  }
  ZW_TRY_VOID(resolve_and_install(wanted.specs, client, options, wanted.pinned, std::nullopt, steps));
  return 0;
}

}  // namespace zw::pkg
