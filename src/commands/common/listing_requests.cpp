// The retrying and paging GETs of the search and listing commands, the recursive file listing
// and the --author resolver.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include <fmt/core.h>

#include "commands/common/owner.h"
#include "client/api_client.h"
#include "commands/common/helper_io.h"
#include "commands/common/listing_requests.h"
#include "commands/common/query_string.h"
#include "platform/folders.h"
#include "platform/stdin.h"
#include "support/json_util.h"
#include "support/percent.h"
#include "support/process_settings.h"
#include "support/utf8.h"

namespace zw {
namespace {

// A missing code, or one that is not a string, is simply no match. When this returns true, the
// body is known to hold a string under "code", which list_with_retry relies on for its note.
bool code_is(const Json& body, std::string_view code) {
  const Json* c = json::find(body, "code");
  return c != nullptr && c->is_string() && c->get_ref<const std::string&>() == code;
}

// Null or a value that is not an array adds nothing, so a page without the field does not stop the
// merge. Elements are copied because the reply they come from is still used afterwards.
void append_array(Json& into, const Json* from) {
  if (from == nullptr || !from->is_array()) return;
  for (const Json& e : *from) into.push_back(e);
}

}  // namespace

// The clock and the sink are kept as bare pointers, so both must outlive the returned struct. A
// failed home lookup is not an error here; it leaves io.home empty.
HelperIo process_helper_io() {
  HelperIo io;
  io.clock = &platform::system_clock();
  io.err = &output::stderr_sink();
  io.read_line = [] { return platform::read_line_stdin(); };
  io.json_mode = settings::json_mode();
  if (Result<std::filesystem::path> home = platform::KnownFolders().home()) io.home = std::move(*home);
  return io;
}

Result<JsonReply> get_with_queue_retry(const ApiClient& client, ApiPath path, const HelperIo& io) {
  JsonReply reply = ZW_TRY(client.get_json(path));
  // Status and code must both match; another 503 goes straight back to the caller without a wait.
  if (reply.status != 503 || !code_is(reply.body, "SEARCH_BUSY")) return reply;
  std::uint64_t wait = 2;
  // The delay sits under "data" here, unlike the listing's, which is at the top level. A
  // retry_after of 40 waits 15 s, 0 retries at once, and a missing or negative one leaves the 2 s.
  if (const Json* data = json::find(reply.body, "data"))
    if (auto after = json::non_negative_integer(json::find(*data, "retry_after"))) wait = std::min<std::uint64_t>(*after, 15);
  io.err->write(fmt::format("search queue is full; retrying once in {}s (SEARCH_BUSY)\n", wait));
  io.clock->sleep_for(std::chrono::seconds(wait));
  // The second reply is returned whatever it says, so a queue that is still full reaches the
  // caller as a 503.
  return client.get_json(path);
}

namespace {

// One page of a search: its size, and its offset after the first page.
using SearchPageGet = std::function<Result<JsonReply>(std::optional<std::uint64_t> size, std::optional<std::uint64_t> offset)>;

// Without a limit, or with one up to 50, a single request is made and its reply is returned
// untouched. Above 50 the pages are merged: a limit of 120 asks for 50, 50 and 20 when each page
// comes back full.
Result<JsonReply> fetch_search_pages_with(const SearchPageGet& get, std::optional<std::uint32_t> limit) {
  if (!limit) return get(std::nullopt, std::nullopt);
  if (*limit <= 50) return get(*limit, std::nullopt);

  Json results = Json::array();
  Json scoring = Json::array();
  std::optional<Json> first;
  Json last;
  std::uint64_t offset = 0;
  std::uint64_t requests = 0;
  while (true) {
    // The subtraction cannot wrap, because the loop ends as soon as results holds the limit; size
    // is therefore at least 1.
    const std::uint64_t size = std::min<std::uint64_t>(*limit - results.size(), 50);
    JsonReply reply = ZW_TRY(get(size, requests == 0 ? std::nullopt : std::optional<std::uint64_t>(offset)));
    // A failed page gives up the whole search: its reply is returned as it is and the pages
    // gathered before it are dropped.
    if (!is_2xx(reply.status)) return reply;
    ++requests;
    const Json* page_results = json::find(reply.body, "results");
    const std::size_t page_count = page_results != nullptr && page_results->is_array() ? page_results->size() : 0;
    append_array(results, page_results);
    append_array(scoring, json::find(reply.body, "scoring"));
    // The first body has to be copied before the next line moves it into last, as the merged
    // answer is built on it.
    if (!first) first = reply.body;
    last = std::move(reply.body);
    // A next offset that does not move past this one ends the paging, so a server that repeats
    // itself cannot keep the loop going.
    const std::optional<std::uint64_t> next = json::non_negative_integer(json::find(last, "next_offset"));
    if (page_count == 0 || !next || results.size() >= *limit || offset >= *next) break;
    offset = *next;
  }

  // The first pass either returns or sets first, so it holds a value here.
  Json answer = std::move(*first);
  if (answer.is_object()) {
    answer["count"] = results.size();
    answer["results"] = std::move(results);
    // With no scoring gathered, whatever the first page had under this key stays.
    if (!scoring.empty()) answer["scoring"] = std::move(scoring);
    answer.erase("offset");
    // These fields tell where paging stopped, so they come from the last page. A key the last page
    // lacks is erased, or the first page's value would remain and could promise more results after
    // the end.
    for (const char* key : {"has_more", "next_offset", "capped", "hints"}) {
      if (const Json* v = json::find(last, key))
        answer[key] = *v;
      else
        answer.erase(key);
    }
    // Counts the pages fetched; a busy retry inside get is not added.
    answer["requests"] = requests;
  }
  return JsonReply{200, std::move(answer)};
}

}  // namespace

Result<JsonReply> fetch_search_pages(const ApiClient& client, const RequestPath& search,
                                     const std::vector<QueryItem>& query, std::optional<std::uint32_t> limit,
                                     const HelperIo& io) {
  // Each page goes through the queue retry on its own, so a long search may wait once per page.
  // The query is copied for each page so that one page's limit and offset do not pile up on the
  // next.
  return fetch_search_pages_with(
      [&](std::optional<std::uint64_t> size, std::optional<std::uint64_t> offset) -> Result<JsonReply> {
        using O = std::optional<std::string>;
        std::vector<QueryItem> items = query;
        items.push_back({"limit", size ? O(fmt::format("{}", *size)) : O()});
        items.push_back({"offset", offset ? O(fmt::format("{}", *offset)) : O()});
        return get_with_queue_retry(client, search.with_query(build_query_string(items)), io);
      },
      limit);
}

std::optional<Hint> search_page_limit_hint(const Json& body, std::string_view cmd) {
  const Json* capped = json::find(body, "capped");
  if (capped == nullptr || !capped->is_boolean() || !capped->get<bool>()) return std::nullopt;
  // This text stands unless the server sent its own SEARCH_PAGE_LIMIT hint with a message. Only
  // the first hint of that code is looked at.
  std::string message = "search reads only the first matches of this query; more pages match";
  if (const Json* hints = json::find(body, "hints"); hints != nullptr && hints->is_array()) {
    for (const Json& h : *hints) {
      if (!code_is(h, "SEARCH_PAGE_LIMIT")) continue;
      if (auto m = json::string_field(h, "message")) message = std::move(*m);
      break;
    }
  }
  Hint hint;
  hint.level = HintLevel::info;
  hint.code = "SEARCH_PAGE_LIMIT";
  hint.message = std::move(message);
  hint.action =
      "narrow it (more words, owner:, kind:, tag:), or list the whole set with discover list, which pages through "
      "everything";
  hint.cmd = std::string(cmd);
  return hint;
}

namespace {

// Makes at most four GETs: the first and three retries. If the fourth is still busy, that reply is
// returned as it is.
Result<JsonReply> list_with_retry(const ApiClient& client, ApiPath path, const HelperIo& io) {
  for (int attempt = 0;;) {
    JsonReply reply = ZW_TRY(client.get_json(path));
    // Each code counts only with its own status; a 429 with LISTING_BUSY is not retried.
    const bool busy = (reply.status == 503 && code_is(reply.body, "LISTING_BUSY")) ||
                      (reply.status == 429 && code_is(reply.body, "LISTING_CONCURRENCY"));
    if (!busy || attempt >= 3) return reply;
    ++attempt;
    std::uint64_t wait = 1;
    // A retry_after of 0 waits 1 s, so the retries never run back to back, and 60 waits 10 s.
    if (auto after = json::non_negative_integer(json::find(reply.body, "retry_after")))
      wait = std::clamp<std::uint64_t>(*after, 1, 10);
    // Reading "code" as a string is sound here because busy is true only after code_is matched it.
    io.err->write(fmt::format("page listing is busy ({}); retrying in {}s ({}/3)\n",
                              reply.body["code"].get_ref<const std::string&>(), wait, attempt));
    io.clock->sleep_for(std::chrono::seconds(wait));
  }
}

// Declared ahead of its definition because page_files_at below calls it.
std::optional<std::vector<std::string>> page_file_paths(const Result<JsonReply>& reply);

std::optional<std::vector<std::string>> page_files_at(const ApiClient& client, const Result<RequestPath>& path,
                                                      const std::optional<std::string>& git_ref) {
  // A path that could not be built gives the same empty answer as a failed request, so callers
  // have one case to handle.
  if (!path) return std::nullopt;
  return page_file_paths(
      client.get_json(path->with_query(build_query_string({{"recursive", "1"}, {"ref", git_ref}}))));
}

}  // namespace

Result<JsonReply> list_with_busy_retry(const ApiClient& client, const RequestPath& path, const HelperIo& io) {
  return list_with_retry(client, path, io);
}

std::optional<std::vector<std::string>> list_page_files_recursive(const ApiClient& client, const PathSegment& page,
                                                                  const std::optional<std::string>& git_ref) {
  return page_files_at(client, request_path("GET", {"/api/pages/", page, "/files"}), git_ref);
}

std::optional<std::vector<std::string>> list_page_files_recursive(const ApiClient& client, const PathSegment& owner,
                                                                  const PathSegment& slug,
                                                                  const std::optional<std::string>& git_ref) {
  return page_files_at(client, request_path("GET", {"/api/pages/", owner, "/", slug, "/files"}), git_ref);
}

namespace {

// Nothing means the listing failed, while an empty vector means it succeeded but named no files;
// callers can tell the two apart.
std::optional<std::vector<std::string>> page_file_paths(const Result<JsonReply>& reply) {
  if (!reply || !is_2xx(reply->status)) return std::nullopt;
  std::vector<std::string> paths;
  const Json* files = json::find(reply->body, "files");
  if (files == nullptr || !files->is_array()) return paths;
  for (const Json& f : *files) {
    const Json* type = json::find(f, "type");
    // Only an explicit "dir" is left out; an entry with no type counts as a file.
    if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "dir") continue;
    const Json* p = json::find(f, "path");
    // The name stands in only when "path" is absent. A path that is not a string drops the entry.
    if (p == nullptr) p = json::find(f, "name");
    if (p != nullptr && p->is_string()) paths.push_back(p->get<std::string>());
  }
  return paths;
}

}  // namespace

// Blanks are trimmed before the "@" signs are stripped, so " @alice " gives "alice". Only "me"
// costs a request to the server; any other handle is returned without checking that it exists.
Result<std::string> resolve_author(const ApiClient& client, std::string_view text) {
  std::string_view handle = utf8::trim(text);
  while (handle.starts_with('@')) handle.remove_prefix(1);
  // Setting bit 0x20 lowers an ASCII letter ('M' 0x4D becomes 'm' 0x6D), so "me", "Me", "mE" and
  // "ME" all match.
  const bool me = handle.size() == 2 && (handle[0] | 0x20) == 'm' && (handle[1] | 0x20) == 'e';
  if (!me) return std::string(handle);
  if (auto user = signed_in_username(client)) return *user;
  return Error("--author me needs you signed in to the wiki (zorv-wiki auth login), or give the handle");
}

}  // namespace zw
