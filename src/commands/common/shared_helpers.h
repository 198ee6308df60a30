#pragma once
// Helpers several command handlers share: the paged search fetch and its retry on a full search
// queue, the capped-search notice, the page listing that retries while the server is busy, the
// recursive file listing, the --author resolver, the guard in front of a hard delete, the query
// string builder, the checks and notice around a posted discussion body, and small text helpers.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "client/api_client.h"
#include "output/output.h"
#include "platform/clock.h"
#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"
#include "support/utf8.h"

namespace zw {

// What the helpers take from the process beside the client: the sleeper of the retries,
// standard error for wait notes and prompts, one line of standard input, the output mode, and
// the folders a body path is judged against. Tests hand in their own.
struct HelperIo {
  platform::Clock* clock = nullptr;
  output::Sink* err = nullptr;
  // One line of standard input without its line end; empty at end of input.
  std::function<Result<std::string>()> read_line;
  bool json_mode = false;
  std::optional<std::filesystem::path> home;  // nothing when the home folder is unknown
  std::filesystem::path cwd;                  // relative paths are taken from here
};

// The real clock, standard error and input, JSON_MODE, $HOME (or the password database) and the
// working folder.
HelperIo process_helper_io();

// ---- Search and listings.

// GET path; a 503 SEARCH_BUSY is retried once after data.retry_after seconds (at most 15, 2 when
// not given), with a note on standard error.
Result<JsonReply> get_with_queue_retry(const ApiClient& client, std::string_view path,
                                       const HelperIo& io = process_helper_io());

// The search at `path` (which already holds its query). A limit above 50 pages through the
// results 50 at a time and merges the pages into the first page's reply.
Result<JsonReply> fetch_search_pages(const ApiClient& client, std::string_view path, std::optional<std::uint32_t> limit,
                                     const HelperIo& io = process_helper_io());

// The notice that a search was capped (`capped` true), with `cmd` as its command.
std::optional<Hint> search_page_limit_hint(const Json& body, std::string_view cmd);

// GET path; a busy listing (503 LISTING_BUSY, 429 LISTING_CONCURRENCY) is retried up to three
// times after its retry_after (1 to 10 s, 1 when not given).
Result<JsonReply> list_with_busy_retry(const ApiClient& client, std::string_view path,
                                       const HelperIo& io = process_helper_io());

// Every file path (folders left out) of a page's repository, at `git_ref` when given; nothing
// when the listing fails for any reason.
std::optional<std::vector<std::string>> list_page_files_recursive(const ApiClient& client, std::string_view page,
                                                                  const std::optional<std::string>& git_ref);

// The handle an --author value names; "me" (any case, any leading "@") is the signed-in user.
Result<std::string> resolve_author(const ApiClient& client, std::string_view text);

// ---- Hard delete.

// The guard in front of a hard delete: with a confirmation it deletes at once; otherwise it looks
// the page up, shows what would be lost and asks for the reference to be typed back. Only the
// server's answer to the DELETE decides whether anything was deleted.
Result<JsonReply> confirm_hard_delete(const ApiClient& client, std::string_view page,
                                      const std::optional<std::string>& confirmation,
                                      const HelperIo& io = process_helper_io());

// DELETE /api/pages/{page}?hard=true&confirm={confirmation, trimmed and encoded}.
Result<JsonReply> hard_delete_request(const ApiClient& client, std::string_view page, std::string_view confirmation);

// ---- Text helpers.

struct QueryItem {
  std::string key;
  std::optional<std::string> value;
};
// "?k=v&k2=v2" over the items that have a value (values percent-encoded); "" when none has.
std::string build_query_string(const std::vector<QueryItem>& items);
// One value for a query ("k=" + query_value(v)), percent-encoded. Never for a request path: a
// path takes `path_segment` or `path_segments` (client/url.h).
std::string query_value(std::string_view value);

// The info notice BODY_POSTED with the body's length and its first 160 characters.
Hint print_body_posted(std::string_view body);

// What a --body text that looks like a path amounts to.
struct BodyPathVerdict {
  enum class Kind { literal, path_shaped, names_file } kind = Kind::literal;
  std::string body;  // the trimmed body
  std::string rest;  // without one leading "@"
};
BodyPathVerdict judge_body_as_path(std::string_view body, const std::optional<std::filesystem::path>& home,
                                   const std::filesystem::path& cwd);
// The warning printed for a path-shaped body.
Hint body_looks_like_path_hint(std::string_view trimmed_body);
// The error data and hint of a body that names an existing file.
Json body_file_reference_data(const BodyPathVerdict& verdict);
Hint body_file_reference_hint(const BodyPathVerdict& verdict);

// Run before a --body text is posted: a body naming an existing file ends the process (status 1,
// nothing posted); a path-shaped one gets a warning on standard error and posting goes on.
void check_body_looks_like_path(std::string_view body, const HelperIo& io = process_helper_io());

// The lines of `text`, trimmed, without empty lines and lines beginning with "#".
std::vector<std::string> non_comment_lines(std::string_view text);
// The same lines handed to `fn` in order, as views into `text` (nothing copied).
template <class Fn>
void for_each_non_comment_line(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = utf8::trim(text.substr(0, end));
    if (!line.empty() && !line.starts_with('#')) fn(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The `ref` of every entry whose `supported` is true ("" when `ref` is not text).
std::vector<std::string> supported_scaffold_refs(std::span<const Json> entries);

// "reading {path}: {error}".
Error reading_file_error(const std::filesystem::path& path, std::error_code error);
Error reading_file_error(const std::filesystem::path& path, const Error& error);

// The entries of a recent-action log ("{unix seconds} {text}" lines) younger than 600 seconds.
std::vector<std::pair<std::uint64_t, std::string>> recent_log_entries(std::istream& log, std::uint64_t now);

}  // namespace zw
