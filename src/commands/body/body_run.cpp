/*
 * Serves two requests about a stored body: listing the pages with parts on it, and saving measured
 * facts about it. run_body_command picks between them. Both first turn the typed digest into its
 * accepted form and then go through send, so a refused digest costs no request and a reply outside
 * 2xx becomes the printed failure. Listing joins the slices into one record before printing.
 * Saving builds a facts object from an optional file and optional dims, sends it with PUT and
 * prints what the reply holds.
 */
#include "commands/body/body_run.h"

#include <cmath>

#include <fmt/core.h>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/common/query_string.h"
#include "commands/common/body_text.h"
#include "commands/common/input_text.h"
#include "core/package/store.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/error_context.h"
#include "support/json_util.h"
#include "support/numbers.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::body {

namespace {

// A plain listing asks for one slice of this size; the all mode asks for the larger one below, so
// it needs fewer round trips.
constexpr std::uint64_t kPage = 50;
constexpr std::uint64_t kPageAll = 200;

// The accepted digest, or the BODY_SHA_INVALID error printed as the command's end.
Result<std::string> check_body_sha(std::string_view text) {
  if (auto sha = accepted_body_sha(text)) return *sha;
  Hint hint = hints::make_error_hint("BODY_SHA_INVALID", "a body is named by its full sha256 (64 hex characters)");
  hint = hints::add_hint_action(
      std::move(hint), "the full one is on the `parts on this body` line of `zorv-wiki page body <ref>`, or its --json "
                       "`sha256`");
  hint = hints::add_hint_cmd(std::move(hint), "zorv-wiki page body <owner>/<slug>");
  Json data = Json::object();
  // The refused text is reported as typed, before any trimming or lower-casing.
  data["sha256"] = std::string(text);
  return output::failure(std::move(data), {std::move(hint)});
}

// Both kinds of failure leave through the same Result: a request that could not be made, and a
// reply outside 2xx. Callers therefore go on only with a successful reply.
Result<JsonReply> send(const ApiClient& client, const RequestPath& path, const std::optional<Json>& body = {}) {
  JsonReply reply = ZW_TRY(send_request_by_method_name(client, path, body));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  return reply;
}

// Without `all` one request is made, and the reply's own `next` stays in the printed record. With
// it, replies whose `next` is 200, then 400, then absent lead to three requests, at offsets 0, 200
// and 400.
Result<void> list_body_parts(const ApiClient& client, std::string_view typed, bool all) {
  const std::string sha = ZW_TRY(check_body_sha(typed));
  const std::uint64_t limit = all ? kPageAll : kPage;
  std::uint64_t offset = 0;
  std::optional<Json> record;
  // Gathered apart from the record, because the record keeps only the first reply.
  Json pages = Json::array();
  for (;;) {
    JsonReply reply =
        ZW_TRY(send(client, ZW_TRY(request_path("GET", {"/api/bodies/", value_segment(sha)}))
                                .with_query(build_query_string({{"limit", fmt::format("{}", limit)},
                                                                {"offset", fmt::format("{}", offset)}}))));
    if (const Json* p = reply.body.is_object() ? json::find(reply.body, "pages") : nullptr; p && p->is_array())
      for (const Json& page : *p) pages.push_back(page);
    std::optional<std::uint64_t> next;
    // Has to be read before the body is moved into the record just below.
    if (reply.body.is_object()) next = json::non_negative_integer(json::find(reply.body, "next"));
    if (!record) record = std::move(reply.body);
    // A `next` that does not move forward would ask for the same slice for ever.
    if (!all || !next || *next <= offset) break;
    offset = *next;
  }
  // A first reply that is not an object cannot carry the pages: they stand alone.
  if (!record->is_object()) record = Json::object();
  // These members describe the first slice alone, so they would be wrong beside the joined pages.
  if (all)
    for (std::string_view key : {"next", "offset", "limit"}) json::swap_remove(*record, key);
  (*record)["pages"] = std::move(pages);
  // The text lines come first, since the print call takes the record away.
  std::vector<std::string> lines = print_body_view(*record);
  output::print_ok_lines(lines, std::move(*record), {});
  return ok();
}

Result<Json> read_facts_file(const std::string& file) {
  Result<std::string> text = read_input_text(file, kJsonInputCap);
  if (!text) {
    if (file == "-") return std::move(text).context("reading facts from stdin");
    return wrap_reading_input_file(std::move(text), file);
  }
  Json doc = ZW_TRY(wrap_not_json(json::parse(*text), file));
  // Two shapes are accepted: {"facts": {"dims": ...}} is unwrapped, and {"dims": ...} is taken
  // whole.
  Json facts = doc.is_object() && doc.contains("facts") ? doc["facts"] : doc;
  // Tested after the unwrapping, so {"facts": 3} is refused just as a bare array is.
  if (!facts.is_object())
    return Error(fmt::format("{}: facts must be a JSON object ({{ \"dims\": {{...}}, \"leads\": ... }})", file));
  return facts;
}

// JSON has no number for NaN or infinity, so such a value is sent as null.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

Result<void> write_body_facts(const ApiClient& client, const Facts& f) {
  const std::string sha = ZW_TRY(check_body_sha(f.sha256));
  Json facts = ZW_TRY(build_body_facts(f));
  // Reached when neither a file nor dims were given, or when the file holds an empty object; no
  // request is made.
  if (facts.empty())
    return Error("nothing to write: pass --dims L,W,H (with --tol, --source), or --file facts.json");
  Json request = Json::object();
  request["facts"] = std::move(facts);
  JsonReply reply = ZW_TRY(send(client, ZW_TRY(request_path("PUT", {"/api/bodies/", value_segment(sha), "/facts"})), request));
  // Both pointers reach into reply.body, so the lines built from them must be finished before the
  // body is moved into the print call.
  const Json* saved = reply.body.is_object() ? json::find(reply.body, "facts") : nullptr;
  const Json* check = reply.body.is_object() ? json::find(reply.body, "dimsCheck") : nullptr;
  std::string keys;
  for (const std::string& k : saved_fact_keys(saved)) keys += (keys.empty() ? "" : ", ") + k;
  std::vector<std::string> lines{fmt::format("body {}  facts saved ({})", short_sha(sha), keys)};
  for (std::string& l : print_dims_check(saved, check)) lines.push_back(std::move(l));
  output::print_ok_lines(lines, std::move(reply.body), {});
  return ok();
}

}  // namespace

std::optional<std::string> accepted_body_sha(std::string_view text) {
  std::string sha = ascii_lower(utf8::trim(text));
  // Measured after the trim, so blanks around a pasted digest do no harm, while a shortened digest
  // is refused.
  if (sha.size() != 64) return std::nullopt;
  for (char c : sha)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return sha;
}

Result<std::array<double, 3>> parse_dims_arg(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The index runs one past the end so that the last piece is closed like the others. Blank pieces
  // are dropped, so "60, 40 x 20" gives 60, 40 and 20, while "60,40" gives two pieces and is
  // refused.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',' && text[i] != 'x' && text[i] != 'X' && text[i] != ' ') continue;
    std::string_view piece = text.substr(start, i - start);
    if (!utf8::trim(piece).empty()) pieces.push_back(piece);
    start = i + 1;
  }
  if (pieces.size() != 3) return Error(fmt::format("--dims takes three sizes in mm: L,W,H (got {})", text));
  std::array<double, 3> out{};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::string_view trimmed = utf8::trim(pieces[k]);
    auto v = numbers::parse_float(trimmed);
    if (!v) {
      Error e("not a number");
      e.push_context(fmt::format("--dims: {} is not a number of mm", trimmed));
      return e;
    }
    // The negated form also refuses NaN, because comparisons with it are false; 0 and 1000.5 fail
    // as well.
    if (!(*v > 0 && *v <= 1000))
      return Error(fmt::format("--dims: {} mm is out of range (above 0, at most 1000)", pieces[k]));
    out[k] = *v;
  }
  return out;
}

std::vector<std::string> saved_fact_keys(const Json* facts) {
  std::vector<std::string> keys;
  if (facts == nullptr || !facts->is_object()) return keys;
  for (auto it = facts->begin(); it != facts->end(); ++it)
    if (it.key() != "updatedBy" && it.key() != "updatedAt") keys.push_back(it.key());
  return keys;
}

Result<Json> build_body_facts(const Facts& f, const platform::Clock& clock) {
  Json facts = f.file ? ZW_TRY(read_facts_file(*f.file)) : Json::object();
  if (f.dims) {
    const std::array<double, 3> d = ZW_TRY(parse_dims_arg(*f.dims));
    // Starting from the file's dims keeps its other members: {"lengthMm": 10, "note": "a"} with
    // --dims 60,40,20 ends with lengthMm 60 and the note intact. A dims value that is not an
    // object is replaced.
    Json dims = facts.contains("dims") && facts["dims"].is_object() ? facts["dims"] : Json::object();
    dims["lengthMm"] = d[0];
    dims["widthMm"] = d[1];
    dims["heightMm"] = d[2];
    // The tolerance and source are written only together with typed sizes, and replace the file's
    // values only when given.
    if (f.tol) dims["tolMm"] = finite_or_null(*f.tol);
    if (f.source) dims["source"] = *f.source;
    dims["measuredAt"] = now_iso8601(clock);
    facts["dims"] = std::move(dims);
  }
  return facts;
}

Result<int> run_body_command(BodyArgs args, const commands::Context& context) {
  const ApiClient& client = context.client;
  if (args.command) {
    if (const View* v = std::get_if<View>(&*args.command)) ZW_TRY_VOID(list_body_parts(client, v->sha256, v->all));
    else ZW_TRY_VOID(write_body_facts(client, std::get<Facts>(*args.command)));
    return 0;
  }
  // With no subcommand, a bare digest means the listing.
  if (!args.sha256)
    return Error("give a body's sha256 (`zorv-wiki page body <ref>` shows it), or `body facts <sha256> --dims L,W,H`");
  ZW_TRY_VOID(list_body_parts(client, *args.sha256, args.all));
  return 0;
}

}  // namespace zw::body
