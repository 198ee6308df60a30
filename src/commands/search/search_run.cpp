/*
 * Turns one set of search arguments into one of three searches and prints its reply. A page given
 * with --in is searched on its own; --in-files goes to a separate file search unless a filter or
 * flag that search is not given here was used; all the rest goes to /api/search. The file search
 * may decline, and control then falls through to the registry search. Words, flags and filters are
 * merged into a single query there, and hints are drawn from the reply body before the body is
 * handed to the printer.
 */
#include "commands/search/search_run.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "commands/discover/discover_list_command.h"
#include "commands/common/listing_requests.h"
#include "commands/common/query_string.h"
#include "commands/search/search_files.h"
#include "commands/search/search_output.h"
#include "hints/advisories.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/percent.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::search {

namespace {

constexpr std::string_view kInFilesNoWords =
    "--in-files needs words from the file's name or path, e.g. `zorv-wiki search --in-files slide-3`";

// Absent only when no words were given. Words that are all empty give an empty string, so callers
// trim the result and test it again.
std::optional<std::string> query_text(const SearchArgs& args) {
  if (args.words.empty()) return std::nullopt;
  std::string out;
  for (const std::string& w : args.words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

void append_term(std::string& q, std::string_view term) {
  if (!q.empty()) q += ' ';
  q += term;
}

// Whether "me" (any case, after any leading "@") was typed: then the handle is the wiki's answer.
bool names_me(std::string_view author) {
  // Trimming comes first, so " @Me " still counts, while "@ me" does not because nothing is
  // trimmed after the "@".
  author = utf8::trim(author);
  while (author.starts_with('@')) author.remove_prefix(1);
  return ascii_lower(author) == "me";
}

}  // namespace

// Filters travel in one of two forms. With words "usb hub" and tag "kicad" the query is q=usb hub
// plus the parameter tag=kicad; with no words and tag "kicad,3d" it is just q=tag:kicad tag:3d.
Result<std::vector<QueryItem>> build_search_query(const SearchArgs& a) {
  const std::optional<std::string> text = query_text(a);
  std::string q(utf8::trim(text.value_or("")));
  const std::array<std::pair<bool, std::string_view>, 2> terms = {{{a.in_docs, "in:docs"}, {a.in_files, "in:files"}}};
  for (const auto& [on, term] : terms) {
    if (!on) continue;
    bool present = false;
    // Whole tokens are compared, so a typed in:docs is not doubled by the flag, but a longer word
    // that merely contains it does not count as present.
    for (std::string_view token : utf8::split_white_space(q)) present = present || token == term;
    if (!present) append_term(q, term);
  }
  const std::array<std::pair<std::string_view, const std::optional<std::string>*>, 8> filters = {{
      {"owner", &a.owner},
      {"org", &a.org},
      {"author", &a.author},
      {"tag", &a.tag},
      {"type", &a.type_filter},
      {"category", &a.category},
      {"has", &a.has},
      {"path", &a.path},
  }};
  bool any_filter = false;
  for (const auto& [key, value] : filters) any_filter = any_filter || value->has_value();
  if (!any_filter && q.empty())
    return Error(std::string(
        "nothing to search for: give words, key:value filters (type: kind: category: owner: org: author: tag: has: "
        "in: path:), or a filter flag. Filters alone list the matching pages, most installed first, e.g. "
        "`zorv-wiki search \"tag:kicad has:3d\"`"));
  // Fixed before the loop below, because that loop appends to q: testing q inside it would send
  // the first filter as a term and the next ones as parameters. An in:docs or in:files term counts
  // as words here.
  const bool has_words = !q.empty();
  std::vector<QueryItem> params;
  for (const auto& [key, value] : filters) {
    if (!value->has_value()) continue;
    const std::string_view v = utf8::trim(**value);
    if (v.empty()) continue;
    if (has_words) {
      params.push_back({std::string(key), std::string(v)});
    } else if (key == "tag" || key == "has") {
      // Each comma-separated piece becomes its own term and blank pieces are dropped: "kicad, ,3d"
      // gives tag:kicad tag:3d. The last piece has no comma after it, so the loop ends there
      // rather than on an empty rest.
      std::string_view rest = v;
      while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = utf8::trim(rest.substr(0, comma));
        if (!piece.empty()) append_term(q, fmt::format("{}:{}", key, piece));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    } else {
      // A space would break the term into two tokens of q, so inner white space becomes a hyphen:
      // category "open hardware" gives category:open-hardware.
      std::string joined;
      for (std::string_view part : utf8::split_white_space(v)) {
        if (!joined.empty()) joined += '-';
        joined += part;
      }
      append_term(q, fmt::format("{}:{}", key, joined));
    }
  }
  std::vector<QueryItem> query{{"q", q}};
  query.insert(query.end(), params.begin(), params.end());
  if (a.sort)
    if (const std::string_view sort = utf8::trim(*a.sort); !sort.empty()) query.push_back({"sort", std::string(sort)});
  return query;
}

Result<RequestPath> build_in_page_search_path(const SearchArgs& a) {
  const std::string page(utf8::trim(a.in_page.value_or("")));
  // Checks only that a slash stands somewhere inside the text; splitting the page into path
  // segments is left to page_segments.
  if (page.find('/') == std::string::npos || page.starts_with('/') || page.ends_with('/'))
    return Error(fmt::format("--in takes an owner-qualified page, <owner>/<slug> (got {})", page));
  const std::string q(utf8::trim(query_text(a).value_or("")));
  if (q.empty())
    return Error(fmt::format(
        "--in needs the words to find in {}'s documents, e.g. `zorv-wiki search --in {} \"calibration\"`", page,
        page));
  // Keeps "not given" apart from zero: an absent number stays absent, and a given 0 is passed on
  // as "0".
  const auto number = [](const std::optional<std::uint32_t>& n) -> std::optional<std::string> {
    if (!n) return std::nullopt;
    return fmt::format("{}", *n);
  };
  return ZW_TRY(request_path("GET", {"/api/pages/", page_segments(page), "/search"}))
      .with_query(build_query_string({{"q", q},
                                      {"family", a.family ? std::optional<std::string>("1") : std::nullopt},
                                      {"per_file", number(a.per_file)},
                                      {"limit", number(a.limit)}}));
}

// The arguments are taken by value because the author is overwritten with its resolved handle
// further down.
Result<int> run_search_command(SearchArgs a, const commands::Context& context) {
  const ApiClient& client = context.client;
  const std::optional<std::string> text = query_text(a);

  if (a.in_page) {
    const RequestPath path = ZW_TRY(build_in_page_search_path(a));
    JsonReply reply = ZW_TRY(get_with_queue_retry(client, path));
    if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
    // The lines must be made before the body is moved into the printer on the next step.
    const std::vector<std::string> lines = print_in_page_search(reply.body);
    output::print_ok_lines(lines, std::move(reply.body), {});
    return 0;
  }

  // The file query filled below carries no tag, has, org or sort, so using one of them, or
  // --server, sends the search to the registry instead.
  if (a.in_files && !a.server && !a.tag && !a.has && !a.org && !a.sort) {
    InFilesQuery q;
    q.query = text.value_or("");
    q.owner = a.owner;
    q.type_filter = a.type_filter;
    // No limit means 20, and a limit of 0 is raised to 1.
    q.limit = a.limit ? std::max<std::uint32_t>(*a.limit, 1) : 20;
    q.parts = a.parts;
    q.private_ = a.private_;
    // True means the search was handled and the command is done; false lets the registry search
    // below take over.
    if (ZW_TRY(run_search_in_files(client, q))) return 0;
  }

  // Without this check the in:files term alone would make q non-empty and pass the test in
  // build_search_query.
  if (a.in_files && utf8::trim(text.value_or("")).empty()) return Error(std::string(kInFilesNoWords));

  std::optional<std::string> list_author = a.author;
  if (a.author) {
    // Must read the author as typed, since the next line replaces it. A handle that came from "me"
    // is quoted because it ends up in a suggested command.
    const bool from_wiki = names_me(*a.author);
    a.author = ZW_TRY(resolve_author(client, *a.author));
    list_author = from_wiki ? hints::quote_cmd_value(*a.author) : *a.author;
  }

  const std::vector<QueryItem> query = ZW_TRY(build_search_query(a));
  JsonReply reply = ZW_TRY(fetch_search_pages(client, ZW_TRY(request_path("GET", {"/api/search"})), query, a.limit));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);

  std::vector<std::string> lines = print_search_results(reply.body);
  Hints hints;
  if (auto h = hints::make_truncation_hint(reply.body, fmt::format("zorv-wiki search {}", text.value_or(""))))
    hints.push_back(std::move(*h));
  // These are the filters repeated in the suggested list command; the author is list_author, not
  // the value sent in the query.
  const std::array<ListFilter, 4> filters = {{
      {"type", a.type_filter},
      {"owner", a.owner},
      {"org", a.org},
      {"author", list_author},
  }};
  if (auto h = search_page_limit_hint(reply.body, discover_list_command_for_filters(text.value_or(""), filters)))
    hints.push_back(std::move(*h));
  if (auto h = hints::make_deprecated_results_hint(reply.body)) hints.push_back(std::move(*h));
  if (!a.sort)
    if (auto h = hints::make_sort_hint(reply.body, false)) hints.push_back(std::move(*h));
  output::print_ok_lines(lines, std::move(reply.body), std::move(hints));
  return 0;
}

}  // namespace zw::search
