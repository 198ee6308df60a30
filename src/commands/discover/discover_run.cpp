/*
 * Carries out a parsed discover command: run_discover_command dispatches on the variant, and each
 * arm builds a request path, sends it and prints the reply with hints. Search, popular and stale
 * share print_search_listing. Find, preview and gaps go through discover_endpoint_fallback, which
 * handles registries that do not have the route. The hook commands instead work on local state
 * through callbacks set up by hook_environment. Throughout, lines and hints are taken from a reply
 * body before that body is moved into the output.
 */
#include "commands/discover/discover_run.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "client/request_path.h"
#include "client/url.h"
#include "commands/discover/discover_list_command.h"
#include "commands/common/kind_filter.h"
#include "commands/common/listing_requests.h"
#include "commands/common/query_string.h"
#include "commands/discover/auto.h"
#include "commands/discover/discover_list.h"
#include "commands/discover/discover_output.h"
#include "commands/discover/hook_registration.h"
#include "commands/discover/index.h"
#include "commands/discover/suggest.h"
#include "hints/advisories.h"
#include "hints/hints.h"
#include "hints/not_deployed.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/percent.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::discover {

namespace {

// Returns a reference into body, or to a static empty array when the key is missing or is not an
// array, so callers can loop without a check. Body must outlive the result.
const Json& array_member(const Json& body, std::string_view key) {
  static const Json empty = Json::array();
  const Json* v = body.is_object() ? json::find(body, key) : nullptr;
  return v != nullptr && v->is_array() ? *v : empty;
}

// Accepts "me", "@me" and " @ME " alike: spaces go first, then each leading "@", then case is
// ignored.
bool names_me(std::string_view author) {
  author = utf8::trim(author);
  while (author.starts_with('@')) author.remove_prefix(1);
  return ascii_lower(author) == "me";
}

Result<int> run_search(const ApiClient& client, const Search& s) {
  // Binds to one of the two fields without copying; query wins if both were given.
  const std::optional<std::string>& words = s.query ? s.query : s.query_flag;
  if (!words) return Error(std::string("say what to search for: zorv-wiki discover search \"<words>\""));
  // Checked before any request, so a wrong kind costs no network call.
  if (s.kind) ZW_TRY_VOID(check_hardware_kind(*s.kind));
  using O = std::optional<std::string>;
  std::vector<QueryItem> query{{"q", *words},
                               {"type", s.type_filter ? O(display_page_kind(*s.type_filter)) : O()},
                               {"kind", s.kind},
                               {"sort", s.sort}};
  std::optional<std::string> author;
  // The author as it appears in printed commands. It can differ from the value sent, which must go
  // without shell quoting.
  std::optional<std::string> author_in_line;
  if (s.author) {
    const bool from_wiki = names_me(*s.author);
    author = ZW_TRY(resolve_author(client, *s.author));
    // A handle that the wiki supplied for "me" is quoted for the shell; a name the user typed goes
    // in as resolved.
    author_in_line = from_wiki ? hints::quote_cmd_value(*author) : *author;
    query.push_back({"author", *author});
  }
  std::string command = "zorv-wiki discover search " + quote_prompt(*words);
  if (s.type_filter) command += " --type " + *s.type_filter;
  if (s.kind) command += " --kind " + *s.kind;
  if (author_in_line) command += " --author " + *author_in_line;
  if (s.sort) command += " --sort " + *s.sort;
  // Gives the list command the same filters as the search. Keys already written in the words, such
  // as type:app, take precedence there.
  const std::array<ListFilter, 3> filters = {{{"type", s.type_filter}, {"kind", s.kind}, {"author", author_in_line}}};
  const std::string list_command = discover_list_command_for_filters(*words, filters);
  // The last argument asks for the sort hint only when the user chose no sort.
  return print_search_listing(client, ZW_TRY(request_path("GET", {"/api/search"})), query, s.limit, command,
                              list_command, !s.sort);
}

// The limit is applied twice: the server gets it in the query, and the printed lines stop at it in
// case more rows arrive.
Result<int> run_find(const ApiClient& client, const Find& f) {
  using O = std::optional<std::string>;
  const RequestPath path =
      ZW_TRY(request_path("GET", {"/api/discover/find"}))
          .with_query(build_query_string({{"triggers", f.prompt},
                                          {"limit", fmt::format("{}", f.limit)},
                                          {"type", f.type_filter ? O(display_page_kind(*f.type_filter)) : O()},
                                          {"include_deprecated", f.include_deprecated ? O("1") : O()}}));
  auto body = ZW_TRY(discover_endpoint_fallback(client, path, "discover find", "GET /api/discover/find?triggers="));
  // An empty outcome means the fallback has already printed its notice, so there is nothing more
  // to print and no error to return.
  if (!body) return {};
  // Refers into the body, so the lines and hints are finished before the body is moved in the
  // print call below.
  const Json& rows = array_member(*body, "results");
  const std::vector<std::string> lines = print_discover_results(rows, nullptr, f.limit);
  Hints hints;
  // No scoring is read here, so no score is passed, and only the hint for an empty result can
  // appear.
  if (auto h = discover_match_hints(f.prompt, rows.empty(), std::nullopt)) hints.push_back(std::move(*h));
  output::print_ok_lines(lines, std::move(*body), std::move(hints));
  return {};
}

// Like run_find, but with the scoring shown beside each row. The limit is not sent, so the body
// keeps every row the server returned while the lines stop at the limit.
Result<int> run_preview(const ApiClient& client, const Preview& p) {
  using O = std::optional<std::string>;
  const RequestPath path = ZW_TRY(request_path("GET", {"/api/discover/preview"}))
                               .with_query(build_query_string(
                                   {{"triggers", p.prompt}, {"include_deprecated", p.include_deprecated ? O("1") : O()}}));
  auto body = ZW_TRY(discover_endpoint_fallback(client, path, "discover preview", "GET /api/discover/preview"));
  if (!body) return {};
  const Json& rows = array_member(*body, "results");
  const Json& scoring = array_member(*body, "scoring");
  // Judges the match by the first scoring entry. An empty array is tested first because indexing
  // it would be out of range; an entry without a numeric score gives no verdict.
  const std::optional<double> top =
      scoring.empty() ? std::nullopt : json_number_as_f64(scoring[0].is_object() ? json::find(scoring[0], "score") : nullptr);
  const std::vector<std::string> lines = print_discover_results(rows, &scoring, p.limit);
  Hints hints;
  if (auto h = discover_match_hints(p.prompt, rows.empty(), top)) hints.push_back(std::move(*h));
  output::print_ok_lines(lines, std::move(*body), std::move(hints));
  return {};
}

Result<int> run_gaps(const ApiClient& client, const Gaps& g) {
  const RequestPath path = ZW_TRY(request_path("GET", {"/api/orgs/", value_segment(g.org), "/discovery-gaps"}));
  auto body = ZW_TRY(discover_endpoint_fallback(client, path, "discover gaps", "GET /api/orgs/:org/discovery-gaps"));
  if (!body) return {};
  // The report owns its strings, so the body can be moved into the output afterwards.
  GapsReport report = gaps_report(g.org, g.all, *body);
  output::print_ok_lines(report.lines, std::move(*body), std::move(report.hints));
  return {};
}

Json triggers_body(const std::vector<std::string>& phrases) { return Json{{"triggers", phrases}}; }

// Reads, adds, removes, or adds and then removes, depending on which lists are filled. Only the
// last reply is printed.
Result<int> run_triggers(const ApiClient& client, const Triggers& t) {
  // With both lists filled this is DELETE, the last request to go out; with only additions it is
  // POST.
  const std::string_view method = !t.remove.empty() ? "DELETE" : !t.add.empty() ? "POST" : "GET";
  // The reference is checked once, for the last method it goes out with, before anything is sent.
  const PathSegment page = ZW_TRY(PathSegment::of_page_ref(t.reference, method));
  if (t.add.empty() && t.remove.empty()) {
    JsonReply reply = ZW_TRY(send_request(client, ZW_TRY(request_path("GET", {"/api/pages/", page, "/triggers"}))));
    if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
    output::print_ok(std::move(reply.body), {});
    return {};
  }
  // Holds the reply to print. When both requests run, the DELETE reply replaces the POST reply, so
  // the output shows the state after the last change.
  Json kept;
  // Additions go first, and a failure here returns before anything is removed. If the later DELETE
  // fails, the additions already made stay in place and only the failure is reported.
  if (!t.add.empty()) {
    JsonReply reply = ZW_TRY(
        send_request(client, ZW_TRY(request_path("POST", {"/api/pages/", page, "/triggers"})), triggers_body(t.add)));
    if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
    kept = std::move(reply.body);
  }
  if (!t.remove.empty()) {
    JsonReply reply = ZW_TRY(send_request_by_method_name(
        client, ZW_TRY(request_path("DELETE", {"/api/pages/", page, "/triggers"})), triggers_body(t.remove)));
    if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
    kept = std::move(reply.body);
  }
  output::print_ok(std::move(kept), {});
  return {};
}

}  // namespace

// Has three outcomes: a body on 2xx, an empty outcome after printing an "unavailable" notice, or a
// failure. Callers must test for the empty outcome before they read the body.
Result<EndpointOutcome> discover_endpoint_fallback(const ApiClient& client, ApiPath path, std::string_view verb,
                                                   std::string_view route) {
  JsonReply reply = ZW_TRY(client.request("GET", path));
  if (is_2xx(reply.status)) return EndpointOutcome{std::move(reply.body)};
  // A 404 whose body carries a code is taken as an answer from the endpoint itself, for example
  // about an unknown org, and is reported as a failure. Only a 404 without one is read as a
  // missing route.
  const bool has_code = reply.body.is_object() && reply.body.contains("code");
  if (reply.status != 404 || has_code) return output::http_failure(reply.status, reply.body);
  Hint hint = hints::not_deployed_hint(fmt::format("`{}` needs {}, which is not live on this registry yet", verb, route),
                                       "use `zorv-wiki discover search \"<words>\"` for now",
                                       "zorv-wiki discover search \"<words>\"");
  output::print_envelope("unavailable", Json{{"verb", verb}}, {std::move(hint)}, false);
  return EndpointOutcome{};
}

// Fetches the rows, fails on a non-2xx status, and prints the body with the hints that apply. The
// command text goes into the truncation hint and list_command into the page limit hint, so both
// should describe the same filters as the query.
Result<int> print_search_listing(const ApiClient& client, const RequestPath& search,
                                 const std::vector<QueryItem>& query, std::optional<std::uint64_t> limit,
                                 std::string_view command, std::string_view list_command, bool sort_hint) {
  std::optional<std::uint32_t> rows;
  // Clamps before narrowing: 5000000000 becomes 4294967295, whereas a bare cast would wrap to
  // 705032704.
  if (limit) rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(*limit, std::numeric_limits<std::uint32_t>::max()));
  JsonReply reply = ZW_TRY(fetch_search_pages(client, search, query, rows));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  Hints hints;
  if (auto h = hints::make_truncation_hint(reply.body, command)) hints.push_back(std::move(*h));
  if (auto h = search_page_limit_hint(reply.body, list_command)) hints.push_back(std::move(*h));
  if (auto h = hints::make_deprecated_results_hint(reply.body)) hints.push_back(std::move(*h));
  if (sort_hint)
    if (auto h = hints::make_sort_hint(reply.body, false)) hints.push_back(std::move(*h));
  output::print_ok(std::move(reply.body), std::move(hints));
  return {};
}

// Puts the limit into the query and passes no row count to print_search_listing, so the server
// decides how many rows come back. The sort hint is switched off for these fixed listings.
Result<int> run_plain_listing(const ApiClient& client, const RequestPath& path, std::optional<std::uint64_t> limit,
                              std::string_view command) {
  using O = std::optional<std::string>;
  return print_search_listing(client, path, {{"limit", limit ? O(fmt::format("{}", *limit)) : O()}}, std::nullopt,
                              command, "", false);
}

namespace {

// The hook commands read and write the same state folder as the prompt hook and the index.
HookEnvironment hook_environment() {
  HookEnvironment environment;
  // One folder is worked out here and used for the state file, the disabled check and the index,
  // so the callbacks cannot end up looking at different places.
  const std::filesystem::path state_dir = discover_state_dir(environment.folders);
  environment.state.hook_state_path = state_dir / "discover-hook.json";
  environment.state.write_state_file = [](const std::filesystem::path& path, std::string_view bytes) {
    return write_state_file(path, bytes);
  };
  // Captures copies, because the callback runs after this function has returned and its locals are
  // gone. The environment and folders are those held when the callback was made.
  environment.state.hook_disabled = [state_dir, env = environment.env, folders = environment.folders] {
    HookSeams seams;
    seams.state_dir = state_dir;
    seams.env = env;
    seams.folders = folders;
    return discover_hook_disabled(seams);
  };
  // Reads the index anew on each call and passes on a summary: the number of entries instead of
  // the entries themselves. No readable index gives nothing.
  environment.state.read_index = [state_dir]() -> std::optional<HookIndexSummary> {
    std::optional<DiscoverIndex> index = read_discover_index(discover_index_path(state_dir));
    if (!index) return std::nullopt;
    return HookIndexSummary{.entries = index->entries.size(),
                            .fetched_at = index->fetched_at,
                            .identity = index->identity,
                            .registry = index->registry};
  };
  environment.state.current_identity = [] { return current_identity(); };
  return environment;
}

}  // namespace

// Picks the arm by the alternative held in the variant. A new subcommand needs an overload in Arm,
// otherwise the visit at the end does not compile.
Result<int> run_discover_command(DiscoverCommand command, const commands::Context& context) {
  const ApiClient& client = context.client;
  struct Arm {
    const ApiClient& client;
    Result<int> operator()(const Search& s) const { return run_search(client, s); }
    Result<int> operator()(const List& l) const { return run_discover_list(client, l); }
    Result<int> operator()(const Popular& p) const {
      return run_plain_listing(client, ZW_TRY(request_path("GET", {"/api/popular"})), p.limit,
                               "zorv-wiki discover popular");
    }
    Result<int> operator()(const Stale& s) const {
      return run_plain_listing(client, ZW_TRY(request_path("GET", {"/api/stale"})), s.limit,
                               "zorv-wiki discover stale");
    }
    Result<int> operator()(const Find& f) const { return run_find(client, f); }
    Result<int> operator()(const Preview& p) const { return run_preview(client, p); }
    Result<int> operator()(const Suggest& s) const {
      // Hook mode does not use the prompt field and returns without an error once run_suggest_hook
      // is done; the other mode passes on the result of run_discover_suggest.
      if (s.hook) {
        run_suggest_hook();
        return {};
      }
      return run_discover_suggest(client, s.prompt);
    }
    Result<int> operator()(const Index& i) const {
      // IndexCommand has Refresh as its only alternative, so this get finds it. With a second
      // alternative it could throw and would need a dispatch like the one for the hook.
      return run_discover_index_refresh(client, std::get<Refresh>(i.command).quiet);
    }
    Result<int> operator()(const Hook& h) const {
      // Built afresh for each hook command, and kept in a local so that it lives through the call
      // that uses it.
      HookEnvironment environment = hook_environment();
      output::Printer printer = output::process_printer();
      // On and Off can fail and return their error early; the last branch is Status, the one
      // alternative left, which only prints.
      if (const On* on = std::get_if<On>(&h.command)) {
        ZW_TRY_VOID(turn_discover_hook_on(on->default_, printer, environment));
      } else if (std::holds_alternative<Off>(h.command)) {
        ZW_TRY_VOID(turn_discover_hook_off(printer, environment));
      } else {
        print_discover_hook_status(printer, environment);
      }
      return 0;
    }
    Result<int> operator()(const Gaps& g) const { return run_gaps(client, g); }
    Result<int> operator()(const Triggers& t) const { return run_triggers(client, t); }
  };
  return std::visit(Arm{client}, command);
}

}  // namespace zw::discover
