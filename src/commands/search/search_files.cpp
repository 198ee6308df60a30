/*
 * Finds the pages that hold a file whose path has every word of the query. Index rows stream
 * through visitors that filter them by owner and, for public pages, by type, and turn each match
 * into a hit with its files ranked. The public index must load first: the set of pages it leaves
 * behind decides what counts as private later. For a signed-in user, private hits come from a
 * second index or, failing that, from the server's search, and are merged and sorted again. The
 * result goes out as text lines, JSON data and hints.
 */
#include "commands/search/search_files.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "commands/common/listing_requests.h"
#include "commands/common/query_string.h"
#include "commands/search/files_index.h"
#include "commands/search/search_output.h"
#include "output/output.h"
#include "platform/unicode.h"
#include "support/json_util.h"
#include "client/request_path.h"
#include "client/url.h"
#include "support/utf8.h"

namespace zw::search {

namespace {

// Words after the sixth take no part in matching; the `words` field of the JSON output shows the
// ones that did.
constexpr std::size_t kMaxWords = 6;
// Files printed per page; the rest are only counted in `more_files`.
constexpr std::size_t kFilesShown = 5;
// Width to which the page name is padded; continuation lines start with as many spaces so that
// paths line up.
constexpr std::size_t kColumn = 34;
constexpr std::string_view kNoWords =
    "--in-files needs words from the file's name or path, e.g. `zorv-wiki search --in-files slide-3`";

// The emptiness test is needed because std::all_of is true for an empty range.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps the last digit, so "000" becomes "0" and not an empty string. Numbers are then compared as
// text, which means a digit run of any length works without overflow.
std::string_view strip_zeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// Length in UTF-16 code units: a scalar from 0x10000 up counts as two, everything else as one,
// including a position where no scalar could be decoded.
std::size_t utf16_length(std::string_view text) {
  std::size_t n = 0, pos = 0;
  while (pos < text.size()) {
    const auto c = utf8::next_scalar(text, pos);
    n += (c && *c >= 0x10000) ? 2 : 1;
  }
  return n;
}

std::string_view last_component(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// One page with its matching files. `name_miss` and `path_length` belong to the first entry of
// `files` and are the page's sort key, so they must be set from that entry.
struct FileHit {
  std::string page;
  std::string type;
  std::vector<std::string> files;
  // Files the server reports beyond those it listed; hits built from an index keep 0, since they
  // carry all their matches.
  std::uint64_t more_files = 0;
  // True when some word is found only in the directories, not in the file name; false sorts first.
  bool name_miss = false;
  std::size_t path_length = 0;
  bool private_ = false;
};

bool matches_all(std::string_view text, const std::vector<std::string>& words) {
  return std::all_of(words.begin(), words.end(), [&](const std::string& w) { return word_matches(text, w); });
}

// (name miss, path length) of one file path.
std::pair<bool, std::size_t> file_key(std::string_view path, const std::vector<std::string>& words) {
  // Only the name test uses lower case. The length is taken from the path as written, because
  // lower-casing can change the length of some text.
  const std::string lower_name = utf8::to_lower(last_component(path));
  return {!matches_all(lower_name, words), utf16_length(path)};
}

// Consumes the row: matching paths are moved out of it, best first, or nothing is returned when no
// path matches. For the words "slide" and "3", `docs/slide-3.pdf` (name holds both, length 16)
// comes before `slide/3.txt` (name lacks "slide", length 11), since a name match outranks a
// shorter path.
std::optional<FileHit> match_row(FilesIndexRow&& row, const std::vector<std::string>& words) {
  struct Candidate {
    bool name_miss;
    std::size_t length;
    std::string path;
  };
  std::vector<Candidate> found;
  for (std::string& path : row.f) {
    if (!matches_all(utf8::to_lower(path), words)) continue;
    // The key has to be computed before the path is moved into the candidate on the next line.
    const auto [miss, length] = file_key(path, words);
    found.push_back({miss, length, std::move(path)});
  }
  if (found.empty()) return std::nullopt;
  // The path itself breaks ties, so the order does not depend on the order inside the index.
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.name_miss, a.length, a.path) < std::tie(b.name_miss, b.length, b.path);
  });
  // The front candidate gives the page its sort key.
  FileHit hit{std::move(row.p), std::move(row.t), {}, 0, found.front().name_miss, found.front().length, row.private_};
  for (Candidate& c : found) hit.files.push_back(std::move(c.path));
  return hit;
}

// Ranks pages by the key of their first file, then by page name. It has to run again whenever hits
// are appended.
void sort_hits(std::vector<FileHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const FileHit& a, const FileHit& b) {
    return std::tie(a.name_miss, a.path_length, a.page) < std::tie(b.name_miss, b.path_length, b.page);
  });
}

// `owner_lower` must already be lower case, as only the page's side is folded here. The owner is
// the part before the first slash, or the whole text if there is none.
bool owner_matches(std::string_view page, const std::optional<std::string>& owner_lower) {
  if (!owner_lower) return true;
  return utf8::to_lower(page.substr(0, page.find('/'))) == *owner_lower;
}

// The public index: every page goes into the public set; filtered rows that match become hits.
class PublicRows final : public FilesIndexVisitor {
 public:
  // Keeps references to all three arguments, so they must outlive the visitor.
  PublicRows(const std::vector<std::string>& words, const InFilesQuery& q, const std::optional<std::string>& owner)
      : words_(words), q_(q), owner_(owner) {}
  void row(FilesIndexRow&& row) override {
    // Recorded before the filters. A public page left out because of its owner or type must still
    // be in the set, or it would later pass for a private one.
    pages.insert(row.p);
    if (!owner_matches(row.p, owner_)) return;
    if (q_.type_filter && row.t != *q_.type_filter) return;
    if (auto hit = match_row(std::move(row), words_)) hits.push_back(std::move(*hit));
  }
  // Drops the pages as well as the hits, so that rows delivered afterwards start from nothing and
  // none is counted twice.
  void reset() override {
    pages.clear();
    hits.clear();
  }
  std::unordered_set<std::string> pages;
  std::vector<FileHit> hits;

 private:
  const std::vector<std::string>& words_;
  const InFilesQuery& q_;
  const std::optional<std::string>& owner_;
};

// The private index: only pages the public one lacks; every type passes the type filter.
class PrivateRows final : public FilesIndexVisitor {
 public:
  // `public_pages` is held by reference and must be complete before the first row arrives, since
  // each row is checked against it.
  PrivateRows(const std::vector<std::string>& words, const std::unordered_set<std::string>& public_pages,
              const std::optional<std::string>& owner)
      : words_(words), public_(public_pages), owner_(owner) {}
  void row(FilesIndexRow&& row) override {
    if (public_.contains(row.p)) return;
    // Counts the pages missing from the public index before the owner filter, so the number tells
    // how many were searched, not how many matched.
    ++pages;
    // Must be set before match_row, which copies the flag into the hit.
    row.private_ = true;
    if (!owner_matches(row.p, owner_)) return;
    if (auto hit = match_row(std::move(row), words_)) hits.push_back(std::move(*hit));
  }
  void reset() override {
    pages = 0;
    hits.clear();
  }
  std::uint64_t pages = 0;
  std::vector<FileHit> hits;

 private:
  const std::vector<std::string>& words_;
  const std::unordered_set<std::string>& public_;
  const std::optional<std::string>& owner_;
};

// A short reason for a failed reply: the body's non-empty "code" if it has one, otherwise text
// such as "HTTP 503".
std::string code_or_status(std::uint16_t status, const Json& body) {
  if (auto code = body.is_object() ? json::string_field(body, "code") : std::nullopt; code && !code->empty())
    return *code;
  return fmt::format("HTTP {}", status);
}

Json nullable(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// A word with any non-digit is a plain substring, so "v2" is found in "v20". A word of digits is
// compared with whole digit runs: "3" matches `docs/slide-03.mp4` through the run "03", but not
// `slide-13.mp4`, and the 4 of the extension is not looked at. Runs in directory names count too.
bool word_matches(std::string_view text, std::string_view word) {
  if (word.empty()) return true;
  if (!all_digits(word)) return text.find(word) != std::string_view::npos;
  const std::string_view number = strip_zeros(word);
  std::string_view stem = text;
  const std::size_t slash = text.rfind('/');
  const std::size_t component = slash == std::string_view::npos ? 0 : slash + 1;
  // The dot must come after the first character of the last component: in `docs/.3` it begins the
  // name, so nothing is cut and the 3 still counts. Dots in directory names are ignored likewise.
  if (const std::size_t dot = text.rfind('.'); dot != std::string_view::npos && dot > component)
    stem = text.substr(0, dot);
  std::size_t i = 0;
  while (i < stem.size()) {
    if (stem[i] < '0' || stem[i] > '9') {
      ++i;
      continue;
    }
    // Takes the longest run from `i`, so a number is never matched by a part of a longer one.
    std::size_t j = i;
    while (j < stem.size() && stem[j] >= '0' && stem[j] <= '9') ++j;
    if (strip_zeros(stem.substr(i, j - i)) == number) return true;
    i = j;
  }
  return false;
}

// Trailing slashes of the base are removed because the format adds its own. When request_path
// refuses the path there is no address, and callers must handle the empty result.
std::optional<std::string> file_url(std::string_view base_url, std::string_view page, std::string_view path) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  auto encoded = request_path("GET", {"/files/", file_segments(path)});
  if (!encoded) return std::nullopt;
  return fmt::format("{}/{}{}", base_url, page, encoded->text());
}

// False is returned only when the public index is unavailable, and nothing but the note has been
// printed by then. Errors from either index load or from the server request leave through ZW_TRY
// before any result is printed.
Result<bool> run_search_in_files(const ApiClient& client, const InFilesQuery& q) {
  std::vector<std::string> words;
  for (std::string_view w : utf8::split_white_space(q.query)) {
    if (words.size() == kMaxWords) break;
    // Both sides of a match must be lower case; the paths are folded in match_row and file_key.
    words.push_back(utf8::to_lower(w));
  }
  if (words.empty()) return Error(std::string(kNoWords));

  // Asking for the type "hardware" implies parts, even without the option. Both index loads get
  // the same value.
  const bool parts_wanted = q.parts || (q.type_filter && *q.type_filter == "hardware");
  const std::optional<std::string> owner_lower = q.owner ? std::optional(utf8::to_lower(*q.owner)) : std::nullopt;
  const bool signed_in = client.token().has_value();

  PublicRows pub(words, q, owner_lower);
  const FilesIndexLoad public_load = ZW_TRY(fetch_files_index(client, false, parts_wanted, pub));
  if (const auto* unavailable = std::get_if<FilesIndexUnavailable>(&public_load)) {
    output::Printer printer = output::process_printer();
    printer.line(files_index_unavailable_note(unavailable->status, unavailable->body), true);
    return false;
  }
  // Refers into `public_load`, which therefore has to live until the output is built.
  const FilesIndexLoaded& index = std::get<FilesIndexLoaded>(public_load);
  // Only the hits are moved out; `pub.pages` is still needed to tell private pages from public
  // ones.
  std::vector<FileHit> hits = std::move(pub.hits);

  bool private_used = false;
  std::uint64_t private_pages = 0;
  if (signed_in) {
    PrivateRows priv(words, pub.pages, owner_lower);
    const FilesIndexLoad private_load = ZW_TRY(fetch_files_index(client, true, parts_wanted, priv));
    // The second index counts only if it has an etag that differs from the public one. An equal
    // etag means the same index came back, so it holds nothing private; its rows are then dropped
    // and the server path below stays open. An unavailable private index ends up there as well,
    // without an error.
    if (const auto* loaded = std::get_if<FilesIndexLoaded>(&private_load);
        loaded != nullptr && loaded->etag && (!index.etag || *index.etag != *loaded->etag)) {
      private_used = true;
      private_pages = priv.pages;
      for (FileHit& h : priv.hits) hits.push_back(std::move(h));
    }
  }
  sort_hits(hits);

  Hints hints;
  bool server_asked = false;
  std::uint64_t server_matched = 0;
  if (!private_used && signed_in) {
    // The server is asked only on request or when the public index gave no hit; otherwise a hint
    // says that private pages were left out.
    if (q.private_ || hits.empty()) {
      std::string joined;
      // Sends the lower-cased, limited words, for example "slide 3 in:files".
      for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + w;
      const RequestPath path = ZW_TRY(request_path("GET", {"/api/search"}))
                                   .with_query(build_query_string({{"q", joined + " in:files"},
                                                                   {"limit", "50"},
                                                                   {"owner", q.owner},
                                                                   {"type", q.type_filter}}));
      const JsonReply reply = ZW_TRY(get_with_queue_retry(client, path));
      if (is_2xx(reply.status)) {
        const Json* results = reply.body.is_object() ? json::find(reply.body, "results") : nullptr;
        if (results != nullptr && results->is_array()) {
          for (const Json& r : *results) {
            if (!r.is_object()) continue;
            const auto owner = json::string_field(r, "owner");
            const auto slug = json::string_field(r, "slug");
            if (!owner || !slug) continue;
            std::string page = *owner + "/" + *slug;
            // Public pages were already judged by the local index, so taking them again would list
            // a page twice or bring back one that did not match.
            if (pub.pages.contains(page)) continue;
            const Json* match = json::find(r, "match");
            std::vector<std::string> files;
            if (match != nullptr && match->is_object())
              if (const Json* list = json::find(*match, "files"); list != nullptr && list->is_array())
                for (const Json& f : *list)
                  if (auto p = f.is_object() ? json::string_field(f, "path") : std::nullopt) files.push_back(*p);
            // Without a path there is nothing to show or rank, and `files.front()` below needs at
            // least one.
            if (files.empty()) continue;
            // The server's file order is kept, so its first file stands for the page when sorting.
            const auto [miss, length] = file_key(files.front(), words);
            FileHit hit{std::move(page), json::string_field(r, "type").value_or(""), std::move(files), 0, miss, length,
                        true};
            if (match != nullptr && match->is_object())
              hit.more_files = json::non_negative_integer(json::find(*match, "more_files")).value_or(0);
            hits.push_back(std::move(hit));
            ++server_matched;
          }
        }
        sort_hits(hits);
        server_asked = true;
      } else {
        // A refused search becomes a warning, so the public hits are still printed.
        hints.push_back(Hint{HintLevel::warn, "PRIVATE_NOT_SEARCHED",
                             fmt::format("the server could not search your private pages ({})",
                                         code_or_status(reply.status, reply.body)),
                             std::nullopt, std::nullopt, std::nullopt});
      }
    } else {
      hints.push_back(Hint{HintLevel::info, "PRIVATE_NOT_SEARCHED",
                           "public pages only (searched on this machine); add --private to ask the server about your "
                           "private pages too",
                           std::nullopt, std::nullopt, fmt::format("zorv-wiki search --in-files --private {}", q.query)});
    }
  }

  // Counts the hits in hand; the server request above asks for no more than 50.
  const std::size_t total = hits.size();
  const std::size_t shown = std::min<std::size_t>(q.limit, total);

  std::string status = fmt::format("{} public page{} searched", index.pages, plural(index.pages));
  if (private_used) status += fmt::format(", {} of yours", private_pages);
  else if (server_asked) status += fmt::format(", private pages asked of the server ({} matched)", server_matched);
  status += index.downloaded ? ", index downloaded" : ", index current";

  if (index.stale)
    hints.push_back(Hint{HintLevel::info, "FILE_INDEX_STALE",
                         fmt::format("the wiki could not refresh the file index ({}); searched the copy from the last "
                                     "download",
                                     *index.stale),
                         std::nullopt, std::nullopt, std::nullopt});
  if (!signed_in)
    hints.push_back(Hint{HintLevel::info, "FILE_INDEX_PUBLIC_ONLY", "not signed in: public pages only", std::nullopt,
                         std::nullopt, "zorv-wiki auth login"});
  if (shown < total)
    hints.push_back(Hint{HintLevel::info, "TRUNCATED_LIST",
                         fmt::format("{} more page{} match; narrow the words or raise --limit", total - shown,
                                     plural(total - shown)),
                         std::nullopt, std::nullopt, std::nullopt});

  const std::string empty_column(kColumn, ' ');
  std::vector<std::string> lines;
  lines.push_back(fmt::format("files: {}  ({} of {} page{}; {})", q.query, shown, total, plural(total), status));
  Json results = Json::array();
  for (std::size_t i = 0; i < shown; ++i) {
    const FileHit& hit = hits[i];
    Json files = Json::array();
    for (std::size_t k = 0; k < hit.files.size() && k < kFilesShown; ++k) {
      const std::optional<std::string> url = file_url(client.base_url(), hit.page, hit.files[k]);
      lines.push_back(fmt::format("  {} {}{}", k == 0 ? utf8::pad_right(hit.page, kColumn) : empty_column,
                                  hit.files[k], k == 0 && hit.private_ ? "  [private]" : ""));
      // A path without an address gets no second line here and a null `url` in the JSON.
      if (url) lines.push_back(fmt::format("  {}   {}", empty_column, *url));
      files.push_back(Json{{"path", hit.files[k]}, {"url", url ? Json(*url) : Json(nullptr)}});
    }
    // Adds the listed files that were not printed to those the server only counted: 8 files and a
    // `more_files` of 2 give 3 + 2 = 5. The comparison keeps the unsigned subtraction from
    // wrapping.
    const std::uint64_t more =
        (hit.files.size() > kFilesShown ? hit.files.size() - kFilesShown : 0) + hit.more_files;
    if (more > 0) lines.push_back(fmt::format("  {} (+{} more file{})", empty_column, more, plural(more)));
    results.push_back(Json{{"page", hit.page},
                           {"type", hit.type.empty() ? Json(nullptr) : Json(hit.type)},
                           {"private", hit.private_},
                           {"files", std::move(files)},
                           {"more_files", more}});
  }
  if (total == 0) lines.emplace_back("  no file path holds every word");

  // In `private`, null means "does not apply": `pages` is set only for the private index and
  // `matched` only for the server, so a 0 there is a real count.
  Json data = {
      {"query", q.query},
      {"words", words},
      {"source", "index"},
      {"index",
       {{"etag", nullable(index.etag)},
        {"pages", index.pages},
        {"downloaded", index.downloaded},
        {"stale", nullable(index.stale)},
        {"parts", parts_wanted}}},
      {"private",
       {{"searched", private_used || server_asked},
        {"source", private_used ? Json("index") : server_asked ? Json("server") : Json(nullptr)},
        {"pages", private_used ? Json(private_pages) : Json(nullptr)},
        {"matched", server_asked ? Json(server_matched) : Json(nullptr)}}},
      {"count", shown},
      {"total", total},
      {"ranked_by", Json::array({"file_name_holds_every_word", "shorter_path"})},
      {"results", std::move(results)},
  };
  output::print_ok_lines(lines, std::move(data), std::move(hints));
  return true;
}

}  // namespace zw::search
