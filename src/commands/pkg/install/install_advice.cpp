/*
 * Filters the resolver's plan and writes the hints that accompany an install or update. The
 * downgrade filter is the one step that changes what goes on to be installed: it splits the plan
 * into entries to keep and refusal notes, while the other notes only advise. Some notes are worked
 * out from the JSON handed in; the platform and pin checks also ask the wiki and treat a failed
 * request as no finding, so they cannot fail a run. The changelog and pin checks compare the
 * installed list with earlier versions, so the caller must pass records taken before the run
 * changed them.
 */
#include "commands/pkg/install/install_advice.h"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <set>
#include <utility>

#include "client/deployment.h"
#include "client/page_ref.h"
#include "client/request_path.h"
#include "client/url.h"
#include "commands/pkg/install/manifest_once.h"
#include "commands/pkg/install/package_json.h"
#include "core/package/store.h"
#include "core/semver.h"
#include "hints/hints.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::pkg {

namespace {

// "acme/tool" gives "tool"; a name without a slash is returned whole.
std::string_view last_part(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// GET of a page by reference; nothing is sent for a reference that cannot stand in a path.
std::optional<JsonReply> get_page(const ApiClient& client, std::string_view ref) {
  auto path = request_path("GET", {"/api/pages/", page_segments(ref)});
  if (!path) return std::nullopt;
  auto reply = send_request(client, *path);
  if (!reply) return std::nullopt;
  // A reply of whatever status is passed on, 404 included. pin_check_notes needs that to tell a
  // name the wiki does not resolve from a lookup that got no answer.
  return std::move(*reply);
}

// The installed package.json of `name`, when its folder is a safe name and the file parses.
std::optional<Json> installed_manifest(std::string_view name) {
  // Splits at the first slash; a name without one is looked up with no owner.
  const std::size_t slash = name.find('/');
  std::optional<std::string_view> owner;
  std::string_view slug = name;
  if (slash != std::string_view::npos) {
    owner = name.substr(0, slash);
    slug = name.substr(slash + 1);
  }
  auto dir = recorded_package_dir(store_root(), owner, slug, "the installed list");
  if (!dir) return std::nullopt;
  return read_installed_package_json(*dir);
}

std::optional<Json> published_manifest(const ApiClient& client, std::string_view name, std::string_view version) {
  auto path = request_path("GET", {"/api/packages/", page_segments(name), "/", value_segment(version), "/manifest"});
  if (!path) return std::nullopt;
  auto reply = get_manifest_once(client, *path);
  // Without the status test the JSON body of an error reply would be taken for a manifest.
  if (!reply || !is_2xx(reply->status)) return std::nullopt;
  return std::move(reply->body);
}

}  // namespace

// The result is also the key refuse_downgrades looks up in the installed index, so it has to be
// spelled as the index spells it. An entry with owner "acme" and slug "tool" but no name gives
// "acme/tool"; one with none of the three gives an empty string.
std::string plan_entry_name(const Json& entry) {
  if (auto name = json::string_field(entry, "name")) return *name;
  const std::string slug = json::string_field(entry, "slug").value_or("");
  if (auto owner = json::string_field(entry, "owner")) return fmt::format("{}/{}", *owner, slug);
  return slug;
}

bool is_pinned(std::string_view name, const std::vector<std::string>& pinned) {
  for (const std::string& p : pinned) {
    if (p == name) return true;
    // A pin without an owner covers that slug under whichever owner: "tool" matches "acme/tool". A
    // pin with an owner matches only the identical name.
    if (p.find('/') == std::string::npos && p == last_part(name)) return true;
  }
  return false;
}

std::vector<std::string> format_requirers(const Json& constrained_by) {
  std::vector<std::string> out;
  if (!constrained_by.is_array()) return out;
  for (const Json& e : constrained_by) {
    auto by = json::string_field(e, "by");
    auto spec = json::string_field(e, "spec");
    // An entry by "acme/app" with the spec "^1" reads "acme/app@^1"; one lacking either field is
    // left out.
    if (by && spec) out.push_back(fmt::format("{}@{}", *by, *spec));
  }
  return out;
}

Hint downgrade_refusal(std::string_view name, std::string_view installed, std::string_view resolved,
                       const Json& stale_ranges) {
  std::string requirers;
  if (stale_ranges.is_array()) {
    for (const Json& e : stale_ranges) {
      if (json::string_field(e, "package") != name) continue;
      const Json* by = json::find(e, "constrained_by");
      if (by != nullptr && by->is_array()) requirers = fmt::format("{}", fmt::join(format_requirers(*by), ", "));
      // The first entry for the package decides, even when it yields no requirers; the message
      // then falls back to the wording that names no dependent.
      break;
    }
  }
  const std::string message =
      !requirers.empty()
          ? fmt::format("kept {} {}; {} wanted {} (its range is stale). Installing it would have deleted this "
                        "version's files out from under every package that loads them",
                        name, installed, requirers, resolved)
          : fmt::format("kept {} {}; the resolver chose older {} to satisfy a dependent's range. Downgrades are "
                        "refused because they delete the newer version's files out from under bystander packages",
                        name, installed, resolved);
  return hints::add_hint_action(
      hints::make_warn_hint("DOWNGRADE_REFUSED", message),
      "the one right fix is widening the stale range in the named dependent (e.g. >=<current major>) and "
      "republishing; pinning the old major or deleting the dep both look clean and are both wrong (deleting "
      "orphans the package from the reachable graph). To downgrade DELIBERATELY: zorv-wiki pkg install "
      "<ref>@<version>");
}

// With 2.1.0 installed and 1.9.0 resolved, the entry becomes a note and leaves the plan, unless
// the name is pinned. Entries that are new, equal or newer, or that lack a version on either side,
// stay in their original order. A `resolved` that is not an array gives an empty plan.
DowngradeOutcome refuse_downgrades(const Json& resolved, const Json& working_index,
                                   const std::vector<std::string>& pinned, const Json& stale_ranges) {
  DowngradeOutcome out;
  if (!resolved.is_array()) return out;
  for (const Json& entry : resolved) {
    const std::string name = plan_entry_name(entry);
    const std::optional<std::string> fresh = json::string_field(entry, "version");
    const Json* held = working_index.is_object() ? json::find(working_index, name) : nullptr;
    const std::optional<std::string> old = held != nullptr ? json::string_field(*held, "version") : std::nullopt;
    // The pin test is what lets a deliberate downgrade through: naming an exact version on the
    // command line puts the package in `pinned`.
    if (fresh && old && compare_versions(*fresh, *old) == Ordering::less && !is_pinned(name, pinned)) {
      out.notes.push_back(downgrade_refusal(name, *old, *fresh, stale_ranges));
      continue;
    }
    out.plan.push_back(entry);
  }
  return out;
}

// Looks for a sibling package made for the target platform. For "linux" and a resolved acme/tool
// it asks for the versions of acme/tool-linux, and a 2xx reply counts as proof that it is
// published. The plan is left as it is; the user only gets a command that installs the sibling.
Hints platform_line_notes(const ApiClient& client, const Json& entries, const Json& /*working_index*/,
                          const InstallOptions& options) {
  Hints notes;
  // An explicitly chosen platform wins over the one this program was built for.
  const std::string platform = options.platform ? *options.platform : std::string(deployment::kPlatformSystem);
  if ((platform != "macos" && platform != "linux") || !entries.is_array()) return notes;
  const std::string suffix = "-" + platform;
  std::set<std::string> looked_at;
  for (const Json& entry : entries) {
    const std::optional<std::string> owner = json::string_field(entry, "owner");
    const std::optional<std::string> slug = json::string_field(entry, "slug");
    // The insert stands last so that short-circuiting keeps entries skipped for another reason out
    // of the set. A slug already ending in the suffix is the platform's own line and needs no
    // lookup.
    if (!owner || !slug || slug->ends_with(suffix) || !looked_at.insert(*slug).second) continue;
    const std::string candidate = fmt::format("{}/{}{}", *owner, *slug, suffix);
    auto path = request_path("GET", {"/api/packages/", page_segments(candidate, SegmentSource::reply), "/versions"});
    if (!path) continue;
    auto reply = send_request(client, *path);
    // No reply or an error status means no sibling is known, which is the ordinary case and not
    // worth a note.
    if (!reply || !is_2xx(reply->status)) continue;
    notes.push_back(hints::add_hint_cmd_owned(
        hints::make_warn_hint(
            "PLATFORM_LINE_MISMATCH",
            fmt::format("{}/{} resolved for {}, but {} is also published. A dependency carries no platform, so a "
                        "package serving several platforms can only name one line, and this may be the wrong one "
                        "for {}: both install over the same path (zorv/zorv-wiki-cli#58).",
                        *owner, *slug, platform, candidate, platform)),
        fmt::format("zorv-wiki pkg install {}", hints::quote_cmd_value(candidate))));
  }
  return notes;
}

// Fields that are absent print as "?" instead of dropping the item, so the list always has as many
// items as the count in front of it.
std::optional<Hint> page_layer_deps_note(const Json& reply) {
  const Json* skipped = reply.is_object() ? json::find(reply, "skipped_page_layer") : nullptr;
  if (skipped == nullptr || !skipped->is_array() || skipped->empty()) return std::nullopt;
  std::vector<std::string> items;
  for (const Json& e : *skipped)
    items.push_back(fmt::format("{} (declared by {})", json::string_field(e, "slug").value_or("?"),
                                json::string_field(e, "by").value_or("?")));
  return hints::add_hint_action(
      hints::make_info_hint(
          "PAGE_LAYER_DEPS_SKIPPED",
          fmt::format("{} page-layer dependency page(s) skipped by the resolver: the board -> library -> component "
                      "graph is BOM data, and their files travel via the repo, not install: {}",
                      skipped->size(), fmt::join(items, ", "))),
      "nothing to fix; fetch any of those pages' files with zorv-wiki repo download <ref> --extract");
}

// Keeps at most 120 characters of the script's error text, then picks the advice by package name.
Hint self_package_script_note(std::string_view name, std::string_view error_text) {
  Hint hint = hints::make_warn_hint(
      "SCRIPT_FAILED",
      fmt::format("{}: install script failed -- skipped ({})", name, utf8::take_chars(error_text, 120)));
  // The slash in the suffix makes this match the whole slug under an arbitrary owner:
  // "acme/zorv-wiki-cli" matches, while "acme/my-zorv-wiki-cli" does not.
  if (name.ends_with("/zorv-wiki-cli"))
    return hints::add_hint_cmd(
        hints::add_hint_action(std::move(hint), "the CLI can't overwrite its own running binary via pkg update; "
                                                "update it with self-update (atomic rename) instead"),
        "zorv-wiki self-update");
  return hints::add_hint_action(std::move(hint),
                                "skipped; the rest of the update continued -- re-run its install or check its "
                                "install.sh");
}

// `installed_versions` must hold the versions from before the run; taken afterwards, old and new
// would be equal and no note would appear.
Hints changelog_notes(std::string_view base, const Json& installed_list,
                      const std::map<std::string, std::string>& installed_versions) {
  Hints notes;
  while (base.ends_with('/')) base.remove_suffix(1);
  if (!installed_list.is_array()) return notes;
  for (const Json& e : installed_list) {
    const std::string name = json::string_field(e, "name").value_or("");
    const std::string fresh = json::string_field(e, "version").value_or("");
    const auto old = installed_versions.find(name);
    // Skips first installs, which have no earlier version to compare with, and packages whose
    // version did not change. The test is for difference, not order, so going from 2.0.0 back to
    // 1.9.0 gets a note too.
    if (old == installed_versions.end() || old->second.empty() || old->second == fresh) continue;
    // Trailing slashes were cut from `base` above, so the join puts exactly one slash before the
    // name. For acme/tool going from 1.0.0 to 1.1.0 the part after `base` is
    // "/acme/tool/compare?from=1.0.0&to=1.1.0".
    const std::string url = fmt::format("{}/{}/compare?from={}&to={}", base, name, old->second, fresh);
    Hint hint = hints::make_info_hint("CHANGELOG_AVAILABLE", fmt::format("{}: {} -> {}", name, old->second, fresh));
    hint = hints::add_hint_action(std::move(hint),
                                  fmt::format("what changed since {} (deprecations flagged); view the diff at {}",
                                              old->second, url));
    hint = hints::add_hint_cmd_owned(std::move(hint),
                                     fmt::format("zorv-wiki pkg changelog {} --since {}", hints::quote_cmd_value(name),
                                                 hints::quote_cmd_value(old->second)));
    // Repeats the versions and the link as fields, so a program reading the output need not parse
    // the message.
    Json data = Json::object();
    data["from"] = old->second;
    data["to"] = fresh;
    data["compare_url"] = url;
    notes.push_back(hints::add_hint_data(std::move(hint), std::move(data)));
  }
  return notes;
}

// Works in two passes: first gathers the page ids that the changed packages' dependencies were
// pinned to at publishing, then asks the wiki what each dependency name denotes now. Say acme/lib
// is pinned to pg_a. If the name now gives pg_b, the note is DEPS_PIN_DIVERGED; if it gives no
// page but pg_a is found at acme/lib2, the note is DEPS_PIN_MOVED. Both offer an install by pg_a.
Hints pin_check_notes(const ApiClient& client, const Json& installed_list, const Json& prior_index) {
  Hints notes;
  if (!installed_list.is_array()) return notes;

  // Collect the pins of the packages this run changed; the first pin of a dependency wins.
  std::vector<std::pair<std::string, std::string>> pins;
  // Limits each dependency to one check and one note at most, however many of the changed packages
  // pin it.
  std::set<std::string> pinned_names;
  for (const Json& e : installed_list) {
    const std::optional<std::string> name = json::string_field(e, "name");
    const std::optional<std::string> version = json::string_field(e, "version");
    if (!name || !version) continue;
    const Json* before = prior_index.is_object() ? json::find(prior_index, *name) : nullptr;
    // `prior_index` has to be the index from before the run, or each package would look unchanged
    // and be skipped.
    if (before != nullptr && json::string_field(*before, "version") == version) continue;
    std::optional<Json> manifest = installed_manifest(*name);
    // The wiki is asked only when the installed package.json is unreadable or carries no pins. If
    // that request fails, a local manifest without pins stays in place and is passed over below.
    if (!manifest || !manifest->is_object() || !manifest->contains("deps_resolved"))
      if (auto published = published_manifest(client, *name, *version)) manifest = std::move(published);
    if (!manifest) continue;
    const Json* resolved = manifest->is_object() ? json::find(*manifest, "deps_resolved") : nullptr;
    if (resolved == nullptr || !resolved->is_object()) continue;
    // The string test comes before the insert, so a malformed id does not claim the name and a
    // later package can still supply a usable pin.
    for (const auto& [dep, id] : resolved->items())
      if (id.is_string() && pinned_names.insert(dep).second) pins.emplace_back(dep, id.get<std::string>());
  }

  for (const auto& [dep, id] : pins) {
    const std::optional<JsonReply> by_name = get_page(client, dep);
    // A name that cannot be sent, or a lookup that failed in transport, decides nothing.
    if (!by_name) continue;
    // Stays empty both for an error status and for a page without a public_id; either way the
    // lookup by id below decides.
    std::optional<std::string> current;
    if (is_2xx(by_name->status))
      if (const Json* page = json::find(by_name->body, "page")) current = json::string_field(*page, "public_id");
    // An empty `current` never equals the id, so only a name that still denotes the pinned page
    // stops here.
    if (current == id) continue;
    if (current) {
      notes.push_back(hints::add_hint_cmd_owned(
          hints::add_hint_action(
              hints::make_warn_hint(
                  "DEPS_PIN_DIVERGED",
                  fmt::format("{} no longer denotes the page its dependent was published against (pinned {}): the "
                              "slug was re-registered by a different page, so the installed {} may not be what the "
                              "publisher tested",
                              dep, id, dep)),
              "prefer the pinned page: install it by its rename-proof id, and review what occupies the name now "
              "before trusting it"),
          fmt::format("zorv-wiki pkg install {}", hints::quote_cmd_value(id))));
      continue;
    }
    const std::optional<JsonReply> by_id = get_page(client, id);
    // When the pinned page cannot be fetched either, there is no new place to point to, so nothing
    // is said.
    if (!by_id || !is_2xx(by_id->status)) continue;
    const Json* page = json::find(by_id->body, "page");
    if (page == nullptr) continue;
    const std::optional<std::string> owner = json::string_field(*page, "owner");
    const std::optional<std::string> slug = json::string_field(*page, "slug");
    if (!owner || !slug) continue;
    notes.push_back(hints::add_hint_cmd_owned(
        hints::add_hint_action(
            hints::make_warn_hint("DEPS_PIN_MOVED",
                                  fmt::format("{} no longer resolves by name, but its publish-time pin does: the page "
                                              "now lives at {}/{}",
                                              dep, *owner, *slug)),
            "the pin is the recovery for a renamed dep; install by id (rename-proof), and the dependent should "
            "re-publish with the current name"),
        fmt::format("zorv-wiki pkg install {}", hints::quote_cmd_value(id))));
  }
  return notes;
}

}  // namespace zw::pkg
