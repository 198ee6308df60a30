// `page edit`: the type change first, then the field edit.
#include <string>
#include <vector>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/page/page_printers.h"
#include "commands/page/page_writes.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"

namespace zw::page {

// A changelog given by the user is returned as is, even when empty. Otherwise the names are joined
// in the order they were collected, so title and tags give "Edited via zorv-wiki: title, tags".
std::string compose_changelog(const std::optional<std::string>& changelog, const std::vector<std::string>& fields) {
  if (changelog) return *changelog;
  std::string names;
  for (const std::string& f : fields) {
    if (!names.empty()) names += ", ";
    names += f;
  }
  return fmt::format("Edited via zorv-wiki: {}", names);
}

Result<int> run_page_edit(const Edit& a, const ApiClient& client) {
  // The changelog is left out of this test, so --changelog by itself is refused below as nothing
  // to edit. An empty tag list means no tag change was asked for.
  const bool field_edit = a.title || a.brief || a.source || a.source_url || !a.tags.empty();
  if (!field_edit && !a.page_type)
    return Error("nothing to edit: pass at least one of --title / --brief / --tag / --source / --type");
  const PathSegment ref = ZW_TRY(PathSegment::of_page_ref(a.reference, "PATCH"));

  Hints hints;
  std::optional<Json> type_change;
  if (a.page_type) {
    Json body = Json::object();
    body["type"] = *a.page_type;
    if (a.dry_run) body["dry_run"] = true;
    JsonReply reply = ZW_TRY(client.request("POST", ZW_TRY(request_path("POST", {"/api/pages/", ref, "/type"})), body));
    if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
    // The reply's own hint is dropped from the printed data. The hint added next is built from
    // this body, so it has to be made before the body is moved out.
    if (reply.body.is_object()) json::swap_remove(reply.body, "hint");
    hints.push_back(print_page_type_change(reply.body, a.reference, *a.page_type, a.dry_run));
    // With no field to change, the command ends here and no PATCH is sent.
    if (!field_edit) {
      output::print_ok(std::move(reply.body), std::move(hints));
      return 0;
    }
    // Kept so that a later success can print both replies and a later failure can say that this
    // step is already done.
    type_change = std::move(reply.body);
  }

  std::vector<std::string> fields;
  Json body = Json::object();
  if (a.title) {
    body["title"] = *a.title;
    fields.emplace_back("title");
  }
  if (a.brief) {
    body["brief"] = *a.brief;
    fields.emplace_back("brief");
  }
  if (!a.tags.empty()) {
    body["tags"] = a.tags;
    fields.emplace_back("tags");
  }
  if (a.source || a.source_url) {
    // A source URL without a source still sends this key, with an empty text as the reference.
    body["source"] = split_ref_at_version(a.source.value_or(""), a.source_url);
    fields.emplace_back("source");
  }
  const std::string changelog = compose_changelog(a.changelog, fields);
  body["changelog"] = changelog;

  Result<JsonReply> patched = client.request_by_method_name("PATCH", ZW_TRY(request_path("PATCH", {"/api/pages/", ref})), body);
  // However the field edit fails, a real type change before it has already gone through.
  if ((!patched || !is_2xx(patched->status)) && type_change && !a.dry_run)
    output::process_printer().line("note: the type change above already went through; only the other fields failed",
                                   true);
  if (!patched) return std::move(patched).error();
  JsonReply reply = std::move(*patched);
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  hints.push_back(hints::make_info_hint(
      "PAGE_EDITED",
      fmt::format("page.json updated, committed (\"{}\"), and reindexed in one call; the tag set you pass REPLACES "
                  "the previous set",
                  changelog)));
  Json data;
  // The output shape depends on the steps that ran: after a type change both replies are nested
  // under type_change and edit, while a field edit alone prints the PATCH reply unwrapped.
  if (type_change) {
    data = Json::object();
    data["type_change"] = std::move(*type_change);
    data["edit"] = std::move(reply.body);
  } else {
    data = std::move(reply.body);
  }
  output::print_ok(std::move(data), std::move(hints));
  return 0;
}

}  // namespace zw::page
