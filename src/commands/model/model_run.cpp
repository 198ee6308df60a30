/*
 * Runs the `model` subcommands: a visit on the parsed command picks an overload of Runner, which
 * turns the page reference into a path segment, calls the models API, shapes the reply into lines
 * and hints, and prints them along with the JSON. Replies are read first and moved into the output
 * last, so the order of those steps matters. A failed ZW_TRY leaves the handler at once with its
 * error. `wait` and `rebuild --wait` share wait_for_model_build and differ in the ModelWait they
 * pass and in the JSON they print.
 */
#include "commands/model/model_run.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "client/api_client.h"
#include "client/page_ref.h"
#include "client/request_path.h"
#include "client/url.h"
#include "commands/model_build/model_build.h"
#include "commands/common/query_string.h"
#include "commands/model/model_import.h"
#include "commands/model/report.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/process_settings.h"

namespace zw::model {

namespace {

// Keeps an option that was not given apart from one given as 0: the first stays empty for the
// query builder, the second becomes "0".
std::optional<std::string> decimal(const std::optional<std::uint64_t>& v) {
  if (!v) return std::nullopt;
  return std::to_string(*v);
}

// Accepts an integer of 0 or more, whether the JSON value is stored as signed or unsigned. 12
// gives 12; -1, 1.5, the string "12" and a missing member give nothing, so callers need a single
// test.
std::optional<std::uint64_t> non_negative(const Json& object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !(it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)))
    return std::nullopt;
  return it->get<std::uint64_t>();
}

std::string string_or(const Json& object, std::string_view name, std::string_view fallback) {
  if (auto s = get_str_field(object, name)) return *s;
  return std::string(fallback);
}

// Copies the elements, so the rows do not depend on the reply they came from. A missing member and
// one that is not an array both read as an empty list.
std::vector<Json> array_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  if (it == object.end() || !it->is_array()) return {};
  return std::vector<Json>(it->begin(), it->end());
}

// Takes the data apart from the outcome because the callers shape it differently: `wait` passes
// the outcome's own data, `rebuild --wait` wraps it. The outcome is consumed here, and its exit
// value is what finish_outcome receives as the code.
Result<void> print_wait_outcome(WaitOutcome outcome, Json data) {
  return output::finish_outcome(outcome.lines, std::move(data), std::move(outcome.hints), static_cast<int>(outcome.exit));
}

// Visitor over the command variant: an alternative without a matching overload does not compile.
// The client is held by reference and must outlive the visit.
struct Runner {
  const ApiClient& client;

  Result<int> operator()(const Status& s) const {
    // A reference that cannot become a path segment ends the command here, before a request is
    // sent.
    const PathSegment ref = ZW_TRY(PathSegment::of_page_ref(s.reference, "GET"));
    Json models = ZW_TRY(get_models_reply(client, ZW_TRY(request_path("GET", {"/api/pages/", ref, "/models"})), s.reference));
    // Asks for at most five builds. If this request fails the command fails too, although the
    // models reply is already in hand.
    Json builds = ZW_TRY(get_models_reply(
        client, ZW_TRY(request_path("GET", {"/api/pages/", ref, "/models/builds"})).with_query(PathQuery(PathQuery::Fixed("?limit=5"))),
        s.reference));
    // Both replies are read here, before the moves below empty them.
    ReportText text = print_model_status(ReportPage::from_reply(models, s.reference), models, builds);
    Json data = Json::object();
    data["manifest"] = std::move(models);
    data["builds"] = std::move(builds);
    output::print_ok_lines(text.lines, std::move(data), std::move(text.hints));
    return 0;
  }

  Result<int> operator()(const Builds& b) const {
    const PathSegment ref = ZW_TRY(PathSegment::of_page_ref(b.reference, "GET"));
    const std::optional<std::uint64_t> limit = b.limit ? std::optional<std::uint64_t>(*b.limit) : std::nullopt;
    // Options that were not given go in as empty values, so the call site needs no branch for each
    // combination of limit and cursor.
    const PathQuery query = build_query_string({{"limit", decimal(limit)}, {"before", decimal(b.before)}});
    Json reply = ZW_TRY(get_models_reply(
        client, ZW_TRY(request_path("GET", {"/api/pages/", ref, "/models/builds"})).with_query(query), b.reference));
    const ReportPage page = ReportPage::from_reply(reply, b.reference);
    std::vector<std::string> lines;
    const std::vector<Json> rows = array_member(reply, "builds");
    if (rows.empty()) {
      lines.push_back(fmt::format("{} has no builds{}", page.shown, b.before ? " below that id" : ""));
    } else {
      lines.push_back(fmt::format("{:>7}  {:<9} {:<8} {:<14} {:>8}  {:<23}  error", "build", "status", "trigger",
                                  "actor", "time", "finished"));
      // Each row tolerates missing members: 1500 ms shows as "1.5 s", and no ms at all as "-". The
      // actor is cut to 14 characters before it is padded to 14, so a long name cannot push the
      // later columns. The error comes last and needs no padding.
      for (const Json& row : rows) {
        const std::optional<std::uint64_t> ms = non_negative(row, "ms");
        const std::string time = ms ? fmt::format("{:.1f} s", static_cast<double>(*ms) / 1000.0) : std::string("-");
        const std::optional<std::string> finished = get_str_field(row, "finishedAt");
        const std::optional<std::string> error = get_str_field(row, "error");
        lines.push_back(pad_row({fmt::format("{:>7}", build_id_or_zero(row)), padded(string_or(row, "status", ""), 9),
                                 padded(string_or(row, "trigger", "-"), 8),
                                 padded(truncate_text(string_or(row, "actor", "-"), 14), 14),
                                 padded_right(time, 8),
                                 padded(finished ? format_timestamp(*finished) : std::string("-"), 23),
                                 error && !error->empty() ? truncate_text(*error, 70) : std::string()},
                                {"  ", " ", " ", " ", "  ", "  "}));
      }
    }
    Hints hints;
    // `next` is the cursor for the following page. It goes into the suggested command as the value
    // of --before, so the user can continue from there.
    if (auto next = non_negative(reply, "next"))
      hints.push_back(hints::add_hint_cmd_owned(hints::make_info_hint("NEXT_CURSOR", "more builds follow"),
                                         fmt::format("zorv-wiki model builds {} --before {}", page.in_cmd, *next)));
    // The page label, the rows and the cursor have been taken out of the reply by now; moving it
    // earlier would leave them empty.
    output::print_ok_lines(lines, std::move(reply), std::move(hints));
    return 0;
  }

  Result<int> operator()(const Report& r) const {
    const PathSegment ref = ZW_TRY(PathSegment::of_page_ref(r.reference, "GET"));
    std::optional<std::uint64_t> id = r.id;
    // Without an id the newest build is meant, so a list of length one is fetched first. This
    // relies on the server putting the newest build at the front.
    if (!id) {
      Json newest =
          ZW_TRY(get_models_reply(client,
                                  ZW_TRY(request_path("GET", {"/api/pages/", ref, "/models/builds"}))
                                      .with_query(PathQuery(PathQuery::Fixed("?limit=1"))),
                                  r.reference));
      const std::vector<Json> rows = array_member(newest, "builds");
      if (!rows.empty()) id = get_id_field(rows.front());
      // Tests the id and not the rows, so a first row without a readable id ends here as well. The
      // failure carries an empty `builds` array and the value 4, unlike the refused rebuild below,
      // which passes no such value.
      if (!id) {
        Json data = Json::object();
        data["ref"] = r.reference;
        data["builds"] = Json::array();
        return output::failure(
            std::move(data),
            {hints::add_hint_cmd_owned(
                hints::make_info_hint("MODEL_NO_BUILD_QUEUED", "the page has no builds yet, so there is no report"),
                fmt::format("zorv-wiki model status {}", r.reference))},
            4);
      }
    }
    const std::string build_id = fmt::format("{}", *id);
    Json reply = ZW_TRY(get_models_reply(
        client, ZW_TRY(request_path("GET", {"/api/pages/", ref, "/models/builds/", value_segment(build_id)})), r.reference));
    const ReportPage page = ReportPage::from_reply(reply, r.reference);
    // A copy, because the reply is moved into the output below while the report is still built
    // from this value. A reply without `build` gives null.
    const Json build = reply.is_object() && reply.contains("build") ? reply["build"] : Json(nullptr);
    // The census inside the build's own report is preferred; the extra download happens only when
    // pin_census_of finds none.
    std::optional<Json> census = pin_census_of(build);
    if (!census) census = fetched_census(build);
    ReportText text = print_build_report(page, build, census);
    output::print_ok_lines(text.lines, std::move(reply), std::move(text.hints));
    return 0;
  }

  // The `names` of the build's first "report" output, fetched from the wiki; nothing on any failure.
  std::optional<Json> fetched_census(const Json& build) const {
    for (const Json& output : array_member(build, "outputs")) {
      // An output without a slot compares unequal and is skipped. The first "report" output
      // decides the result: if its url or content is unusable, later ones are not tried.
      if (get_str_field(output, "slot") != "report") continue;
      const std::optional<std::string> url = get_str_field(output, "url");
      if (!url) return std::nullopt;
      const std::optional<std::string> path = report_fetch_path(*url);
      if (!path) return std::nullopt;
      // The transport result and the HTTP status are checked separately, since a reply can arrive
      // and still be an error page. Either way the report is printed without its census line
      // instead of failing.
      Result<BytesReply> fetched = client.get_bytes(ApiPath::handed_back_by_wiki(*path));
      if (!fetched || !is_2xx(fetched->status)) return std::nullopt;
      Result<Json> doc = json::parse(fetched->body);
      if (!doc || !doc->is_object() || !doc->contains("names")) return std::nullopt;
      return (*doc)["names"];
    }
    return std::nullopt;
  }

  Result<int> operator()(const Wait& w) const {
    const PathSegment ref = ZW_TRY(PathSegment::of_page_ref(w.reference, "GET"));
    WaitOutcome outcome = wait_for_model_build(w.reference, ref, client, command_wait(w));
    // Copied first because the next call consumes the outcome.
    Json data = outcome.data;
    ZW_TRY_VOID(print_wait_outcome(std::move(outcome), std::move(data)));
    return 0;
  }

  Result<int> operator()(const Rebuild& r) const {
    const PathSegment segment = ZW_TRY(PathSegment::of_page_ref(r.reference, "POST"));
    // Uses the plain request and not get_models_reply, so that a refusal comes back as a reply and
    // its status can be examined here.
    JsonReply reply =
        ZW_TRY(client.request("POST", ZW_TRY(request_path("POST", {"/api/pages/", segment, "/models/build"})), Json::object()));
    if (!is_2xx(reply.status)) {
      // A "page not found" reply is ambiguous: the page may be missing, or the caller may lack the
      // right to build it. The second request, made just for this reply, settles which. If the
      // page does exist, the failure names the missing permission; otherwise the general
      // explanation below applies.
      if (is_page_not_found(reply.status, reply.body) && page_exists(client, segment)) {
        Json data = Json::object();
        data["http_status"] = reply.status;
        data["page_exists"] = true;
        data["response"] = reply.body;
        Hint hint = hints::make_error_hint("MODEL_REBUILD_FORBIDDEN",
                                           "only page managers can queue a build, and the server answers anyone else "
                                           "as for a missing page");
        hint = hints::add_hint_action(std::move(hint), "ask a page manager to run it, or follow the builds a write queues");
        hint = hints::add_hint_cmd_owned(std::move(hint), fmt::format("zorv-wiki model status {}", r.reference));
        return output::failure(std::move(data), {std::move(hint)});
      }
      return explain_models_error(client, reply.status, reply.body, r.reference);
    }
    const ReportPage page = ReportPage::from_reply(reply.body, r.reference);
    // This pointer and the one for the status refer into reply.body, so both values are copied out
    // before the body is moved into the output.
    const Json* id_value = json::at_pointer(reply.body, "/build/id");
    std::optional<std::uint64_t> id;
    id = json::non_negative_integer(id_value);
    const Json* status_value = json::at_pointer(reply.body, "/build/status");
    const std::string status =
        status_value != nullptr && status_value->is_string() ? status_value->get<std::string>() : "queued";
    // A reply without a usable id still reports success, as "queued build ? (queued)" when the
    // status is missing as well.
    const std::string queued = fmt::format("queued build {} ({})", id ? std::to_string(*id) : "?", status);
    // Waiting needs an id to follow. Without one, --wait falls through to the plain output below.
    if (r.wait && id) {
      // Tells a terminal user which build is being followed before the wait starts. JSON mode
      // leaves the line out and carries the same reply under `queued`.
      if (!settings::json_mode()) output::process_printer().line(fmt::format("{}: {}", page.shown, queued), true);
      WaitOutcome outcome = wait_for_model_build(r.reference, segment, client, rebuild_wait(*id, r.timeout));
      Json data = Json::object();
      data["queued"] = std::move(reply.body);
      data["model"] = outcome.data;
      ZW_TRY_VOID(print_wait_outcome(std::move(outcome), std::move(data)));
      return 0;
    }
    Hints hints;
    if (id)
      hints.push_back(hints::add_hint_cmd_owned(
          hints::make_info_hint("MODEL_BUILD_QUEUED",
                                fmt::format("build {} is queued; it replaces the page's models if it passes", *id)),
          fmt::format("zorv-wiki model wait {} --build {}", page.in_cmd, *id)));
    output::print_ok_lines({fmt::format("{}: {}", page.shown, queued)}, std::move(reply.body), std::move(hints));
    return 0;
  }

  Result<int> operator()(const Plan& p) const {
    const PathSegment ref = ZW_TRY(PathSegment::of_page_ref(p.reference, "GET"));
    Json models = ZW_TRY(get_models_reply(client, ZW_TRY(request_path("GET", {"/api/pages/", ref, "/models"})), p.reference));
    const ReportPage page = ReportPage::from_reply(models, p.reference);
    // Points into `models`, which therefore stays unmoved until the policy line has been built.
    const Json* policy = models.is_object() && models.contains("policy") ? &models["policy"] : nullptr;
    // A policy object is taken as the sign that this server can report plans. Without it the plan
    // address is not requested at all, and the answer is a null plan with `supported` false.
    if (policy != nullptr && policy->is_object()) {
      Json plan = ZW_TRY(get_models_reply(client, ZW_TRY(request_path("GET", {"/api/pages/", ref, "/models/plan"})), p.reference));
      std::vector<std::string> lines = print_model_plan(page, plan);
      lines.push_back(policy_line(*policy));
      output::print_ok_lines(lines, std::move(plan));
      return 0;
    }
    Json data = Json::object();
    data["ref"] = page.shown;
    data["plan"] = nullptr;
    data["supported"] = false;
    Hint hint = hints::make_info_hint("MODEL_PLAN_UNSUPPORTED",
                                      "the server does not report plans; run model rebuild to see the reason");
    hint = hints::add_hint_action(std::move(hint),
                           "a rebuild queues a build when a recipe applies; when none does it is refused with the "
                           "reason (REGISTRY_BUILD_SKIPPED). Page managers only");
    hint = hints::add_hint_cmd_owned(std::move(hint), fmt::format("zorv-wiki model rebuild {}", page.in_cmd));
    // Both branches return 0, so a server without plans is not a failed command. JSON mode marks
    // the case with the word "unavailable" in the envelope, the text mode with its own line.
    if (settings::json_mode())
      output::print_envelope("unavailable", std::move(data), {std::move(hint)}, false);
    else
      output::print_ok_lines({fmt::format("{}: no plan (this server reports none)", page.shown)}, std::move(data),
                             {std::move(hint)});
    return 0;
  }

  Result<int> operator()(const History& h) const {
    const PathSegment ref = ZW_TRY(PathSegment::of_page_ref(h.reference, "GET"));
    const std::optional<std::uint64_t> limit = h.limit ? std::optional<std::uint64_t>(*h.limit) : std::nullopt;
    // The slot is passed on as typed; this code does not check it against a list of known slots.
    const PathQuery query = build_query_string({{"slot", h.slot}, {"limit", decimal(limit)}, {"before", decimal(h.before)}});
    Json reply = ZW_TRY(get_models_reply(
        client, ZW_TRY(request_path("GET", {"/api/pages/", ref, "/models/history"})).with_query(query), h.reference));
    const ReportPage page = ReportPage::from_reply(reply, h.reference);
    std::vector<std::string> lines;
    const std::vector<Json> rows = array_member(reply, "history");
    if (rows.empty()) {
      lines.push_back(
          fmt::format("{}: no pointer history{}", page.shown, h.slot ? fmt::format(" for slot {}", *h.slot) : ""));
    } else {
      lines.push_back(
          fmt::format("{:>7}  {:<23}  {:<9} {:>6}  {:<9} {:<12}  path", "id", "at", "slot", "build", "reason", "sha256"));
      // A row without sha256 is shown as "(cleared)", and a row without an id as 0. A missing
      // build becomes "-", so the columns keep their width.
      for (const Json& row : rows) {
        const std::optional<std::string> at = get_str_field(row, "at");
        const std::optional<std::uint64_t> build = non_negative(row, "build");
        const std::optional<std::string> sha = get_str_field(row, "sha256");
        lines.push_back(pad_row(
            {fmt::format("{:>7}", non_negative(row, "id").value_or(0)), padded(at ? format_timestamp(*at) : "", 23),
             padded(string_or(row, "slot", "?"), 9), padded_right(build ? std::to_string(*build) : "-", 6),
             padded(string_or(row, "reason", "-"), 9), padded(sha ? digest_prefix(*sha) : "(cleared)", 12),
             string_or(row, "path", "-")},
            {"  ", "  ", " ", "  ", " ", "  "}));
      }
    }
    Hints hints;
    if (auto next = non_negative(reply, "next"))
      hints.push_back(hints::add_hint_cmd_owned(hints::make_info_hint("NEXT_CURSOR", "more history follows"),
                                         fmt::format("zorv-wiki model history {} --before {}", page.in_cmd, *next)));
    output::print_ok_lines(lines, std::move(reply), std::move(hints));
    return 0;
  }

  Result<int> operator()(const Import& i) const { return import_model_into_kestane(client, i); }

  // Widths count characters, not bytes, so a non-ASCII value still lines up.
  static std::string padded(std::string text, std::size_t width) {
    // Fills up to the width and never cuts: "web" at width 5 gets two spaces, while a longer text
    // is returned unchanged and shifts what follows it.
    const std::size_t n = utf8_chars(text);
    if (n < width) text.append(width - n, ' ');
    return text;
  }
  // Puts the spaces in front, which aligns numbers at their right edge: "42" at width 6 gets four
  // spaces before it.
  static std::string padded_right(std::string text, std::size_t width) {
    const std::size_t n = utf8_chars(text);
    if (n < width) text.insert(0, width - n, ' ');
    return text;
  }
  // Counts the bytes that start a UTF-8 character. Continuation bytes have the top bits 10, so
  // masking with 0xC0 gives 0x80 for them: the two bytes C3 A9 count as one character.
  static std::size_t utf8_chars(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  }
  // Needs at least one cell and a gap for each cell after the first, so seven cells take six gaps.
  // Nothing checks this; a shorter gap list would be read past its end.
  static std::string pad_row(const std::vector<std::string>& cells, const std::vector<std::string_view>& gaps) {
    std::string row = cells.front();
    for (std::size_t k = 1; k < cells.size(); ++k) {
      row += gaps[k - 1];
      row += cells[k];
    }
    return row;
  }
};

}  // namespace

ModelWait command_wait(const Wait& wait) {
  ModelWait w;
  w.build = wait.build;
  w.after = wait.after;
  w.timeout = wait.timeout;
  // The time allowed for a build to appear cannot exceed the whole wait: appear 60 with timeout 20
  // becomes 20.
  w.appear = std::min(wait.appear, wait.timeout);
  return w;
}

// The build is already known to be queued, so `after` keeps its default and the time to appear is
// capped at 30: timeout 600 gives 30, timeout 10 gives 10.
ModelWait rebuild_wait(std::uint64_t build, std::uint64_t timeout) {
  ModelWait w;
  w.build = build;
  w.timeout = timeout;
  w.appear = std::min<std::uint64_t>(timeout, 30);
  return w;
}

std::optional<std::string> report_fetch_path(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const std::size_t slash = url.find('/', scheme + 3);
  if (slash == std::string_view::npos) return std::nullopt;
  return std::string(url.substr(slash));
}

Result<int> run_model_command(const Model& args, const commands::Context& context) {
  const ApiClient& client = context.client;
  return std::visit(Runner{client}, args.command);
}

}  // namespace zw::model
