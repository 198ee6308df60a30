/*
 * Downloads a repository archive with one GET streamed to a file the caller names, and keeps a
 * small on-disk history of such downloads. A fetch takes the machine-wide lock and then loops:
 * each try gets a fresh sink that sends a 2xx body to the file and any other body to memory, and a
 * 429 leads to a wait and another try. A success is logged before the lock is released, and the
 * log decides whether a notice is left in the process settings for the code that prints the
 * result. Lock and log both need the data folder in ArchiveIo; without it the download still runs,
 * unlocked and unlogged.
 */
#include "commands/repo/archive_fetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "client/api_client.h"
#include "client/http.h"
#include "commands/common/query_string.h"
#include "commands/common/recent_log.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/atomic_write.h"
#include "platform/fd.h"
#include "platform/file_reader.h"
#include "platform/folders.h"
#include "platform/lock.h"
#include "support/json_util.h"
#include "support/numbers.h"
#include "support/process_settings.h"
#include "support/safe_name.h"
#include "support/utf8.h"

namespace zw::repo {

using namespace hints;

namespace {

// The first request counts too, so there are at most five waits; at the 60 s ceiling of
// busy_wait_seconds that is 300 s.
constexpr std::uint32_t kMaxAttempts = 6;
constexpr std::uint64_t kWindow = 600;
constexpr std::size_t kSweepRepos = 8;
// Seconds between two notices, measured from a stamp file, so the spacing holds across separate
// runs of the program.
constexpr std::uint64_t kSweepEvery = 300;

// Seconds since the epoch, from the supplied clock when there is one. A time before 1970 becomes 0
// instead of wrapping to a huge unsigned value.
std::uint64_t unix_now(const ArchiveIo& io) {
  const auto since = (io.clock ? io.clock->now() : std::chrono::system_clock::now()).time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

void say(const ArchiveIo& io, std::string_view line) {
  if (io.err_line) io.err_line(line);
}

// Streams a 2xx body into the destination; gathers any other body for its JSON value.
class ArchiveSink final : public ResponseSink {
 public:
  explicit ArchiveSink(const std::filesystem::path& dest) : dest_(dest) {}
  Result<void> head(const ResponseHead& h) override {
    status_ = h.status;
    headers_ = h.headers;
    saw_head_ = true;
    // The file is opened only for a 2xx answer, so a 429 or an error answer leaves an existing
    // file at the destination as it was.
    if (ok()) {
      fd_.reset(::open(dest_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      if (!fd_) {
        // Kept beside the returned error so that fetch_repo_archive can tell a local file failure
        // from a broken stream.
        own_ = Error::from_errno(errno);
        own_->push_context(fmt::format("creating {}", platform::path_text(dest_)));
        return *own_;
      }
    }
    return {};
  }
  Result<void> chunk(std::string_view bytes) override {
    if (!ok()) {
      // Error bodies are small; a huge one is cut, it is only shown.
      if (body_.size() < (1u << 20)) body_.append(bytes.substr(0, (1u << 20) - body_.size()));
      return {};
    }
    // A write may take fewer bytes than offered, so the loop advances by what was taken: of 10
    // bytes with 4 written, the next call offers the other 6. An interrupted write is simply
    // repeated.
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        own_ = Error::from_errno(errno);
        return *own_;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
      written_ += static_cast<std::uint64_t>(n);
    }
    return {};
  }
  bool ok() const { return is_2xx(status_); }
  bool saw_head() const { return saw_head_; }
  // The sink's own failure (creating or writing the file), reported without the request's context.
  const std::optional<Error>& own_error() const { return own_; }
  std::uint16_t status() const { return status_; }
  const ReplyHeaders& headers() const { return headers_; }
  const std::string& body() const { return body_; }
  std::uint64_t written() const { return written_; }
  // Closes explicitly because some write errors surface only at close, where a destructor could
  // not return them. When no file was opened there is nothing to do.
  Result<void> finish() {
    if (!fd_) return {};
    if (int err = fd_.close_checked(); err != 0) return Error::from_errno(err);
    return {};
  }

 private:
  std::filesystem::path dest_;
  platform::UniqueFd fd_;
  std::uint16_t status_ = 0;
  ReplyHeaders headers_;
  std::string body_;
  std::uint64_t written_ = 0;
  bool saw_head_ = false;
  std::optional<Error> own_;
};

// Best effort: without a data folder, or when the lock cannot be had, the caller gets nothing and
// goes on without it.
std::optional<platform::FileLock> take_lock(const ArchiveIo& io) {
  if (!io.data_dir) return std::nullopt;
  auto lock = platform::FileLock::acquire(*io.data_dir / "archive.lock", [&] {
    say(io, "waiting for another zorv-wiki archive download on this machine to finish (one at a time)...");
  });
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

}  // namespace

ArchiveIo process_archive_io() {
  ArchiveIo io;
  io.clock = &platform::system_clock();
  io.err_line = [](std::string_view line) { output::process_printer().line(line, true); };
  io.data_dir = app_data_dir();
  return io;
}

std::optional<std::filesystem::path> app_data_dir() {
  auto dir = platform::KnownFolders().local_program_folder();
  if (!dir) return std::nullopt;
  if (!platform::create_private_folder(*dir)) return std::nullopt;
  return *dir;
}

// The copy inside `data` is looked at only when the top-level key is absent, so a top-level -1
// gives 10 even if `data` holds 5. In range values pass through; 0 becomes 1 and 90 becomes 60.
std::uint64_t busy_wait_seconds(const Json& body) {
  const Json* value = nullptr;
  if (body.is_object()) {
    if (auto it = body.find("retry_after"); it != body.end()) value = &*it;
    else if (auto d = body.find("data"); d != body.end() && d->is_object()) {
      if (auto r = d->find("retry_after"); r != d->end()) value = &*r;
    }
  }
  if (!value) return 10;
  auto n = json::non_negative_integer(value);
  if (!n) return 10;
  if (*n == 0) return 1;
  return *n > 60 ? 60 : *n;
}

Result<ArchiveFetchResult> fetch_repo_archive(const ApiClient& client, const PathSegment& page,
                                              const std::optional<std::string>& git_ref,
                                              const std::filesystem::path& dest, const ArchiveIo& io) {
  // Held until the function returns, through the busy waits and the log update, so another
  // download cannot slip in between tries.
  std::optional<platform::FileLock> lock = take_lock(io);
  // The page in its path form names the repository in the download log and the busy notes.
  const std::string page_ref = ZW_TRY(request_path("GET", {page})).text();
  // Built once before the loop: a page that cannot form a path ends the call before any request,
  // and each retry asks for the same path.
  const RequestPath built =
      ZW_TRY(request_path("GET", {"/api/pages/", page, "/archive"})).with_query(build_query_string({{"ref", git_ref}}));
  const std::string& path = built.text();
  for (std::uint32_t attempt = 1;; ++attempt) {
    // A new sink for each try, so the status, headers and gathered body of a refused try do not
    // mix into the next.
    ArchiveSink sink(dest);
    auto got = client.get_response(built, sink);
    if (!got) {
      Error e = std::move(got).error();
      // A failure once a 2xx body has begun is a broken stream (or a failed write, which
      // keeps the system's message alone).
      if (sink.saw_head() && sink.ok()) {
        if (sink.own_error()) return *sink.own_error();
        // Only the innermost cause is carried over, so the message has the streaming context below
        // and not the ones added on the way up.
        Error stream(e.innermost());
        stream.push_context(fmt::format("streaming {}{}", client.base_url(), path));
        return stream;
      }
      return e;
    }
    if (sink.ok()) {
      // Comes before the result is built: a failed close makes the whole download an error and
      // keeps it out of the log.
      ZW_TRY_VOID(sink.finish());
      ArchiveSaved saved;
      if (auto cd = sink.headers().captured("content-disposition")) saved.content_disposition = std::string(*cd);
      saved.bytes = sink.written();
      record_archive_download(page_ref, io);
      return ArchiveFetchResult(std::move(saved));
    }
    Json body = reply_body_value(sink.status(), sink.body());
    // The header's value replaces any `retry_after` in the body, so busy_wait_seconds and the
    // caller both find it in one place.
    if (body.is_object()) {
      if (auto ra = sink.headers().captured("retry-after")) {
        if (auto n = parse_retry_after(*ra)) body["retry_after"] = *n;
      }
    }
    // On the sixth try a 429 no longer enters here and is returned as ArchiveErrorStatus, like any
    // other refusal.
    if (sink.status() == 429 && attempt < kMaxAttempts) {
      const std::uint64_t wait = busy_wait_seconds(body);
      std::string code = "429";
      if (body.is_object()) {
        if (auto c = body.find("code"); c != body.end() && c->is_string()) code = c->get<std::string>();
      }
      // The number shown is the try about to come: the first refusal prints "try 2 of 6".
      say(io, fmt::format("{}: the wiki is busy building archives; retrying {} in {}s (try {} of {})", code, page_ref,
                          wait, attempt + 1, kMaxAttempts));
      if (io.clock) io.clock->sleep_for(std::chrono::seconds(wait));
      continue;
    }
    return ArchiveFetchResult(ArchiveErrorStatus{sink.status(), std::move(body)});
  }
}

void record_archive_download(std::string_view page_ref, const ArchiveIo& io) {
  if (!io.data_dir) return;
  const std::filesystem::path log_path = *io.data_dir / "archive-log";
  const std::filesystem::path shown_path = *io.data_dir / "archive-sweep-shown";
  const std::uint64_t now = unix_now(io);
  std::vector<std::pair<std::uint64_t, std::string>> entries;
  // Something other than a file in the log's place is left alone: the write would go through a
  // link to it (a device, for one). A log over its cap starts afresh.
  Result<std::optional<std::string>> log_text = platform::read_own_file(log_path, {"download logs", 16u << 20});
  // Any other read error gives up here, before the log or the stamp is written.
  if (!log_text && log_text.error().sys_errno() != EFBIG) return;
  if (log_text && *log_text) {
    std::istringstream in(**log_text);
    entries = recent_log_entries(in, now);
  }
  // A reference with a line break would forge log lines; the log keeps the first line only.
  std::string ref(page_ref.substr(0, page_ref.find_first_of("\r\n")));
  // Added before the counting below, so the current download counts: the eighth distinct
  // repository already reaches the limit.
  entries.emplace_back(now, ref);
  std::string out;
  for (const auto& [at, r] : entries) out += fmt::format("{} {}\n", at, r);
  (void)platform::write_file_atomic(log_path, out, {.mode = 0600, .force_mode = true});

  // 0 means never shown. A missing or oversized stamp, or one that is no number, leaves it at 0,
  // and the interval test then passes.
  std::uint64_t shown = 0;
  Result<std::optional<std::string>> shown_text = platform::read_own_file(shown_path, {"stamps", 4096});
  if (!shown_text && shown_text.error().sys_errno() != EFBIG) return;
  if (shown_text && *shown_text) {
    if (auto n = numbers::parse_whole(utf8::trim(**shown_text))) shown = *n;
  }
  std::set<std::string> distinct;
  // Repeats count once: ten downloads of one page give n = 1.
  for (const auto& e : entries) distinct.insert(e.second);
  const std::size_t n = distinct.size();
  // A stamp later than the present, as after the clock was set back, gives 0 instead of a wrapped
  // difference. With a stamp of 1000, a time of 1250 stays quiet and 1300 may show the notice.
  const std::uint64_t since_shown = now > shown ? now - shown : 0;
  if (n >= kSweepRepos && since_shown >= kSweepEvery) {
    Hint h = make_warn_hint(
        "ZIP_SWEEP",
        fmt::format("{} repos downloaded in the last 10 minutes. Looking for a file? Search every page's file paths "
                    "without downloading anything",
                    n));
    h = add_hint_cmd(std::move(h), "zorv-wiki search --in-files <words in the file name>");
    (void)platform::write_file_atomic(shown_path, std::to_string(now), {.mode = 0600, .force_mode = true});
    settings::set_archive_sweep_notice(std::move(h));
  }
}

std::optional<Hint> take_archive_sweep_notice() { return settings::take_archive_sweep_notice(); }

Error moving_archive_error(const std::filesystem::path& out, const Error& cause) {
  return Error::format("moving archive into {}: {}", platform::path_text(out), cause.text());
}

// The file name of a content-disposition value: after the first "filename=", up to the first
// ";" outside quotes, unquoted; then spaces, quotes and semicolons trimmed from both ends.
std::optional<std::string> disposition_name(std::string_view value) {
  // The match is literal, so a value with only the `filename*=` form yields nothing.
  const std::size_t at = value.find("filename=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = value.substr(at + 9);
  // For `filename="a;b.zip"; size=3` the first semicolon is inside quotes and is kept, the second
  // ends the name, and trimming leaves a;b.zip. With an unclosed quote the name runs to the end of
  // the value.
  bool quoted = false;
  std::size_t end = 0;
  for (; end < rest.size(); ++end) {
    if (rest[end] == '"') quoted = !quoted;
    else if (rest[end] == ';' && !quoted) break;
  }
  std::string_view name = rest.substr(0, end);
  auto trim_char = [](char c) { return c == ' ' || c == '"' || c == ';'; };
  while (!name.empty() && trim_char(name.front())) name.remove_prefix(1);
  while (!name.empty() && trim_char(name.back())) name.remove_suffix(1);
  // Stricter than a plain name: no drive colon and no ".." anywhere.
  if (!is_safe_name(name) || name.find(':') != std::string_view::npos || name.find("..") != std::string_view::npos)
    return std::nullopt;
  return std::string(name);
}

}  // namespace zw::repo
