/*
 * Sends one file to the registry as a session of numbered chunks: hash the file, open the session
 * with upload-init, PUT the chunks in order, then POST complete. Chunks are retried one by one
 * with growing waits, so a dropped request costs one chunk and not the whole file. A chunk that
 * cannot be read or sent, or a completion that fails, ends the session with a DELETE. The caller
 * gets either an error or the registry's reply, and that reply may have a non-2xx status which the
 * caller has to check.
 */
#include "commands/release/chunked_upload.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include <unistd.h>

#include <fmt/core.h>

#include "client/request_path.h"
#include "client/url.h"
#include "commands/release/release_assets.h"
#include "core/integrity.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/fd.h"
#include "support/json_util.h"
#include "support/percent.h"

namespace zw::release {

using hints::add_hint_action;
using hints::make_error_hint;
using hints::make_hint;
using hints::make_info_hint;
using hints::make_warn_hint;

namespace {

void progress(const HelperIo& io, std::string_view line) {
  io.err->write(line);
  io.err->write("\n");
  io.err->flush();
}

// Exactly `length` bytes at `offset`; a file that now ends sooner fails.
Result<void> read_exactly(int fd, char* into, std::uint64_t length, std::uint64_t offset) {
  // pread may return less than asked, so the loop goes on from where it stopped. For 100 bytes of
  // which the first call gives 60, the second asks for 40 at offset + 60.
  std::uint64_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, into + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      // A signal interrupted the call before it read anything, so the same range is asked for
      // again.
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    // The file became shorter after its size was taken. Going on would send bytes left in the
    // buffer from the previous chunk.
    if (n == 0) return Error("unexpected end of file");
    done += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Doubles from 2 seconds and stays at 16: attempts 1, 2, 3 and 4 wait 2, 4, 8 and 16 seconds, and
// later ones 16.
std::chrono::seconds wait_after(int attempt) { return std::chrono::seconds(1 << std::min(attempt, 4)); }

// Looks at the reply's own `code` text, independent of the HTTP status. A body that is not an
// object, or a code that is not text, gives false.
bool code_is_enoent(const Json& body) {
  const Json* code = body.is_object() ? json::find(body, "code") : nullptr;
  return code != nullptr && code->is_string() && *code == "ENOENT";
}

}  // namespace

// Rounds up without adding to `size`, so a size near the 64-bit limit cannot overflow. Size 0
// gives 0, exactly two chunks' worth gives 2, and one byte more gives 3.
std::uint64_t chunk_count_for(std::uint64_t size) { return size / kChunkBytes + (size % kChunkBytes != 0 ? 1 : 0); }

// `failed_chunk` may be null. It is written only when a chunk is refused or runs out of attempts,
// not for failures of opening, reading or completing, and the caller uses that difference to
// choose its report. `size` is the caller's figure and is not measured again here.
Result<JsonReply> upload_release_asset_chunked(const ApiClient& client, const PathPart& package,
                                               std::string_view version, const std::filesystem::path& path,
                                               std::string_view file_name, std::uint64_t size,
                                               const std::optional<std::string>& platform,
                                               const std::optional<std::string>& arch, const HelperIo& io,
                                               Json* failed_chunk) {
  const std::uint64_t chunk_count = chunk_count_for(size);
  std::string_view digest_text;
  // The digest belongs in the upload-init body, so the whole file is read once for hashing before
  // the first request. `digest_text` is a view into `digest`, cut down to the part after the
  // prefix.
  const std::string digest = ZW_TRY(sha256_file_hex(path));
  digest_text = digest;
  while (digest_text.starts_with(kIntegrityPrefix)) digest_text.remove_prefix(kIntegrityPrefix.size());

  // The version is checked once, for the first request; every later path reuses it.
  const PathSegment version_segment = ZW_TRY(PathSegment::of(version, "POST"));
  Json init = Json::object();
  init["filename"] = std::string(file_name);
  init["size"] = size;
  init["chunk_count"] = chunk_count;
  init["sha256"] = std::string(digest_text);
  // Tags that were not requested are left out of the body instead of being sent empty.
  if (platform) init["platform"] = *platform;
  if (arch) init["arch"] = *arch;

  progress(io, fmt::format("{}: {} -> chunked upload, {} chunk(s) of up to {} MiB", file_name,
                           format_asset_size(size), chunk_count, kChunkBytes / 1048576));

  JsonReply opened = ZW_TRY(client.request("POST", ZW_TRY(request_path("POST", {"/api/packages/", package, "/", version_segment, "/assets/upload-init"})), init).context("upload-init of {}", file_name));
  if (!is_2xx(opened.status)) {
    // A 404 without a `code` member is taken to mean that the route does not exist. A 404 with one
    // is the registry's answer about this upload and is returned below like any other refusal.
    if (opened.status == 404 && !(opened.body.is_object() && opened.body.contains("code"))) {
      Json data = Json::object();
      data["http_status"] = opened.status;
      data["response"] = opened.body;
      data["filename"] = std::string(file_name);
      data["size"] = size;
      return output::failure(
          std::move(data),
          {add_hint_action(make_error_hint("CHUNKED_UPLOAD_UNAVAILABLE",
                                           fmt::format("{} is {} and this registry does not serve chunked uploads "
                                                       "(POST .../assets/upload-init is a route-miss)",
                                                       file_name, format_asset_size(size))),
                           "upgrade the registry (zorv/wiki#122 shipped the endpoints)")});
    }
    return opened;
  }
  // Without the id no chunk, completion or DELETE path can be built.
  const std::optional<std::string> upload_id = json::string_field(opened.body, "upload_id");
  if (!upload_id) return Error(fmt::format("upload-init returned no upload_id: {}", json::compact(opened.body)));
  // The id comes from the reply, so it has to pass as a single path segment before it goes into
  // further request paths.
  const PathSegment session = ZW_TRY(PathSegment::of(*upload_id, "PUT", SegmentSource::reply));
  const RequestPath session_path =
      ZW_TRY(request_path("DELETE", {"/api/packages/", package, "/", version_segment, "/assets/upload/", session}));
  // From here on the registry holds a session: every way out but a completed upload ends it.
  auto abort_session = [&] { (void)client.request("DELETE", session_path); };
  // Hands back the error it was given, so the caller sees what went wrong first and not how the
  // DELETE turned out.
  auto aborted = [&](Error e) {
    abort_session();
    return e;
  };

  std::vector<char> buffer;
  platform::OpenedFile file;
  // An empty file has no chunks: nothing is opened and the session goes straight to completion.
  // upload_release_assets brings one here only after the multipart fallback.
  if (chunk_count > 0) {
    auto opened_file = platform::open_regular_file(path).context("opening {}", platform::path_text(path));
    if (!opened_file) return aborted(std::move(opened_file).error());
    file = std::move(*opened_file);
    // One buffer serves all the chunks, so memory use stays at one chunk whatever the file size.
    buffer.resize(kChunkBytes);
  }

  for (std::uint64_t n = 0; n < chunk_count; ++n) {
    // Full chunks except possibly the last: for a size of 2 * kChunkBytes + 5, chunks 0 and 1 are
    // full and chunk 2 has 5 bytes. The subtraction cannot go below zero because n is less than
    // chunk_count.
    const std::uint64_t length = std::min(size - n * kChunkBytes, kChunkBytes);
    if (auto read = read_exactly(file.fd.get(), buffer.data(), length, n * kChunkBytes).context(
            "reading chunk {} of {}", n, file_name);
        !read)
      return aborted(std::move(read).error());
    // A view into the shared buffer. Retries send the same bytes again without another read.
    const std::string_view chunk(buffer.data(), length);
    const std::string number = fmt::format("{}", n);
    // Chunk numbers in the path start at 0, while the progress lines show n + 1.
    const Result<RequestPath> chunk_path = request_path(
        "PUT", {"/api/packages/", package, "/", version_segment, "/assets/upload/", session, "/", value_segment(number)});
    if (!chunk_path) return aborted(chunk_path.error());
    // kChunkAttempts counts tries, including the first. The loop is left by the break on a 2xx
    // reply or by one of the returns.
    for (int attempt = 1;; ++attempt) {
      Result<JsonReply> sent = client.put_bytes(*chunk_path, chunk);
      if (!sent) {
        // A failure without a reply is retried whatever its cause, unlike a refusal by status
        // further down.
        if (attempt < kChunkAttempts) {
          progress(io, fmt::format("  chunk {}/{}: {}, retry {}/{}", n + 1, chunk_count, sent.error().innermost(),
                                   attempt, kChunkAttempts));
          io.clock->sleep_for(wait_after(attempt));
          continue;
        }
        Error e = std::move(sent).error();
        e.push_context(fmt::format("chunk {}/{} of {} failed after {} attempts; session aborted", n + 1,
                                   chunk_count, file_name, kChunkAttempts));
        if (failed_chunk != nullptr) *failed_chunk = Json{{"chunk", n}, {"chunk_count", chunk_count}};
        return aborted(std::move(e));
      }
      if (is_2xx(sent->status)) {
        progress(io, fmt::format("  chunk {}/{} ({}) ok", n + 1, chunk_count, format_asset_size(length)));
        break;
      }
      // Other refusals, such as 403 without that code, would not change on a repeat and end the
      // upload at once. On the last attempt a retryable status ends it too.
      const bool retryable = sent->status == 429 || sent->status >= 500 || code_is_enoent(sent->body);
      if (attempt < kChunkAttempts && retryable) {
        progress(io, fmt::format("  chunk {}/{}: HTTP {}, retry {}/{}", n + 1, chunk_count, sent->status, attempt,
                                 kChunkAttempts));
        io.clock->sleep_for(wait_after(attempt));
        continue;
      }
      // The refusal is a reply, not an error, so it is returned with its status and body for the
      // caller to report.
      abort_session();
      if (failed_chunk != nullptr) *failed_chunk = Json{{"chunk", n}, {"chunk_count", chunk_count}};
      return sent;
    }
  }
  // Sent once, without the retries that chunks get.
  Result<JsonReply> completed =
      client.request("POST", ZW_TRY(request_path("POST", {"/api/packages/", package, "/", version_segment, "/assets/upload/", session, "/complete"})), Json::object()).context("completing the upload of {}", file_name);
  if (!completed) return aborted(std::move(completed).error());
  // The refused reply is still returned after the session is ended, so its status and body reach
  // the caller.
  if (!is_2xx(completed->status)) abort_session();
  return completed;
}

}  // namespace zw::release
