// The guard in front of a hard delete: nothing is deleted unless the reference is given with
// --confirm-hard or typed back at the prompt, and the server judges what was typed.
#include <functional>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/common/hard_delete.h"
#include "commands/common/query_string.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw {
namespace {

// An empty text counts as missing, so a reply with a blank owner or slug cannot yield a target
// such as "/slug".
std::optional<std::string> non_empty_text(const Json& object, std::string_view key) {
  std::optional<std::string> t = json::string_field(object, key);
  if (t && t->empty()) return std::nullopt;
  return t;
}

// Accepts only non-negative JSON integers: 3 gives 3, while -1, 2.5, a text or a missing member
// gives nothing. The second test catches a non-negative value that is stored as a signed integer.
std::optional<std::uint64_t> count_at(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
  return std::nullopt;
}

std::string count_text(const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : "?"; }

using SendDelete = std::function<Result<JsonReply>(std::string_view confirmation)>;
using LookUp = std::function<Result<JsonReply>()>;

// `page` is the reference as it goes in the path, shown when the reply names no page.
Result<JsonReply> confirm_with(std::string_view page, const SendDelete& send_delete, const LookUp& look_up,
                               const std::optional<std::string>& confirmation, const HelperIo& io);

}  // namespace

// A reference that cannot form a path segment fails here, before any request. The shown text comes
// from the same path building as the request.
Result<HardDeleteTarget> HardDeleteTarget::of(std::string_view reference) {
  PathSegment page = ZW_TRY(PathSegment::of_page_ref(reference, "DELETE"));
  std::string shown = ZW_TRY(request_path("DELETE", {page})).text();
  return HardDeleteTarget{std::move(page), std::move(shown)};
}

Result<JsonReply> hard_delete_request(const ApiClient& client, const HardDeleteTarget& target,
                                      std::string_view confirmation) {
  // Trimmed so that blanks around a pasted confirmation do not reach the server. The path names
  // the target given at the start, whatever was typed; the typed text travels only in the query.
  const RequestPath path =
      ZW_TRY(request_path("DELETE", {"/api/pages/", target.page}))
          .with_query(build_query_string({{"hard", "true"}, {"confirm", std::string(utf8::trim(confirmation))}}));
  return client.delete_json(path);
}

Result<JsonReply> confirm_hard_delete(const ApiClient& client, const HardDeleteTarget& target,
                                      const std::optional<std::string>& confirmation, const HelperIo& io) {
  return confirm_with(
      target.shown,
      [&](std::string_view typed) { return hard_delete_request(client, target, typed); },
      [&]() -> Result<JsonReply> {
        // Asks for deleted pages too, so that a page already soft-deleted can still be named in
        // the prompt.
        const RequestPath path = ZW_TRY(request_path("GET", {"/api/pages/", target.page}))
                                     .with_query(PathQuery(PathQuery::Fixed("?include_deleted=1")));
        return client.get_json(path);
      },
      confirmation, io);
}

namespace {

Result<JsonReply> confirm_with(std::string_view page, const SendDelete& send_delete, const LookUp& look_up,
                               const std::optional<std::string>& confirmation, const HelperIo& io) {
  // A confirmation given up front goes straight to the delete request, even when empty: no lookup,
  // no prompt.
  if (confirmation) return send_delete(*confirmation);
  if (io.json_mode)
    return Error(
        "a hard delete needs the exact <owner>/<slug> typed or pasted back; under --json pass it with --confirm-hard "
        "<owner>/<slug> (nothing was deleted)");

  JsonReply lookup = ZW_TRY(look_up());
  const bool full = is_full_page_ref(page);
  const bool not_found = lookup.status == 404;
  // Any other failed lookup is handed back as the reply, with nothing deleted. A 404 goes on only
  // for a full reference, which can name the page without the lookup's help.
  if (!(is_2xx(lookup.status)) && !(not_found && full)) return lookup;

  const Json* page_object = json::find(lookup.body, "page");
  // The page may be nested under "page" or be the body itself; this reference points into the
  // lookup, which must stay alive while it is used.
  const Json& p = page_object != nullptr ? *page_object : lookup.body;
  std::string target;
  const std::optional<std::string> owner = non_empty_text(p, "owner");
  const std::optional<std::string> slug = non_empty_text(p, "slug");
  // The reply's names win, so a short reference is shown in its full form; the reference as given
  // serves only when the reply lacks an owner or a slug.
  if (owner && slug)
    target = *owner + "/" + *slug;
  else if (full)
    target = std::string(page);
  else
    return Error::format("could not resolve {} to an <owner>/<slug>; nothing was deleted", page);

  // Each count where it is usually found, else in the other object.
  const Json* releases_at = json::find(p, "release_count");
  if (releases_at == nullptr) releases_at = json::find(lookup.body, "release_count");
  const Json* dependents_at = json::find(lookup.body, "dependent_count");
  if (dependents_at == nullptr) dependents_at = json::find(p, "dependent_count");
  const std::optional<std::uint64_t> releases = count_at(releases_at);
  const std::optional<std::uint64_t> dependents = count_at(dependents_at);

  // The name comes from the reply: on a terminal its control characters go, so the prompt cannot
  // be made to show another page than the one deleted.
  const std::string shown = io.err->is_terminal() ? output::strip_terminal_controls(target) : target;
  std::string notice;
  if (not_found)
    notice +=
        "  (the page did not resolve through the read route: it may already be soft-deleted; the server will judge "
        "the reference)\n";
  notice += "\n";
  notice += fmt::format("HARD DELETE of {}\n", shown);
  notice += "  IRREVERSIBLE and not recoverable from backups: the repo and the release tarballs are not backed up.\n";
  // One known count is enough for the line: with 2 releases and no dependent count it reads
  // "releases: 2   dependents: ?".
  if (releases || dependents)
    notice += fmt::format("  releases: {}   dependents: {}\n", count_text(releases), count_text(dependents));
  notice +=
      "  To move the page use `zorv-wiki repo transfer` or `repo rename`; without --hard the delete is reversible.\n";
  notice += "\n";
  notice += fmt::format("Type or paste {} to confirm (Enter aborts): ", shown);
  io.err->write(notice);

  const std::string line = ZW_TRY(io.read_line());
  const std::string_view answer = utf8::trim(line);
  // Only a blank answer aborts here. Any other text is sent on without being compared to the name
  // shown, so a mistyped name still reaches the server.
  if (answer.empty())
    return Error::format("aborted: nothing was deleted (to skip the prompt pass --confirm-hard {})", shown);
  return send_delete(answer);
}

}  // namespace

}  // namespace zw
