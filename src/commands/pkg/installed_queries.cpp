/*
 * Builds the answers about installed packages in functions that work only on the index passed in,
 * while the two commands read that index, noting damage, and print. Entries that are not objects
 * are tolerated throughout: they still get a row in the list, and they depend on nothing.
 */
#include "commands/pkg/installed_queries.h"

#include <string>

#include <fmt/core.h>

#include "commands/pkg/local/record_reads.h"
#include "core/package/queries.h"
#include "core/package/records.h"
#include "output/output.h"

namespace zw::pkg {

namespace {

// An absent member becomes null, so each row carries the same keys whatever its entry holds.
Json copy_or_null(const Json& entry, std::string_view key) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find(key);
  return it == entry.end() ? Json(nullptr) : *it;
}

// Looks only at the entry's own dependency keys, so indirect dependents are not found.
bool depends_on(const Json& entry, const std::string& key) {
  if (!entry.is_object()) return false;
  auto it = entry.find("dependencies");
  return it != entry.end() && it->is_object() && it->contains(key);
}

}  // namespace

Json pkg_list_result(const Json& index) {
  Json rows = Json::array();
  // An index that is not an object falls through to a count of 0 and an empty array.
  if (index.is_object())
    for (auto it = index.begin(); it != index.end(); ++it) {
      const Json& entry = it.value();
      Json row = Json::object();
      row["name"] = it.key();
      row["version"] = copy_or_null(entry, "version");
      row["type"] = copy_or_null(entry, "type");
      row["owner"] = copy_or_null(entry, "owner");
      std::size_t deps = 0;
      if (entry.is_object())
        if (auto d = entry.find("dependencies"); d != entry.end() && d->is_object()) deps = d->size();
      row["dependencies"] = deps;
      rows.push_back(std::move(row));
    }
  Json out = Json::object();
  // The count is taken before the rows are moved away.
  out["count"] = rows.size();
  out["packages"] = std::move(rows);
  return out;
}

Result<Json> pkg_why_result(const Json& index, std::string_view reference) {
  const std::string key = resolve_installed_key(index, reference);
  if (!index.is_object() || !index.contains(key)) return Error(fmt::format("{} is not installed", key));
  Json dependents = Json::array();
  for (auto it = index.begin(); it != index.end(); ++it)
    if (depends_on(it.value(), key)) dependents.push_back(Json::array({it.key(), key}));
  Json out = Json::object();
  out["package"] = key;
  // The reason needs the size of dependents, so it is built before they are moved out.
  out["reason"] = dependents.empty() ? std::string("installed directly (no other installed package depends on it)")
                                     : fmt::format("required by {} installed package(s)", dependents.size());
  out["dependents"] = std::move(dependents);
  return out;
}

Result<int> cmd_pkg_list() {
  // A damaged index is said so (RECORD_DAMAGED), never shown as an empty store in silence.
  output::print_ok(pkg_list_result(read_installed_noting_damage()));
  return 0;
}

Result<int> cmd_pkg_why(std::string_view reference) {
  // An error returns here before anything is printed as a result.
  output::print_ok(ZW_TRY(pkg_why_result(read_installed_noting_damage(), reference)));
  return 0;
}

}  // namespace zw::pkg
