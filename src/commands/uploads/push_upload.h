#pragma once
// One commit of a repository push and how it travels: the multipart form, the JSON form with
// base64 contents used only to resend what the CDN firewall refused, the two size caps, and the
// commit id of a reply. `repo push` and the page hero's asset push both upload through here.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/api_client.h"
#include "client/form_stream.h"
#include "client/request_path.h"
#include "platform/env.h"
#include "platform/real_path.h"
#include "support/error.h"
#include "support/json.h"

namespace zw {

inline constexpr std::uint64_t kDefaultPushPartBytes = 94371840;
inline constexpr std::uint64_t kDefaultJsonUploadMaxBytes = 4128768;

// A file on disk whose change key was taken: it is read only as it is sent, and what is read must
// be what was hashed.
struct PushSource {
  std::filesystem::path local;
  std::uint64_t size = 0;
  std::string hash;           // the change key the comparison with the page used
  platform::FileStamp stamp;  // fstat's before that key was taken
};

struct PushFile {
  std::string path;     // repository path, "/" between folders
  std::string content;  // the whole file, when it is held
  std::shared_ptr<const PushSource> source = nullptr;  // else where it is read from, as it goes out
  std::uint64_t size() const { return source ? source->size : content.size(); }
  bool operator==(const PushFile&) const = default;
};

// The file's bytes: held, or read from its source and checked against its key; a file that
// differs refuses with "{path} changed while it was read; nothing was sent for it".
Result<std::string> push_file_bytes(const PushFile& file);
// A form part that reads the source as the request goes out, hashing what it gives. Before
// the file's last byte leaves, a file that differs from its key or stamp stops the request
// with the refusal above.
std::shared_ptr<PartReader> push_source_reader(std::shared_ptr<const PushSource> source);

// The part cap (ZORV_WIKI_PUSH_PART_BYTES) and the cap of one resend request
// (ZORV_WIKI_JSON_UPLOAD_MAX_BYTES), read at every call: an optional "+" and ASCII digits; unset,
// anything else or 0 gives the default.
std::uint64_t push_part_bytes(const env::Lookup& env = env::process_lookup());
std::uint64_t json_upload_max_bytes(const env::Lookup& env = env::process_lookup());

// Parts: message, branch (when given), modes (compact JSON, when it has entries), then one
// "files" part per file named by its repository path. No part sets a content type.
MultipartForm build_push_form(std::span<const PushFile> files, std::string_view message,
                              const std::optional<std::string>& branch, const Json& modes);
// The same form with a reader for every file that has a source.
StreamedForm build_push_stream(std::span<const PushFile> files, std::string_view message,
                               const std::optional<std::string>& branch, const Json& modes);
// {"message", "files": [push_file_json...], "branch"?}.
Json build_push_json(std::span<const PushFile> files, std::string_view message,
                     const std::optional<std::string>& branch, const Json& modes);
// {"path", "content" (base64), "encoding": "base64", "mode": "100755" only when `modes` maps this
// very path to that text}.
Json push_file_json(const PushFile& file, const Json& modes);

// Text: valid UTF-8 without a zero byte (an empty file is text). Both keep the input order. Files
// with a source are read to tell (one at a time) and kept as they are.
std::pair<std::vector<PushFile>, std::vector<PushFile>> split_text_binary(std::span<const PushFile> files);
Result<std::pair<std::vector<PushFile>, std::vector<PushFile>>> split_text_binary_read(std::span<const PushFile> files);

// 4 × ceil(size / 3) + 2 × path length + 96: the file's share of a JSON request.
std::uint64_t push_json_estimate(const PushFile& file);
// Consecutive files whose estimates sum to at most `budget`; a file that alone exceeds it gets a
// batch of its own.
std::vector<std::vector<PushFile>> split_resend_batches(std::span<const PushFile> files, std::uint64_t budget);

// The `commit` text (when not empty), else `commit.sha` when it is a text; nothing otherwise.
std::optional<std::string> push_reply_commit(const Json& reply);

// POST /api/pages/{page}/files as one multipart commit. When the CDN firewall blocks it,
// binary files go again as multipart and text files as JSON requests under the JSON cap, each
// request its own commit; the last reply then carries "_firewall_resent" with their number. A
// failure in the middle is returned as it came (the commits before it stay). `modes` is an
// object (empty: no modes).
Result<JsonReply> upload_repo_files(const ApiClient& client, const PathSegment& page,
                                    std::span<const PushFile> files, std::string_view message,
                                    const std::optional<std::string>& branch, const Json& modes,
                                    const env::Lookup& env = env::process_lookup());

}  // namespace zw
