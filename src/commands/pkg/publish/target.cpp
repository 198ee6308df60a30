/*
 * Works out which owner a publish goes to, before the upload and after it. Before,
 * publish_target_query turns the edited manifest and the options into a query,
 * publish_conflict_reply sorts the answer into None, Refused or Target, and page_owner picks the
 * owner that page_reference joins with the slug. After, published_owner reads the owner back from
 * the upload answer. The functions share no state and only read the manifest, so it must carry the
 * option edits beforehand. Blank values are turned into nothing early, which lets each chain of
 * fallbacks move on to its next source.
 */
#include "commands/pkg/publish/target.h"

#include <fmt/core.h>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/common/query_string.h"
#include "hints/hints.h"
#include "support/text.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::publish {

namespace {

// A manifest string, trimmed; nothing when absent, not a string or blank.
std::optional<std::string> trimmed_str(const Manifest& manifest, std::string_view key) {
  auto value = manifest_str(manifest, key);
  if (!value) return std::nullopt;
  std::string text(utf8::trim(*value));
  if (text.empty()) return std::nullopt;
  return text;
}

// Turns "" into nothing so that a fallback chain goes on. It does not trim: a value of spaces
// counts as present.
std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Accepts an id written as a string or as a whole number and gives its text. A fraction, a boolean
// or null gives nothing, which leaves org_id out of the query.
std::optional<std::string> org_id_text(const Manifest& manifest) {
  const Json* id = json::find(manifest.value, "org_id");
  if (id == nullptr) return std::nullopt;
  if (id->is_string()) return id->get<std::string>();
  // Tested before the signed case, which also holds for unsigned numbers: 9223372036854775808 fits
  // in 64 unsigned bits but not in a signed 64-bit integer.
  if (id->is_number_unsigned()) return std::to_string(id->get<std::uint64_t>());
  if (id->is_number_integer()) return std::to_string(id->get<std::int64_t>());
  return std::nullopt;
}

// The first path segment of a `url`: an absolute address is read from the path after its
// authority (nothing when it has none), a relative one after its leading "/" characters.
std::optional<std::string> url_owner(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    // The search starts behind the three characters of "://", so the slashes of the scheme are not
    // taken for the start of the path.
    const auto path = url.find('/', scheme + 3);
    if (path == std::string_view::npos) return std::nullopt;
    url.remove_prefix(path);
  }
  while (!url.empty() && url.front() == '/') url.remove_prefix(1);
  const auto end = url.find('/');
  // Without a further "/" the rest of the text is the segment: "/alice/pkg" and "/alice" both give
  // "alice". A lone "/" gives "", which published_owner rejects.
  return std::string(url.substr(0, end));
}

}  // namespace

std::string trim_owner_handle(std::string_view handle) {
  // Trimming comes first, because a leading space would otherwise hide the "@" from the loop.
  std::string_view text = utf8::trim(handle);
  while (!text.empty() && text.front() == '@') text.remove_prefix(1);
  return std::string(text);
}

PathQuery publish_target_query(const Manifest& manifest, const std::optional<std::string>& owner,
                                 bool allow_fork) {
  // `org_name` is read only when `org` is absent, not a string or blank.
  auto org = trimmed_str(manifest, "org");
  if (!org) org = trimmed_str(manifest, "org_name");
  std::optional<std::string> handle;
  // An --owner of just "@" is empty after trimming and is left out of the query instead of being
  // sent as an empty owner.
  if (owner) handle = non_empty(trim_owner_handle(*owner));
  const Json* fork = json::find(manifest.value, "allow_fork");
  // The option or the manifest can switch this on. In the manifest only the boolean true counts,
  // not the string "true".
  const bool fork_on = allow_fork || (fork != nullptr && fork->is_boolean() && fork->get<bool>());
  return build_query_string({
      {"type", trimmed_str(manifest, "type")},
      {"kind", trimmed_str(manifest, "kind")},
      {"org", org},
      {"org_id", org_id_text(manifest)},
      {"owner", handle},
      {"visibility", trimmed_str(manifest, "visibility")},
      {"allow_fork", fork_on ? std::optional<std::string>("1") : std::nullopt},
  });
}

PublishTarget publish_conflict_reply(std::uint16_t status, const Json& body, bool owner_given) {
  if (is_2xx(status)) {
    // A conflict can arrive inside a successful answer. It is tested before the owner, so an
    // answer with both is a refusal, and it is given status 409 with the conflict object as body.
    if (const Json* conflict = json::find(body, "conflict"); conflict != nullptr && conflict->is_object())
      return Refused{409, *conflict};
    auto owner = json::string_field(body, "owner");
    // A success that names no owner says nothing about the destination, so it counts as no answer.
    if (!owner || owner->empty()) return None{};
    const Json* exists = json::find(body, "exists");
    return Target{*owner, exists != nullptr && exists->is_boolean() && exists->get<bool>(),
                  json::string_field(body, "visibility")};
  }
  // These statuses refuse whatever the body says. Others, such as 500, fall through to None and
  // let the run continue.
  if (status == 400 || status == 401 || status == 403 || status == 409) return Refused{status, body};
  // A missing page refuses only when --owner asked for that page. Without the option, or with
  // another code, the 404 becomes None.
  if (status == 404 && owner_given && json::string_field(body, "code") == std::optional<std::string>("PAGE_NOT_FOUND"))
    return Refused{status, body};
  return None{};
}

std::optional<std::string> page_owner(const PublishTarget& target, const std::optional<std::string>& owner_arg,
                                      const Manifest& manifest, bool wait,
                                      const std::function<std::optional<std::string>()>& signed_in) {
  // The owner the registry names outranks the options and the manifest.
  if (const auto* t = std::get_if<Target>(&target); t != nullptr && !t->owner.empty()) return t->owner;
  // A handle that is empty after trimming, such as "@", does not end the search; the manifest's
  // org is tried next.
  if (owner_arg)
    if (auto handle = non_empty(trim_owner_handle(*owner_arg))) return handle;
  if (auto org = non_empty(manifest_str(manifest, "org"))) return org;
  if (auto org = non_empty(manifest_str(manifest, "org_name"))) return org;
  if (wait && signed_in)
    if (auto name = non_empty(signed_in())) return name;
  return std::nullopt;
}

std::string page_reference(const std::optional<std::string>& owner, std::string_view slug) {
  return owner ? fmt::format("{}/{}", *owner, slug) : std::string(slug);
}

std::optional<std::string> published_owner(const Json& answer, std::string_view slug,
                                           const std::optional<std::string>& org_arg) {
  if (auto owner = non_empty(json::string_field(answer, "owner"))) return owner;
  if (auto name = json::string_field(answer, "name")) {
    // The slash must not come first: "alice/pkg" gives "alice", while "/pkg" names no owner and
    // the search goes on to `url`.
    if (const auto slash = name->find('/'); slash != std::string::npos && slash > 0) return name->substr(0, slash);
  }
  if (auto url = json::string_field(answer, "url")) {
    // A first segment equal to the slug means the address holds no owner: "/pkg" for the slug
    // "pkg" falls through to the --org value.
    if (auto owner = url_owner(*url); owner && !owner->empty() && *owner != slug) return owner;
  }
  return non_empty(org_arg);
}

Hint write_grant_needed_note(std::string_view owner, std::string_view slug) {
  Hint hint = hints::make_error_hint(
      "WRITE_GRANT_NEEDED",
      fmt::format("--owner {}: {}/{} does not exist, or you hold no write grant on it (the two answer the same)", owner,
                  owner, slug));
  return hints::add_hint_action(
      std::move(hint),
      fmt::format("a write grantee publishes into an EXISTING page: check the slug, then ask its owner for a write "
                  "grant (zorv-wiki page share {}/{} --user <your handle> --role write)",
                  owner, slug));
}

std::optional<Hint> manifest_owner_ignored_note(const Manifest& manifest, const std::optional<std::string>& destination,
                                                std::string_view slug) {
  auto declared = manifest_str(manifest, "owner");
  // Without a known destination there is nothing to compare, so the note stays silent.
  // refuse_target and the final report both rely on this when the reply names no owner.
  if (!declared || !destination || destination->empty()) return std::nullopt;
  const std::string owner = trim_owner_handle(*declared);
  // Case is ignored and the "@" is gone by now, so a declared "@Alice" and the destination "alice"
  // count as the same owner.
  if (owner.empty() || ascii_iequals(owner, *destination)) return std::nullopt;
  Hint hint = hints::make_warn_hint(
      "MANIFEST_OWNER_IGNORED",
      fmt::format("package.json names \"owner\": \"{}\", which a publish ignores: this one goes to {}/{}", owner,
                  *destination, slug));
  return hints::add_hint_action(
      std::move(hint),
      fmt::format("to publish into {}/{}, pass --org {} (an org you belong to) or --owner {} (a page you manage or "
                  "hold a write grant on); remove the key from package.json to stop seeing this",
                  owner, slug, owner, owner));
}

}  // namespace zw::publish
