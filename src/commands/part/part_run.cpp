/*
 * Turns a parsed part command into requests to the wiki's part endpoints and prints what comes
 * back. A visitor picks the handler by the command's type; the handler builds a path or body,
 * sends it through the client, and prints readable lines together with the raw reply body. A
 * refused reply is printed and gives status 1, while input, path and transport failures are mostly
 * returned as errors for the caller. Lookups and watches are handed on to functions of their own
 * with the same PartIo. Links in the output are built on a base address stripped of trailing
 * slashes once, at dispatch.
 */
#include "commands/part/part_run.h"

#include <fmt/core.h>

#include "client/api_client.h"
#include "client/request_path.h"
#include "client/url.h"
#include "commands/part/bom_file.h"
#include "commands/part/part_display.h"
#include "commands/part/part_lookup.h"
#include "commands/part/part_watch.h"
#include "commands/part/request_log.h"
#include "hints/hints.h"
#include "platform/fd.h"
#include "platform/stdin.h"
#include "support/json_util.h"
#include "commands/common/helper_io.h"
#include "commands/common/query_string.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::part {

namespace {

// The factory takes at most this many parts in one batch.
constexpr std::size_t kMaxBatchParts = 200;
// Of a candidates reply, this many elements are looked at.
constexpr std::size_t kMaxCandidates = 8;

std::string trimmed(std::string_view text) { return std::string(utf8::trim(text)); }

std::string without_trailing_slashes(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

// Takes the optional by value so that a caller can pass the result of notify_line straight in; an
// absent line adds nothing.
void push_optional(std::vector<std::string>& lines, std::optional<std::string> line) {
  if (line) lines.push_back(std::move(*line));
}

// The elements of the user's request list: `requests` (or `items`) when it is an array, else a
// bare array reply.
std::vector<const Json*> listed_requests(const Json& body) {
  const Json* list = json::find(body, "requests");
  if (list == nullptr) list = json::find(body, "items");
  // `items` is tried only when `requests` is absent. A `requests` that is there but is not an
  // array gives an empty list for an object reply.
  if (list == nullptr || !list->is_array()) list = body.is_array() ? &body : nullptr;
  // The pointers borrow from `body`, so the reply must stay alive and unchanged while the list is
  // in use.
  std::vector<const Json*> elements;
  if (list != nullptr)
    for (const Json& e : *list) elements.push_back(&e);
  return elements;
}

// Looking parts up by ZPN prints and picks its exit status itself.
Result<int> lookup_parts(const Lookup& lookup, const ApiClient& client, PartIo& io) {
  return lookup_with(lookup.numbers, lookup.file, client, io);
}

// Following requests and batches until they end; `words` name the command that asked for it.
Result<int> follow_requests(std::string_view /*words*/, const ApiClient& client, std::string_view base,
                            const std::vector<std::string>& ids, const std::optional<std::string>& batch,
                            std::optional<std::uint64_t> timeout, PartIo& io) {
  platform::Clock& clock = io.helper.clock != nullptr ? *io.helper.clock : platform::system_clock();
  // The last value given makes the watcher print each change as compact JSON instead of text. The
  // request slack and least time limit keep the defaults of WatchIo.
  WatchIo watch{io.printer, clock, io.helper.json_mode};
  return watch_with(watch, client, base, ids, batch, timeout);
}

// Visitor over the command variant, with one call operator per alternative; a new alternative
// without one stops std::visit from compiling. It holds references to the client and the io, so it
// must not outlive the call it is made for.
struct Runner {
  const ApiClient& client;
  PartIo& io;
  std::string base;

  // A failed reply is printed as such (status 1); a success goes to `print`.
  template <class Print>
  int finish(const JsonReply& reply, Print print) const {
    // `print` runs at once and only for a 2xx reply, so the handlers' lambdas may capture locals
    // by reference and read the reply as a success.
    if (!is_2xx(reply.status)) {
      io.printer.http_error(reply.status, reply.body);
      return 1;
    }
    print();
    return 0;
  }

  // A part number wins when a BOM is given too. With neither, the error comes back before anything
  // is sent.
  Result<int> operator()(const Request& r) const {
    if (r.mpn) return single_request(r);
    if (r.bom) return bom_batch(r);
    return Error(std::string("give a part number, or --bom <file>"));
  }

  // Sends one part request and words the result by the reply's `already` text: built, being built,
  // or, for anything else, newly requested. A refusal with the code UNKNOWN_PART goes on to
  // candidate_steps; other refusals are printed as they came.
  Result<int> single_request(const Request& r) const {
    Json body = Json::object();
    body["mpn"] = trimmed(*r.mpn);
    request_notify_fields(body, r.email, r.deadline);
    // A blank batch counts as none: "  " trims to an empty string, no `batch_id` is sent, and the
    // steps after the reply treat the request as standing alone.
    const std::string batch = r.batch ? trimmed(*r.batch) : std::string();
    if (!batch.empty()) body["batch_id"] = batch;
    if (const std::string replaces = r.replaces ? trimmed(*r.replaces) : std::string(); !replaces.empty())
      body["replaces"] = replaces;
    // The manufacturer and the datasheet address go out as typed, without the trimming the fields
    // above get.
    if (r.manufacturer) body["manufacturer"] = *r.manufacturer;
    if (r.datasheet) body["datasheet_url"] = *r.datasheet;
    // `now` beats `later`, and here it is expressed by leaving `urgency` out; bom_batch differs,
    // as it sends "now" in so many words.
    if (r.later && !r.now) body["urgency"] = "later";

    const JsonReply reply = ZW_TRY(client.request("POST", "/api/part-request", body));
    if (!is_2xx(reply.status)) {
      // The number is passed on as typed because candidate_steps shows it in its hint; that method
      // trims it for the query itself.
      if (json::string_field(reply.body, "code") == "UNKNOWN_PART") return candidate_steps(*r.mpn, reply);
      io.printer.http_error(reply.status, reply.body);
      return 1;
    }

    const Json* found = json::find(reply.body, "request");
    // A reply without `request` becomes a JSON null here, so the field reads below work on a value
    // and never go through a null pointer.
    const Json request = found != nullptr ? *found : Json(nullptr);
    const std::string already = field_text(reply.body, "already");
    std::vector<std::string> lines;
    if (already == "built") {
      lines.push_back(fmt::format("{} is already on the wiki: {}", field_text(request, "mpn"),
                                  absolute_link(base, field_text(request, "page_url"))));
    } else if (already == "building") {
      lines.push_back(fmt::format("{} is already being built (someone asked first); you will see it in `part status`",
                                  field_text(request, "mpn")));
    } else {
      lines.push_back(fmt::format("requested {}{}: {}", field_text(request, "mpn"), manufacturer_suffix(request),
                                  request_state_text(request, reply.body)));
      if (r.datasheet) lines.push_back("  datasheet link sent with the request");
    }
    // The id line and the notice need an id to name; without one the result is just the line
    // above.
    if (const std::string id = field_text(request, "id"); !id.empty()) {
      lines.push_back(
          fmt::format("  id {}  status {}", id, absolute_link(base, field_text(reply.body, "status_url"))));
      // Tests whether the member is there, not what it says: an `already` of any value, even one
      // the branches above do not know, suppresses the notice.
      if (json::find(reply.body, "already") == nullptr)
        push_optional(lines, notify_line(reply.body, "zorv-wiki part watch " + hints::quote_cmd_value(id)));
    }

    Hints hints;
    // Only a request outside a batch goes into the request log and can bring back a hint. One
    // inside a batch gets a line saying that the batch's summary covers it.
    if (batch.empty()) {
      const platform::Clock& clock = io.helper.clock != nullptr ? *io.helper.clock : platform::system_clock();
      if (auto notice = log_request_and_sweep_hint(*r.mpn, io.folders, clock)) hints.push_back(std::move(*notice));
    } else {
      lines.push_back(fmt::format(
          "  in batch {}: nothing of its own, the batch's summary covers it (close it when done: zorv-wiki part "
          "batch close {})",
          batch, batch));
    }
    io.printer.ok_lines(lines, reply.body, std::move(hints));
    return 0;
  }

  // The factory does not know the part number: offer the orderable parts behind it. Any trouble
  // on the way reports the refused request as it came.
  Result<int> candidate_steps(const std::string& typed, const JsonReply& refused) const {
    // Shared by the early exits below, so that a failed candidates lookup never hides the refusal
    // the user has to see.
    auto report_refusal = [&] {
      io.printer.http_error(refused.status, refused.body);
      return 1;
    };
    // Kept as a Result instead of being unwrapped: a transport failure of this second request must
    // end in the refusal of the first, not in an error of its own.
    const Result<JsonReply> reply =
        client.request("GET", ZW_TRY(request_path("GET", {"/api/part-request/candidates"}))
                                   .with_query(build_query_string({{"q", std::string(utf8::trim(typed))}})));
    if (!reply || !is_2xx(reply->status)) return report_refusal();
    const Json* candidates = json::find(reply->body, "candidates");
    if (candidates == nullptr || !candidates->is_array()) return report_refusal();
    std::vector<std::string> names;
    // Counts elements looked at, not names kept. Of ten elements with two nameless ones among the
    // first eight, six names are offered, and the loop stops on reaching the ninth.
    std::size_t seen = 0;
    for (const Json& c : *candidates) {
      if (seen++ == kMaxCandidates) break;
      if (std::string mpn = field_text(c, "mpn"); !mpn.empty()) names.push_back(std::move(mpn));
    }
    if (names.empty()) return report_refusal();

    // The hints that belong to the refusal itself come first; the candidates offer is added after
    // them.
    Hints hints = hints::map_error_to_hints(refused.status, refused.body);
    Hint offer = names.size() == 1
                     ? hints::make_info_hint("PART_CANDIDATES",
                                             fmt::format("{} is a partial part number; the one orderable part behind "
                                                         "it is {}",
                                                         typed, names.front()))
                     : hints::make_info_hint("PART_CANDIDATES",
                                             fmt::format("{} is a partial part number; orderable parts behind it: {}",
                                                         typed, join(names, ", ")));
    // A single candidate makes a command that can be run as it stands, so its name is quoted. With
    // several the choice is the user's, and the command holds a placeholder.
    offer = hints::add_hint_cmd_owned(std::move(offer), names.size() == 1
                                                            ? "zorv-wiki part request " +
                                                                  hints::quote_cmd_value(names.front())
                                                            : std::string("zorv-wiki part request <one of them>"));
    hints.push_back(std::move(offer));
    // The refused status and body are kept whole beside the names, so a reader of the JSON output
    // still sees the original answer. The exit status stays 1 even when candidates were found.
    Json data = Json::object();
    data["http_status"] = refused.status;
    data["response"] = refused.body;
    Json list = Json::array();
    for (const std::string& n : names) list.push_back(n);
    data["candidates"] = std::move(list);
    io.printer.error(std::move(data), std::move(hints));
    return 1;
  }

  // Sends a whole BOM as one batch. An unreadable, empty or oversized file ends here with an
  // error, before any request goes out.
  Result<int> bom_batch(const Request& r) const {
    const std::string shown = platform::path_text(std::filesystem::path(*r.bom));
    std::vector<BomRow> rows = ZW_TRY(parse_bom(*r.bom));
    if (rows.empty())
      return Error::format("{} lists no part numbers (expected an MPN column, a JSON list, or one MPN per line)", shown);
    // The limit is inclusive: 200 rows are sent, 201 are refused.
    if (rows.size() > kMaxBatchParts)
      return Error::format(
          "{} lists {} parts; the factory takes at most {} per batch: split the BOM and request each half", shown,
          rows.size(), kMaxBatchParts);
    // The number of rows sent, which the first result line reports; it does not say how many the
    // factory accepted.
    const std::size_t count = rows.size();

    Json body = Json::object();
    Json mpns = Json::array();
    // The rows are moved into the body, so `rows` must not be read for its contents after this
    // loop.
    for (BomRow& row : rows) mpns.push_back(std::move(row));
    body["mpns"] = std::move(mpns);
    request_notify_fields(body, r.email, r.deadline);
    // `now` beats `later`; with neither, `urgency` is left out of the body.
    if (r.now)
      body["urgency"] = "now";
    else if (r.later)
      body["urgency"] = "later";
    if (r.reference) body["ref"] = *r.reference;
    body["source"] = r.source ? *r.source : std::string("bom");

    const JsonReply reply = ZW_TRY(client.request("POST", "/api/part-request/batch", body));
    if (!is_2xx(reply.status)) {
      io.printer.http_error(reply.status, reply.body);
      return 1;
    }
    const Json* batch = json::find(reply.body, "batch");
    // The id is read from two reply shapes: a string `batch.id` is preferred, and a missing or
    // non-string one falls back to the top-level `batch_id`.
    const Json* nested_id = batch != nullptr ? json::find(*batch, "id") : nullptr;
    const std::string id = nested_id != nullptr && nested_id->is_string() ? nested_id->get<std::string>()
                                                                           : field_text(reply.body, "batch_id");
    const std::string quoted = hints::quote_cmd_value(id);

    std::vector<std::string> lines;
    lines.push_back(fmt::format("batch {}: {} part(s) sent", id, count));
    for (std::string& line : print_request_submitted(reply.body, base)) lines.push_back(std::move(line));
    if (const Json* url = batch != nullptr ? json::find(*batch, "url") : nullptr; url != nullptr && url->is_string())
      lines.push_back("  " + absolute_link(base, url->get_ref<const std::string&>()));
    const std::string follow = "zorv-wiki part watch --batch " + quoted;
    std::optional<std::string> notify = notify_line(reply.body, follow);
    // Both branches add the notice when there is one; only for "thread" are the commands for
    // following the batch left out.
    if (field_text(reply.body, "notify") == "thread") {
      push_optional(lines, std::move(notify));
    } else {
      push_optional(lines, std::move(notify));
      lines.push_back(fmt::format("follow it: {}   (or once: zorv-wiki part status --batch {})", follow, quoted));
    }
    Hints hints;
    // A finding here is only a hint beside a batch that was taken, so the status stays 0.
    if (auto bad = bad_datasheet_hint(reply.body)) hints.push_back(std::move(*bad));
    io.printer.ok_lines(lines, reply.body, std::move(hints));
    return 0;
  }

  // Asks the same endpoint as candidate_steps, but here the list is the result itself, so a failed
  // reply is reported as it is.
  Result<int> operator()(const Candidates& c) const {
    const JsonReply reply =
        ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/part-request/candidates"}))
                                        .with_query(build_query_string({{"q", std::string(utf8::trim(c.query))}}))));
    return finish(reply, [&] { io.printer.ok_lines(print_candidates(reply.body, base), reply.body, {}); });
  }

  Result<int> operator()(const Lookup& l) const { return lookup_parts(l, client, io); }

  // The cases are tried in order: waiting, one request id, a wiki batch, a factory batch number,
  // and last the list of the account's own requests. An id therefore wins over a batch given with
  // it.
  Result<int> operator()(const Status& s) const {
    if (s.wait) {
      // Any batch given beside the id is dropped here, so exactly one follower runs.
      if (s.id) return follow_requests("part status --wait", client, base, {*s.id}, std::nullopt, s.timeout, io);
      if (!s.batch) return Error(std::string("--wait needs a request id, or --batch <b_...>"));
      if (!is_wiki_batch_id(*s.batch))
        return Error::format(
            "--wait follows a wiki batch (b_...); {} is the factory's batch number: use the b_ id from `part request "
            "--bom` or `part batch list`",
            *s.batch);
      return follow_requests("part status --wait", client, base, {}, s.batch, s.timeout, io);
    }
    if (s.id) {
      const JsonReply reply =
          ZW_TRY(send_request(client,ZW_TRY(request_path("GET", {"/api/part-request/", value_segment(*s.id)}))));
      return finish(reply, [&] {
        // The record may sit under `request` or be the reply itself. The whole reply is passed
        // along too, as print_request_row takes both.
        const Json* request = json::find(reply.body, "request");
        const std::string line = print_request_row(request != nullptr ? *request : reply.body, reply.body, base);
        io.printer.ok_lines({line}, reply.body, {});
      });
    }
    // Wiki batches live under `batches/` and factory numbers under `batch/`, so this test has to
    // come before the plain batch case below.
    if (s.batch && is_wiki_batch_id(*s.batch)) {
      const JsonReply reply = ZW_TRY(send_request(client,
          ZW_TRY(request_path("GET", {"/api/part-request/batches/", value_segment(utf8::trim(*s.batch))}))));
      return finish(reply, [&] { io.printer.ok_lines(print_batch_status(reply.body, base), reply.body, {}); });
    }
    if (s.batch) {
      const JsonReply reply =
          ZW_TRY(send_request(client,ZW_TRY(request_path("GET", {"/api/part-request/batch/", value_segment(*s.batch)}))));
      return finish(reply, [&] {
        std::vector<std::string> lines{"batch " + *s.batch};
        for (std::string& line : print_request_submitted(reply.body, base)) lines.push_back(std::move(line));
        io.printer.ok_lines(lines, reply.body, {});
      });
    }
    const JsonReply reply = ZW_TRY(client.request("GET", "/api/me/part-requests"));
    return finish(reply, [&] {
      std::vector<std::string> lines;
      // A listed element has no reply of its own around it, so it stands in for both the record
      // and the reply.
      for (const Json* e : listed_requests(reply.body)) lines.push_back(print_request_row(*e, *e, base));
      if (lines.empty()) lines.push_back("no part requests yet (ask for one: zorv-wiki part request <mpn>)");
      io.printer.ok_lines(lines, reply.body, {});
    });
  }

  Result<int> operator()(const Watch& w) const {
    // Checked before any thread is started, so a factory number gives one plain error and no
    // polling.
    if (w.batch && !is_wiki_batch_id(*w.batch))
      return Error::format("--batch takes a wiki batch id (b_...); {} is the factory's batch number", *w.batch);
    return follow_requests("part watch", client, base, w.ids, w.batch, w.timeout, io);
  }

  // A batch command is a variant of its own; the same visitor is applied again and lands in the
  // open, close or list operator below.
  Result<int> operator()(const Batch& b) const { return std::visit(*this, b.command); }

  Result<int> operator()(const BatchOpen& o) const {
    Json body = Json::object();
    request_notify_fields(body, o.email, o.deadline);
    // A blank reference is left out of the body instead of being sent as an empty name.
    if (const std::string ref = o.reference ? trimmed(*o.reference) : std::string(); !ref.empty()) body["ref"] = ref;
    const JsonReply reply = ZW_TRY(client.request("POST", "/api/part-request/batches", body));
    return finish(reply, [&] {
      const std::string id = field_text(reply.body, "batch_id");
      const std::string ref = field_text(reply.body, "ref");
      const std::string link = field_text(reply.body, "url");
      // The quoted form goes into the commands to be copied, the bare id into the sentences.
      const std::string quoted = hints::quote_cmd_value(id);
      std::vector<std::string> lines;
      lines.push_back(fmt::format("opened batch {}{}", id, ref.empty() ? std::string() : " (" + ref + ")"));
      lines.push_back("  add parts: zorv-wiki part request <MPN> --batch " + quoted);
      lines.push_back(fmt::format(
          "  then:      zorv-wiki part batch close {}   (it closes itself after ten minutes with no new request)",
          quoted));
      if (!link.empty()) lines.push_back("  " + absolute_link(base, link));
      push_optional(lines, notify_line(reply.body, "zorv-wiki part watch --batch " + quoted));
      Hint hint = hints::make_info_hint(
          "PART_BATCH_OPEN",
          fmt::format("parts requested with --batch {} send nothing of their own: one summary when every part has "
                      "finished",
                      id));
      hint = hints::add_hint_cmd_owned(std::move(hint), "zorv-wiki part request <MPN> --batch " + quoted);
      io.printer.ok_lines(lines, reply.body, {std::move(hint)});
    });
  }

  Result<int> operator()(const BatchClose& c) const {
    // The request carries an empty JSON object as its body. The reply goes through
    // print_batch_status, the same as for a status query, so both endpoints must answer in the
    // same shape.
    const JsonReply reply = ZW_TRY(send_request(client,
        ZW_TRY(request_path("POST", {"/api/part-request/batches/", value_segment(utf8::trim(c.id)), "/close"})),
        Json::object()));
    return finish(reply, [&] { io.printer.ok_lines(print_batch_status(reply.body, base), reply.body, {}); });
  }

  Result<int> operator()(const BatchList& l) const {
    // Without a limit an empty optional goes into the query builder, in place of a made-up
    // default.
    const std::optional<std::string> limit = l.limit ? std::optional<std::string>(fmt::format("{}", *l.limit)) : std::nullopt;
    const RequestPath path =
        ZW_TRY(request_path("GET", {"/api/part-request/batches"})).with_query(build_query_string({{"limit", limit}}));
    const JsonReply reply = ZW_TRY(client.request("GET", path));
    return finish(reply, [&] {
      std::vector<std::string> lines;
      // A missing or non-array `batches` reads like an empty list and ends in the "no batches yet"
      // line.
      if (const Json* batches = json::find(reply.body, "batches"); batches != nullptr && batches->is_array())
        for (const Json& b : *batches) lines.push_back(batch_list_row(b, base));
      if (lines.empty())
        lines.push_back(
            "no part request batches yet (zorv-wiki part request --bom <file> --ref <name>, or zorv-wiki part batch "
            "open --ref <name>)");
      io.printer.ok_lines(lines, reply.body, {});
    });
  }
};

}  // namespace

// The reader of standard input captures `context` by reference, so the PartIo must not outlive it.
// Nothing is read until a command calls it.
PartIo part_io(const commands::Context& context) {
  // Standard input is read one byte past the lookup file's cap at most, so the cap holds for a pipe.
  return PartIo{output::process_printer(), commands::helper_io(context), context.folders,
                [&context] { return context.input.read_all(kLookupFileCap.bytes); }};
}

// The Runner is a temporary that lives for this one visit. As `io` comes from the caller, the
// printer, clock, folders and standard input can be replaced without touching the handlers.
Result<int> run_part(const PartCommand& command, const ApiClient& client, PartIo& io) {
  return std::visit(Runner{client, io, without_trailing_slashes(client.base_url())}, command);
}

// `io` is a local of this call. That is enough even for a watch, because watch_with joins its
// threads before it returns.
Result<int> run_part_command(const PartCommand& command, const commands::Context& context) {
  const ApiClient& client = context.client;
  PartIo io = part_io(context);
  return run_part(command, client, io);
}

}  // namespace zw::part
