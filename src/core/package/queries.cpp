/*
 * Answers name questions over the installed index and strips packages from the lock file or from
 * disk. resolve_installed_key uses installed_with_slug to turn a typed name into an index key,
 * while the other functions compare names exactly. Changes to the lock are made in the caller's
 * document, which the caller must write out.
 */
#include "core/package/queries.h"

#include "platform/temp.h"
#include "support/json_util.h"
#include "support/safe_name.h"

namespace zw {

// With only `a/x` installed under slug `x`, typing `x` gives `a/x`; with `b/x` installed too,
// there are two matches and `x` comes back unchanged.
std::string resolve_installed_key(const Json& index, std::string_view name) {
  if (json::find(index, name)) return std::string(name);
  if (name.find('/') != std::string_view::npos) return std::string(name);
  auto matches = installed_with_slug(index, name);
  if (matches.size() == 1) return std::move(matches.front());
  return std::string(name);
}

std::vector<std::string> installed_with_slug(const Json& index, std::string_view name) {
  std::vector<std::string> out;
  if (!index.is_object()) return out;
  for (auto it = index.begin(); it != index.end(); ++it) {
    if (json::string_field(it.value(), "slug") == name) out.push_back(it.key());
  }
  return out;
}

std::vector<std::string> installed_dependents(const Json& index, std::string_view name) {
  std::vector<std::string> out;
  if (!index.is_object()) return out;
  for (auto it = index.begin(); it != index.end(); ++it) {
    if (it.key() == name) continue;
    const Json* deps = json::find(it.value(), "dependencies");
    if (deps && deps->is_object() && json::find(*deps, name)) out.push_back(it.key());
  }
  return out;
}

bool lockfile_remove(Json& lock, std::string_view name) {
  if (!lock.is_object()) return false;
  bool removed = false;
  auto packages = lock.find("packages");
  if (packages != lock.end() && packages->is_object()) removed |= json::swap_remove(*packages, name);

  auto resolved = lock.find("resolved");
  if (resolved != lock.end() && resolved->is_array()) {
    // Rebuilding the array keeps the other members in order and drops every member with this name,
    // not just the first.
    Json kept = Json::array();
    for (auto& member : *resolved) {
      if (member.is_object() && json::string_field(member, "name") == name) {
        removed = true;
      } else {
        kept.push_back(std::move(member));
      }
    }
    *resolved = std::move(kept);
  }

  auto order = lock.find("order");
  if (order != lock.end() && order->is_array()) {
    Json kept = Json::array();
    for (auto& member : *order) {
      if (member.is_string() && member.get_ref<const std::string&>() == name) {
        removed = true;
      } else {
        kept.push_back(std::move(member));
      }
    }
    *order = std::move(kept);
  }
  return removed;
}

void remove_named_folders(const std::filesystem::path& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // Checked before the join, because a name such as `..` or an absolute path would lead the
    // removal outside `folder`.
    if (!check_safe_name("folder", name, folder.string())) continue;
    (void)platform::remove_tree(folder / name);
  }
}

}  // namespace zw
