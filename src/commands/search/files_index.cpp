/*
 * Fetches the wiki's gzip-compressed files index, keeps a copy on disk and hands its rows to a
 * visitor one at a time. A request carries the stored entity tag when there is one; a fresh body
 * is written beside the cache file while its gzip stream is checked, and replaces the copy only if
 * that check passes. After a download and after a 304 alike, the rows are read from disk through
 * the inflater and the line splitter. Rows go out while decoding is still under way, so a failure
 * can follow rows already delivered; the fetch then resets the visitor.
 */
#include "commands/search/files_index.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "client/deployment.h"
#include "client/http.h"
#include "client/url.h"
#include "platform/atomic_write.h"
#include "platform/fd.h"
#include "platform/folders.h"
#include "platform/temp.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::search {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxLine = std::size_t{16} << 20;     // longer lines are skipped unread
constexpr std::size_t kMaxRefusedBody = std::size_t{1} << 20;  // what is kept of a refused reply
constexpr std::size_t kReadBuffer = 64 * 1024;

// Splits decoded text into lines and hands each row on.
class RowReader {
 public:
  // Only a reference is kept, so the visitor must outlive the reader.
  explicit RowReader(FilesIndexVisitor& visitor) : visitor_(visitor) {}

  // False when a line is not UTF-8.
  bool take(std::string_view text) {
    // Pieces may break anywhere in a line, so line_ carries the unfinished tail from call to call:
    // "ab" followed by "c\nd" ends the line "abc" and keeps "d".
    while (!text.empty()) {
      const std::size_t nl = text.find('\n');
      const std::string_view part = text.substr(0, nl);
      if (!skipping_) {
        // The size is checked before appending, so line_ never holds more than kMaxLine bytes.
        // Once a line is too long its buffer is dropped and the rest of it is ignored up to the
        // next newline.
        if (line_.size() + part.size() > kMaxLine) {
          skipping_ = true;
          line_.clear();
          line_.shrink_to_fit();
        } else {
          line_.append(part);
        }
      }
      if (nl == std::string_view::npos) break;
      // A skipped line does not reach end_line, so it is neither checked for UTF-8 nor counted.
      // The newline that ends it also ends the skipping.
      if (!skipping_ && !end_line()) return false;
      skipping_ = false;
      line_.clear();
      text.remove_prefix(nl + 1);
    }
    return true;
  }

  // Handles a last line that has no newline after it. Call it once, after all the text has been
  // taken.
  bool finish() {
    if (!skipping_ && !line_.empty()) return end_line();
    return true;
  }

  std::uint64_t rows() const { return rows_; }

 private:
  bool end_line() {
    std::string_view line = line_;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Bad UTF-8 fails the whole read, while the checks below merely pass over a line that is not a
    // usable row. The order matters: the text is validated before it is parsed.
    if (!utf8::is_valid(line)) return false;
    if (line.empty()) return true;
    auto parsed = json::parse(line);
    if (!parsed || !parsed->is_object()) return true;
    const Json* p = json::find(*parsed, "p");
    if (p == nullptr || !p->is_string()) return true;
    FilesIndexRow row;
    row.p = p->get<std::string>();
    // "t" and "f" are optional: a value of the wrong type leaves the field empty, and entries of
    // "f" that are not text are dropped, but the row still counts.
    if (const Json* t = json::find(*parsed, "t"); t != nullptr && t->is_string()) row.t = t->get<std::string>();
    if (const Json* f = json::find(*parsed, "f"); f != nullptr && f->is_array())
      for (const Json& e : *f)
        if (e.is_string()) row.f.push_back(e.get<std::string>());
    ++rows_;
    visitor_.row(std::move(row));
    return true;
  }

  FilesIndexVisitor& visitor_;
  std::string line_;
  bool skipping_ = false;
  std::uint64_t rows_ = 0;
};

// Feeds gzip bytes through the decoder into the row reader; `what` names the source in errors.
class IndexDecoder {
 public:
  IndexDecoder(FilesIndexVisitor& visitor, std::string what) : rows_(visitor), what_(std::move(what)) {}

  Result<void> feed(std::string_view bytes) {
    bool text_ok = true;
    // The inflater returns false both for bad gzip data and when the callback refuses the text.
    // text_ok records the refusal, so the two causes get different errors.
    const bool ok = inflater_.feed(bytes, [&](std::string_view out) { return text_ok = rows_.take(out); });
    if (!text_ok) return not_utf8();
    if (!ok) return Error(fmt::format("{} is not a gzip stream", what_));
    return {};
  }

  Result<std::uint64_t> finish() {
    // Completeness is tested before the last line is flushed, so the broken tail of a cut-off
    // stream is not parsed as a row.
    if (!inflater_.complete()) return Error(fmt::format("{} is not a complete gzip stream", what_));
    if (!rows_.finish()) return not_utf8();
    return rows_.rows();
  }

 private:
  Error not_utf8() const { return Error(fmt::format("{} is not UTF-8 text", what_)); }
  GzipInflater inflater_;
  RowReader rows_;
  std::string what_;
};

// Prefers the reply's own non-empty text "code" and falls back to the status, for example "HTTP
// 503".
std::string reply_code_or_status(std::uint16_t status, const Json& body) {
  if (body.is_object())
    if (const Json* code = json::find(body, "code"); code != nullptr && code->is_string() && !code->get_ref<const std::string&>().empty())
      return code->get<std::string>();
  return fmt::format("HTTP {}", status);
}

// The reply of the download: a 2xx body goes into a temporary file beside `target` while its
// gzip stream is checked; any other body is kept in memory (up to 1 MiB).
class DownloadSink final : public ResponseSink {
 public:
  explicit DownloadSink(fs::path target) : target_(std::move(target)) {}

  Result<void> head(const ResponseHead& h) override {
    head_ = h;
    seen_head_ = true;
    if (is_2xx(h.status)) {
      // The temporary file is opened only for a 2xx reply. Whether temp_ is set is what later
      // tells chunk which kind of body it is receiving.
      auto temp = platform::TempFile::create_beside(target_, "tmp");
      if (!temp) return fail(std::move(temp).error().push_context(fmt::format("writing {}", target_.string())));
      temp_ = std::move(*temp);
    }
    return {};
  }

  Result<void> chunk(std::string_view bytes) override {
    if (!temp_) {
      // Bytes past the limit are dropped without an error, so the request can still finish. With
      // 1,000,000 bytes kept, a chunk of 100,000 adds 48,576 and reaches the 1,048,576 limit.
      if (refused_.size() < kMaxRefusedBody) refused_.append(bytes.substr(0, kMaxRefusedBody - refused_.size()));
      return {};
    }
    if (auto w = temp_->write(bytes); !w)
      return fail(std::move(w).error().push_context(fmt::format("writing {}", temp_->path().string())));
    // The decoded output is thrown away; only the gzip structure is checked here. A bad stream is
    // noted rather than returned, and fetch_files_index reports it once the transfer is over.
    if (!check_.feed(bytes, [](std::string_view) { return true; })) gzip_bad_ = true;
    return {};
  }

  // Keeps a copy of the sink's own error, so the caller can tell a local write failure from a
  // failed transfer.
  Result<void> fail(Error e) {
    own_ = e;
    return e;
  }

  const ResponseHead& head_seen() const { return head_; }
  bool seen_head() const { return seen_head_; }
  const std::optional<Error>& own_error() const { return own_; }
  const std::string& refused_body() const { return refused_; }
  bool gzip_complete() const { return !gzip_bad_ && check_.complete(); }
  std::optional<platform::TempFile>& temp() { return temp_; }

 private:
  fs::path target_;
  ResponseHead head_;
  bool seen_head_ = false;
  std::optional<platform::TempFile> temp_;
  GzipInflater check_;
  bool gzip_bad_ = false;
  std::string refused_;
  std::optional<Error> own_;
};

// Gives nothing when the tag file is unreadable or blank; the request then goes out without a tag
// and asks for the full body.
std::optional<std::string> read_tag(const fs::path& tag_path) {
  auto text = platform::read_regular_file(tag_path, 64 * 1024);
  if (!text) return std::nullopt;
  const std::string_view t = utf8::trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Any failure here means working without a cache, not failing the search.
std::optional<fs::path> default_cache_folder() {
  auto folder = platform::KnownFolders().local_program_folder();
  if (!folder) return std::nullopt;
  if (!platform::create_private_folder(*folder)) return std::nullopt;
  return *folder;
}

}  // namespace

struct GzipInflater::State {
  z_stream z{};
};

GzipInflater::GzipInflater() : state_(new State) {
  // Adding 16 to the window bits makes zlib accept gzip framing only, so raw deflate or
  // zlib-wrapped data fails in feed.
  if (inflateInit2(&state_->z, 15 + 16) != Z_OK) failed_ = true;
}

GzipInflater::~GzipInflater() {
  inflateEnd(&state_->z);
  delete state_;
}

// A failure is final: failed_ stays set, later calls return false and complete() stays false. A
// callback that returns false counts as a failure too.
bool GzipInflater::feed(std::string_view input, const std::function<bool(std::string_view)>& out) {
  if (failed_) return false;
  std::array<unsigned char, 32 * 1024> buffer;
  z_stream& z = state_->z;
  while (!input.empty()) {
    if (ended_) {
      // Another member follows.
      if (inflateReset(&z) != Z_OK) return !(failed_ = true);
      ended_ = false;
    }
    started_ = true;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    // zlib counts input in a uInt, which can be narrower than size_t, so larger input is fed in
    // rounds of at most 1 GiB.
    const auto avail = static_cast<uInt>(std::min<std::size_t>(input.size(), 1u << 30));
    z.avail_in = avail;
    int rc = Z_OK;
    while (true) {
      z.next_out = buffer.data();
      z.avail_out = buffer.size();
      rc = inflate(&z, Z_NO_FLUSH);
      const std::size_t produced = buffer.size() - z.avail_out;
      if (produced > 0 && !out(std::string_view(reinterpret_cast<const char*>(buffer.data()), produced)))
        return !(failed_ = true);
      if (rc == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      // This happens when the previous pass used up the input and filled the buffer exactly: the
      // extra call finds nothing left to write, which is not an error.
      if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // needs more input
      if (rc != Z_OK) return !(failed_ = true);
      // Spare room in the buffer means all output for this input has been written. A full buffer
      // may leave more pending, so the loop calls inflate again even with no input left.
      if (z.avail_in == 0 && z.avail_out != 0) break;
    }
    // Bytes behind the end of a member stay in input, and the next round resets the decoder for
    // them. Trailing data that is not another gzip member therefore fails.
    input.remove_prefix(avail - z.avail_in);
  }
  return true;
}

ApiPath files_index_request_path(bool private_index, bool parts) {
  if (private_index && parts) return "/api/files-index?private=1&parts=1";
  if (private_index) return "/api/files-index?private=1";
  if (parts) return "/api/files-index?parts=1";
  return "/api/files-index";
}

// Each variant and host gets its own file name, so their copies do not overwrite one another. On
// the public host, private with parts gives "files-index-private-all.ndjson.gz".
std::string files_index_cache_name(std::string_view base_url, bool private_index, bool parts) {
  std::string name = "files-index";
  if (private_index) name += "-private";
  if (parts) name += "-all";
  const std::string host = url_host(base_url);
  if (!host.empty() && host != url_host(deployment::kPublicBaseUrl)) {
    name += '-';
    for (char c : host) {
      const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
      // Letters are lowered and any character outside letters, digits, '-' and '.' becomes '_',
      // which keeps path separators out of the file name.
      name += keep ? static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) : '_';
    }
  }
  return name + ".ndjson.gz";
}

Result<std::uint64_t> read_files_index_gzip(std::string_view bytes, FilesIndexVisitor& visitor) {
  IndexDecoder decoder(visitor, "the files index");
  ZW_TRY_VOID(decoder.feed(bytes));
  return decoder.finish();
}

Result<std::uint64_t> read_files_index_file(const fs::path& path, FilesIndexVisitor& visitor) {
  // The cached index is read as a stream, and only when it is a regular file: a FIFO or device
  // in its place is refused before any read could block.
  const platform::OpenedFile in = ZW_TRY(platform::open_regular_file(path).context("reading {}", path.string()));
  IndexDecoder decoder(visitor, path.string());
  for (;;) {
    const std::string chunk = ZW_TRY(platform::read_at_most(in, kReadBuffer).context("reading {}", path.string()));
    if (chunk.empty()) break;
    ZW_TRY_VOID(decoder.feed(chunk));
  }
  return decoder.finish();
}

// Shows progress only when both page counts are non-negative integers; otherwise the note names
// the reply's code or status.
std::string files_index_unavailable_note(std::uint16_t status, const Json& body) {
  const Json* data = body.is_object() ? json::find(body, "data") : nullptr;
  if (data != nullptr && data->is_object()) {
    const auto done = json::non_negative_integer(json::find(*data, "pages_done"));
    const auto total = json::non_negative_integer(json::find(*data, "pages_total"));
    if (done && total) {
      std::uint64_t percent = 0;
      // A total of zero stays at 0%. Multiplying first keeps the precision, so 1 of 3 gives 33;
      // counts too large to multiply by 100 are divided first instead.
      if (*total != 0)
        percent = *done <= UINT64_MAX / 100 ? *done * 100 / *total : *done / *total * 100;
      return fmt::format(
          "the wiki is still reading every page's files for the file index ({} of {} pages, {}%); asking the server "
          "instead (in:files), which covers the pages read so far",
          *done, *total, percent);
    }
  }
  return fmt::format("the file index is unavailable ({}); asking the server instead (in:files)",
                     reply_code_or_status(status, body));
}

Result<FilesIndexLoad> fetch_files_index(const ApiClient& client, bool private_index, bool parts,
                                         FilesIndexVisitor& visitor) {
  return fetch_files_index(client, private_index, parts, visitor, default_cache_folder());
}

Result<FilesIndexLoad> fetch_files_index(const ApiClient& client, bool private_index, bool parts,
                                         FilesIndexVisitor& visitor, const std::optional<fs::path>& cache_folder) {
  // Makes at most two tries. The second follows a copy that could not be read and sends no tag, so
  // that a full body is requested.
  const ApiPath path = files_index_request_path(private_index, parts);
  const std::string url = client.base_url() + std::string(path.text());

  // Without a cache folder the body goes to a private temporary folder and is read from there.
  std::optional<platform::TempFolder> scratch;
  fs::path cache_file;
  std::optional<fs::path> tag_file;
  if (cache_folder) {
    cache_file = *cache_folder / files_index_cache_name(client.base_url(), private_index, parts);
    tag_file = fs::path(cache_file.string() + ".etag");
  } else {
    scratch = ZW_TRY(platform::TempFolder::create("zorv-wiki-files-index-"));
    cache_file = scratch->path() / "files-index.ndjson.gz";
  }

  for (int attempt = 0;; ++attempt) {
    const bool last_try = attempt > 0;
    std::optional<std::string> stored_tag;
    std::error_code ec;
    // Without a cache folder this is false, so no tag is sent and no old copy can stand in for a
    // refused reply.
    const bool cached = cache_folder && fs::is_regular_file(cache_file, ec);
    // The tag is sent only when its copy exists; otherwise a 304 would leave nothing to read.
    if (cached && !last_try && tag_file) stored_tag = read_tag(*tag_file);

    DownloadSink sink(cache_file);
    auto head = client.get_response(path, sink, {}, stored_tag);
    // A request that fails outright is returned as an error even when a cached copy exists. The
    // sink's own error comes first, since it names the local cause.
    if (!head) {
      if (sink.own_error()) return *sink.own_error();
      if (sink.seen_head()) return std::move(head).error().push_context(fmt::format("reading bytes from {}", url));
      return std::move(head).error();
    }
    const std::uint16_t status = head->status;

    // Reads the copy now at `cache_file`; a damaged one is removed so the next try downloads.
    const auto read_copy = [&]() -> Result<std::uint64_t> {
      auto rows = read_files_index_file(cache_file, visitor);
      if (!rows) {
        // Some rows may already have been delivered before the damage was met, so the visitor must
        // forget them before a second try or a fallback.
        visitor.reset();
        remove_quietly(cache_file);
        if (tag_file) remove_quietly(*tag_file);
      }
      return rows;
    };

    if (status == 304 || is_2xx(status)) {
      std::optional<std::string> etag = stored_tag;
      if (is_2xx(status)) {
        // Checked before the commit, so a truncated body does not replace a good cached copy.
        if (!sink.gzip_complete()) return Error(fmt::format("the files index from {} is not a complete gzip stream", url));
        ZW_TRY_VOID(sink.temp()->set_mode(0600));
        // The body is put in place before its tag. The other way round, an interruption could pair
        // the new tag with the old body, and later 304 replies would keep confirming outdated
        // rows.
        ZW_TRY_VOID(sink.temp()->commit_to(cache_file));
        etag.reset();
        if (auto tag = head->headers.captured("etag")) etag = std::string(*tag);
        // Written even when the reply had no tag, so that the previous copy's tag does not stay
        // beside the new body. A failed write is ignored because the rows can still be read.
        if (tag_file) (void)platform::write_file_atomic(*tag_file, etag.value_or(""), {.mode = 0600});
      }
      auto rows = read_copy();
      if (!rows) {
        if (last_try) return std::move(rows).error();
        continue;
      }
      return FilesIndexLoad{FilesIndexLoaded{*rows, etag, std::nullopt, is_2xx(status)}};
    }

    Json body = reply_body_value(status, sink.refused_body());
    if (body.is_object())
      if (auto after = head->headers.captured("retry-after"))
        if (auto secs = parse_retry_after(*after)) body["retry_after"] = *secs;
    // An old copy stands in for a refused reply only for the public index; a refused private
    // request is reported as unavailable even if a private copy is on disk.
    if (!cached || private_index) return FilesIndexLoad{FilesIndexUnavailable{status, std::move(body)}};
    // Read before read_copy, which deletes the tag file when the copy is damaged.
    const std::optional<std::string> tag = tag_file ? read_tag(*tag_file) : std::nullopt;
    auto rows = read_copy();
    if (!rows) return FilesIndexLoad{FilesIndexUnavailable{status, std::move(body)}};
    return FilesIndexLoad{FilesIndexLoaded{*rows, tag, reply_code_or_status(status, body), false}};
  }
}

}  // namespace zw::search
