#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "commands/pkg/local/local.h"
#include "commands/pkg/local/record_reads.h"
#include "core/package/records.h"
#include "core/package/store.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/atomic_write.h"
#include "platform/entries.h"
#include "platform/fd.h"
#include "platform/real_path.h"
#include "platform/temp.h"
#include "support/error_context.h"
#include "support/json_util.h"

namespace zw::pkg {

namespace {

Error system_error(const Error& e) { return Error::from_errno(e.sys_errno() != 0 ? e.sys_errno() : EEXIST); }
Error system_error_now() { return Error::from_errno(errno); }

enum class Standing { nothing, link, folder, other };

Standing standing_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Standing::nothing;
  if (S_ISLNK(st.st_mode)) return Standing::link;
  if (S_ISDIR(st.st_mode)) return Standing::folder;
  return Standing::other;
}

// What a reference names in the store.
struct Named {
  std::string name;  // as typed, without its version part
  std::optional<std::string> owner;
  std::string slug;
  std::filesystem::path target;
};

Result<Named> name_of(std::string_view reference) {
  Named n;
  n.name = split_package_spec(reference).name;
  PageRef ref = split_page_ref(n.name);
  if (ref.owner && !ref.owner->empty()) n.owner = std::move(ref.owner);
  n.slug = std::move(ref.slug);
  n.target = ZW_TRY(package_dir(n.owner, n.slug, "the command line"));
  return n;
}

// <store>/<owner> standing as a link would send the target outside the store.
bool owner_folder_is_link(const Named& n) {
  return n.owner && standing_at(store_root() / *n.owner) == Standing::link;
}

Result<std::string> real_path(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return system_error_now();
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// The real path a new entry at `path` would have: its nearest existing parent folder resolved,
// the rest added as written.
std::optional<std::string> real_path_of_new(const std::filesystem::path& path) {
  // What stands at `path` itself is replaced, never followed.
  std::filesystem::path rest = path.filename();
  std::filesystem::path at = path.parent_path();
  while (!at.empty()) {
    if (standing_at(at) != Standing::nothing) {
      if (auto real = real_path(at)) return (std::filesystem::path(*real) / rest).lexically_normal().string();
      return std::nullopt;
    }
    rest = rest.empty() ? at.filename() : at.filename() / rest;
    if (at == at.parent_path()) break;
    at = at.parent_path();
  }
  return std::nullopt;
}

// A new link beside the target, named with the one temporary pattern, pointing at `source`.
Result<std::filesystem::path> make_link_beside(const std::filesystem::path& target, const std::string& source) {
  auto made = platform::create_link_beside(target, source);
  if (!made) return system_error(made.error());
  return made;
}

// Puts the new link in place of the target. A real folder there is set aside first and put back
// when the link cannot take its place; once the link stands, the folder is removed.
struct Placed {
  std::optional<std::filesystem::path> set_aside;  // the old folder, still to be removed
};

Result<Placed> place_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  Placed placed;
  if (standing_at(target) == Standing::folder) {
    // An empty folder made under a unique name is replaced by the rename, which never clobbers
    // anything else: a folder that gained an entry meanwhile makes the rename fail.
    auto aside = platform::TempFolder::create_beside(target, "old");
    if (!aside) {
      (void)platform::remove_file(link);
      return wrap_removing(Result<Placed>(system_error(aside.error())), target);
    }
    std::filesystem::path old = aside->release();
    if (Result<void> moved = platform::rename_entry(target, old); !moved) {
      ::rmdir(old.c_str());
      (void)platform::remove_file(link);
      return wrap_removing(Result<Placed>(std::move(moved).error()), target);
    }
    placed.set_aside = std::move(old);
  }
  if (Result<void> moved = platform::rename_entry(link, target); !moved) {
    if (placed.set_aside) (void)platform::rename_entry(*placed.set_aside, target);
    (void)platform::remove_file(link);
    return std::move(moved).error();
  }
  return placed;
}

// The installed-index record of a link: an existing object entry keeps its members and place.
Json with_link_record(Json index, const Named& n, const std::optional<std::string>& version) {
  if (!index.is_object()) index = Json::object();
  auto it = index.find(n.name);
  if (it != index.end() && it->is_object()) {
    (*it)["linked"] = true;
    return index;
  }
  Json entry = Json::object();
  if (version) entry["version"] = *version;
  entry["owner"] = n.owner ? Json(*n.owner) : Json(nullptr);
  entry["slug"] = n.slug;
  entry["linked"] = true;
  index[n.name] = std::move(entry);
  return index;
}

bool holds_owner_packages(const Json& index, std::string_view slug) {
  if (!index.is_object()) return false;
  const std::string prefix = std::string(slug) + "/";
  for (auto it = index.begin(); it != index.end(); ++it)
    if (std::string_view(it.key()).starts_with(prefix)) return true;
  return false;
}

bool is_link_record(const Json& index, const std::string& name) {
  if (!index.is_object()) return false;
  auto it = index.find(name);
  if (it == index.end() || !it->is_object()) return false;
  auto linked = it->find("linked");
  return linked != it->end() && linked->is_boolean() && linked->get<bool>();
}

}  // namespace

Result<int> cmd_pkg_link(std::string_view reference, const std::optional<std::string>& path) {
  const Named n = ZW_TRY(name_of(reference));
  const std::string typed = path.value_or(".");
  const std::string source =
      ZW_TRY(wrap_resolving_link_source(real_path(typed), typed));
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Error::format("link source {} is not a directory", source);

  std::optional<std::string> declared_slug, declared_version;
  if (auto text = platform::read_regular_file(std::filesystem::path(source) / "package.json"))
    if (auto manifest = json::parse(*text); manifest && manifest->is_object()) {
      if (auto s = manifest->find("slug"); s != manifest->end() && s->is_string()) declared_slug = s->get<std::string>();
      if (auto v = manifest->find("version"); v != manifest->end() && v->is_string())
        declared_version = v->get<std::string>();
    }
  Hints hints;
  if (declared_slug && *declared_slug != n.slug)
    hints.push_back(hints::make_warn_hint(
        "LINK_SLUG_MISMATCH",
        fmt::format("the checkout declares slug '{}', but you are linking it as '{}'", *declared_slug, n.slug)));

  // Nothing below may lose what the store or the checkout holds.
  if (owner_folder_is_link(n))
    return Error::format("{} is a symbolic link, not a folder of the store; nothing was changed",
                         platform::path_text(store_root() / *n.owner));
  if (standing_at(n.target) == Standing::folder)
    if (auto real = real_path(n.target); real && platform::real_path_inside(*real, source))
      return Error::format("link source {} is inside {}, which the link would replace; nothing was changed", source,
                           platform::path_text(n.target));
  // The link would stand in the store's place inside the checkout: it would point at itself.
  if (auto target_real = real_path_of_new(n.target); target_real && platform::real_path_inside(source, *target_real))
    return Error::format("link source {} holds {}, which the link would become; nothing was changed", source,
                         platform::path_text(n.target));
  const Json index = read_installed_noting_damage();
  // An installed copy has a record (files placed, skills, allow rules) that a link would orphan.
  if (const Json* record = json::find(index, n.name); record != nullptr && record->is_object() &&
                                                          !is_link_record(index, n.name))
    return Error::format("{} is installed; uninstall it first (zorv-wiki pkg uninstall {}), then link the checkout. "
                         "Nothing was changed",
                         n.name, n.name);
  if (!n.owner && standing_at(n.target) == Standing::folder && holds_owner_packages(index, n.slug))
    return Error::format("{} holds installed packages of '{}'; nothing was changed", platform::path_text(n.target),
                         n.slug);

  ZW_TRY_VOID(open_store());
  if (auto made = platform::create_folders(n.target.parent_path()); !made)
    return Result<void>(system_error(made.error()))
        .context("creating {}", platform::path_text(n.target.parent_path()))
        .error();
  const std::filesystem::path link = ZW_TRY(make_link_beside(n.target, source));
  const Placed placed = ZW_TRY(place_link(link, n.target));

  Result<void> removed = ok();
  if (placed.set_aside) removed = wrap_removing(platform::remove_tree(*placed.set_aside), *placed.set_aside);
  ZW_TRY_VOID(write_installed(with_link_record(read_installed(), n, declared_version)));
  ZW_TRY_VOID(std::move(removed));

  hints.push_back(hints::make_warn_hint(
      "UNVERIFIED_CODE", fmt::format("{} is now served from the local checkout {}; no signature or digest check "
                                     "covers its code",
                                     n.name, source)));
  Json data = Json::object();
  data["linked"] = n.name;
  data["target"] = platform::path_text(n.target);
  data["source"] = source;
  data["version"] = declared_version ? Json(*declared_version) : Json(nullptr);
  output::print_ok(std::move(data), std::move(hints));
  return 0;
}

Result<int> cmd_pkg_unlink(std::string_view reference) {
  const Named n = ZW_TRY(name_of(reference));
  ZW_TRY_VOID(open_store());

  bool removed_link = false;
  // Behind a linked owner folder the target lies outside the store: nothing of the store stands there.
  if (!owner_folder_is_link(n) && standing_at(n.target) == Standing::link) {
    if (Result<void> gone = platform::remove_file(n.target); !gone)
      return wrap_removing_link(std::move(gone), n.target).error();
    removed_link = true;
  }
  Json index = read_installed_noting_damage();
  bool removed_record = false;
  if (is_link_record(index, n.name)) {
    json::swap_remove(index, n.name);
    ZW_TRY_VOID(write_installed(index));
    removed_record = true;
  }
  if (!removed_link && !removed_record) return Error::format("{} is not linked", n.name);

  Json data = Json::object();
  data["unlinked"] = n.name;
  data["removed_link"] = removed_link;
  Hint hint = hints::make_info_hint("UNLINKED", fmt::format("{} is no longer linked to a local checkout", n.name));
  hint = hints::add_hint_action(std::move(hint), "reinstall the published version if you need it");
  output::print_ok(std::move(data),
                   {hints::add_hint_cmd_owned(std::move(hint), fmt::format("zorv-wiki pkg install {}", n.name))});
  return 0;
}

}  // namespace zw::pkg
