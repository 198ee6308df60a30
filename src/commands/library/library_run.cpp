/*
 * Turns a parsed library subcommand into wiki requests and prints the result. run_library_command
 * picks a `run` overload by the type of the record. Where a library is named, resolve_library_id
 * first turns the name into an id, and `send` then builds the path from that id and refuses a
 * reply outside 200-299. Single-request subcommands share `simple`; adding, removing and exporting
 * have their own steps. Hints from the name lookup travel along and are printed with the final
 * reply, so they have to be carried over whenever the result is built by hand.
 */
#include "commands/library/library_run.h"

#include <algorithm>
#include <vector>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "client/request_path.h"
#include "client/url.h"
#include "commands/library/bridge.h"
#include "commands/library/library_export.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"

namespace zw::library {

namespace {

// A status outside 200-299 ends the command with the error envelope.
Result<JsonReply> checked(JsonReply reply) {
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  return reply;
}

// The path is built first, so an id that library_path refuses ends the command before this request
// goes out. Both branches pass through `checked`, so callers only ever see a 2xx reply. With id
// "lib_a", rest "/items/" and tail "7" the path ends in "/lib_a/items/7".
Result<JsonReply> send(const ApiClient& client, std::string_view method, std::string_view id, PathPart rest,
                       const std::optional<Json>& body = std::nullopt, PathPart tail = "") {
  const RequestPath path = ZW_TRY(library_path(id, method, rest, tail));
  if (method == "PATCH") return checked(ZW_TRY(send_request_by_method_name(client, path, body)));
  return checked(ZW_TRY(send_request(client, path, body)));
}

// Compares codes only: two hints with the same code and different texts count as the same hint.
bool has_code(const Hints& hints, std::string_view code) {
  return std::ranges::any_of(hints, [&](const Hint& h) { return h.code == code; });
}

// Empty text gives false. Remove relies on this to tell an item id ("42") from a page reference
// ("pg_42").
bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

Result<int> run(const List&, const ApiClient& client) {
  const JsonReply reply = ZW_TRY(checked(ZW_TRY(client.request("GET", "/api/libraries"))));
  output::print_ok(reply.body);
  return 0;
}

// Options that were not given are left out of the body instead of being sent as null.
Result<int> run(const Create& a, const ApiClient& client) {
  Json body = Json::object();
  body["name"] = a.name;
  if (a.accent) body["accent"] = *a.accent;
  if (a.description) body["description"] = *a.description;
  const JsonReply reply = ZW_TRY(checked(ZW_TRY(client.request("POST", "/api/libraries", body))));
  const Json& payload = response_payload(reply.body);
  const Json* active = json::find(payload, "active");
  // The nested flag is read only when the payload has no `active` of its own: a top-level false
  // beside a library object with true gives no hint.
  if (active == nullptr)
    if (const Json* lib = json::find(payload, "library")) active = json::find(*lib, "active");
  Hints hints;
  if (json::is_true(active))
    hints.push_back(hints::make_info_hint(
        "LIB_ACTIVE", "this library is now your ACTIVE library: the wiki's one-click add button targets it"));
  output::print_ok(reply.body, std::move(hints));
  return 0;
}

// A subcommand of one request on the resolved library, its reply printed with the resolution's
// hints and `extra`.
Result<int> simple(const ApiClient& client, std::string_view reference, std::string_view method, PathPart rest, const std::optional<Json>& body, std::optional<Hint> extra = std::nullopt) {
  // The id must be known before the path can be built, so a name that matches no library, or
  // several, stops here with the action not sent.
  ResolvedLibrary lib = ZW_TRY(resolve_library_id(client, reference));
  const JsonReply reply = ZW_TRY(send(client, method, lib.id, rest, body));
  // Added only after the request succeeded, so a refused delete or activation never prints the
  // hint that says it happened. It follows the lookup's hint, if there is one.
  if (extra) lib.hints.push_back(std::move(*extra));
  output::print_ok(reply.body, std::move(lib.hints));
  return 0;
}

// The `{}` passed as body is an empty optional, meaning no body; Duplicate passes Json::object(),
// which is an empty JSON object and is sent as one.
Result<int> run(const Show& a, const ApiClient& client) { return simple(client, a.reference, "GET", "", {}); }

// Posts the pages one at a time, in the order given. The first failed request ends the command:
// pages already posted are not taken out again, and their rows are not printed.
Result<int> run(const Add& a, const ApiClient& client) {
  ResolvedLibrary lib = ZW_TRY(resolve_library_id(client, a.reference));
  // Only the hints are moved out; lib.id stays valid and is used for each request below.
  Hints hints = std::move(lib.hints);
  std::uint64_t existed = 0;
  Json added = Json::array();
  for (const std::string& page : a.pages) {
    Json body = Json::object();
    body["ref"] = page;
    const JsonReply reply = ZW_TRY(send(client, "POST", lib.id, "/items", body));
    if (json::is_true(json::find(response_payload(reply.body), "existed"))) ++existed;
    // Replies to several pages can repeat a hint, so each code is kept once, with the text that
    // came first.
    for (Hint& h : hints::hints_from_response(reply.body))
      if (!has_code(hints, h.code)) hints.push_back(std::move(h));
    Json row = Json::object();
    row["ref"] = page;
    row["result"] = reply.body;
    added.push_back(std::move(row));
  }
  // The total counts the references as typed, repeats included: three given and one already there
  // reads "1 of 3".
  if (existed > 0)
    hints.push_back(hints::make_info_hint(
        "LIB_ITEMS_EXISTED", fmt::format("{} of {} ref(s) were already in the library (idempotent, not an error)",
                                         existed, a.pages.size())));
  Json data = Json::object();
  data["library"] = lib.id;
  data["added"] = std::move(added);
  output::print_ok(std::move(data), std::move(hints));
  return 0;
}

// The item id of a library item named by its page's public id.
Result<std::string> find_item(const ApiClient& client, std::string_view id, std::string_view item,
                              std::string_view public_id) {
  const JsonReply reply = ZW_TRY(send(client, "GET", id, ""));
  if (const Json* items = json::find(response_payload(reply.body), "items"); items != nullptr && items->is_array()) {
    for (const Json& it : *items) {
      const Json* key = nullptr;
      // The first key present decides, even when its value is no string: an item with a numeric
      // page_public_id is passed over although its `ref` might match.
      for (std::string_view k : {"page_public_id", "public_id", "ref"})
        if ((key = json::find(it, k)) != nullptr) break;
      if (key == nullptr || !key->is_string() || key->get_ref<const std::string&>() != public_id) continue;
      // A match without a whole-number id is passed over.
      if (const auto item_id = json::non_negative_integer(json::find(it, "id"))) return fmt::format("{}", *item_id);
    }
  }
  return Error::format("{} ({}) is not in this library (see `zorv-wiki library show`)", item, public_id);
}

// Takes the item in three forms. All digits is an item id and is used directly, "pg_" text is a
// page's public id looked up among the library's items, and anything else is first resolved to a
// public id through the page itself. A library given by name adds one list request before these.
Result<int> run(const Remove& a, const ApiClient& client) {
  ResolvedLibrary lib = ZW_TRY(resolve_library_id(client, a.reference));
  std::string item_id;
  if (all_digits(a.item)) {
    item_id = a.item;
  } else {
    std::string public_id;
    if (a.item.starts_with("pg_")) {
      public_id = a.item;
    } else {
      const PathSegment page = ZW_TRY(PathSegment::of_page_ref(a.item, "GET"));
      const JsonReply found = ZW_TRY(checked(ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/pages/", page}))))));
      const Json* text = json::at_pointer(found.body, "/page/public_id");
      if (text == nullptr || !text->is_string())
        return Error::format("{} resolves to a page with no public id; pass the item id from `library show`", a.item);
      // Copied because `text` points into `found`, which ends with this block, while public_id is
      // needed after it.
      public_id = text->get<std::string>();
    }
    item_id = ZW_TRY(find_item(client, lib.id, a.item, public_id));
  }
  // By now item_id holds decimal digits only, either typed that way or formatted from a whole
  // number by find_item.
  const PathSegment item = ZW_TRY(PathSegment::of(item_id, "DELETE"));
  const JsonReply reply = ZW_TRY(send(client, "DELETE", lib.id, "/items/", std::nullopt, item));
  output::print_ok(reply.body, std::move(lib.hints));
  return 0;
}

// Sends only the fields that were given; with none given the PATCH still goes out with an empty
// object. `active` can be switched on here but not off, since false is simply left out.
Result<int> run(const Set& a, const ApiClient& client) {
  Json body = Json::object();
  if (a.name) body["name"] = *a.name;
  if (a.accent) body["accent"] = *a.accent;
  if (a.description) body["description"] = *a.description;
  if (a.active) body["active"] = true;
  return simple(client, a.reference, "PATCH", "", body);
}

Result<int> run(const Activate& a, const ApiClient& client) {
  Json body = Json::object();
  body["active"] = true;
  return simple(client, a.reference, "PATCH", "", body,
                hints::make_info_hint("LIB_ACTIVE",
                                      "active library switched (exactly one library is active; the wiki's one-click "
                                      "add button targets it)"));
}

Result<int> run(const Duplicate& a, const ApiClient& client) {
  return simple(client, a.reference, "POST", "/duplicate", Json::object());
}

// The confirmation is checked before anything else, so without it not even the name lookup is
// sent.
Result<int> run(const Delete& a, const ApiClient& client) {
  if (!a.confirm)
    return Error(
        "deleting a library is immediate (its items are removed; the wiki pages in it are untouched). Re-run with "
        "--confirm");
  return simple(client, a.reference, "DELETE", "", {},
                hints::make_info_hint("LIB_DELETED",
                                      "library deleted; the component pages that were in it are untouched. If it "
                                      "was active, your newest library was promoted"));
}

Result<int> run(const Availability& a, const ApiClient& client) {
  return simple(client, a.reference, "GET", "/availability", {});
}

// The export can end in three ways: an error passed up by ZW_TRY, a refusal printed by
// refusal_end, or a saved bundle. `hints` goes in by reference, so what the export appends is
// printed for the last two alike.
Result<int> run(const Export& a, const ApiClient& client) {
  ResolvedLibrary lib = ZW_TRY(resolve_library_id(client, a.reference));
  Hints hints = std::move(lib.hints);
  ExportOutcome outcome = ZW_TRY(export_library(client, lib.id, a.format, a.out, hints));
  if (auto* refused = std::get_if<ExportRefusal>(&outcome)) return refusal_end(*refused, std::move(hints));
  LibraryExport& done = std::get<LibraryExport>(outcome);
  Json saved = Json::object();
  saved["file"] = done.file;
  saved["bytes"] = done.bytes;
  // An explicit null keeps the key in the output when the report listed no digest.
  saved["sha256"] = done.sha256 ? Json(*done.sha256) : Json(nullptr);
  Json data = Json::object();
  data["report"] = std::move(done.report);
  data["saved"] = std::move(saved);
  output::print_ok(std::move(data), std::move(hints));
  return 0;
}

Result<int> run(const Install& a, const ApiClient& client) { return run_library_install(a, client); }

}  // namespace

// The result refers into `reply`, so the reply must outlive it. A `data` that is an array or a
// string is not unwrapped: the whole reply comes back.
const Json& response_payload(const Json& reply) {
  if (const Json* data = json::find(reply, "data"); data != nullptr && data->is_object()) return *data;
  return reply;
}

// `rest` brings its own leading slash: "lib_a" with "/duplicate" gives
// "/api/libraries/lib_a/duplicate".
Result<RequestPath> library_path(std::string_view id, std::string_view method, PathPart rest, PathPart tail) {
  return request_path(method, {"/api/libraries/", value_segment(id), rest, tail});
}

Result<ResolvedLibrary> resolve_library_id(const ApiClient& client, std::string_view reference) {
  // No request is made, so an id that does not exist shows up only when the caller uses it. A
  // library whose name itself begins with "lib_" cannot be reached by that name.
  if (reference.size() >= 4 && reference.starts_with("lib_")) return ResolvedLibrary{std::string(reference), {}};
  const JsonReply reply = ZW_TRY(checked(ZW_TRY(client.request("GET", "/api/libraries"))));
  // These point into reply.body, so the reply has to stay unchanged until the id is copied out.
  std::vector<const Json*> matches;
  if (const Json* list = json::find(response_payload(reply.body), "libraries"); list != nullptr && list->is_array())
    for (const Json& lib : *list)
      if (const Json* name = json::find(lib, "name");
          name != nullptr && name->is_string() && name->get_ref<const std::string&>() == reference)
        matches.push_back(&lib);
  if (matches.empty())
    return Error::format("no library named '{}'. `zorv-wiki library list` shows yours; lib_ ids always work", reference);
  // Names need not be unique; picking one of several could change or delete the wrong library.
  if (matches.size() > 1)
    return Error::format("{} libraries are named '{}'; use the lib_ id (zorv-wiki library list)", matches.size(),
                         reference);
  const Json* id = json::find(*matches.front(), "ref");
  if (id == nullptr) id = json::find(*matches.front(), "public_id");
  // An empty id would send the library's requests to the collection itself.
  if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty())
    return Error::format("library '{}' has no lib_ id in the list reply; use the lib_ id (zorv-wiki library list)",
                         reference);
  // The hint below is formatted from this copy before the return moves it away; the order matters.
  std::string text = id->get<std::string>();
  Hints hints;
  hints.push_back(hints::make_info_hint(
      "LIB_REF", fmt::format("library name '{}' resolved to {} (names rename freely; scripts should use the lib_ id)",
                             reference, text)));
  return ResolvedLibrary{std::move(text), std::move(hints)};
}

// The visitor calls `run` with the concrete record, so a new alternative in LibraryCommand without
// its own overload fails to compile.
Result<int> run_library_command(const LibraryCommand& command, const commands::Context& context) {
  const ApiClient& client = context.client;
  return std::visit([&](const auto& a) { return run(a, client); }, command);
}

}  // namespace zw::library
