#pragma once
// Page attachments: which files may go, how each kind is sent (one multipart request, or presign,
// PUT and confirm for videos), the links that embed them in a post, the stop before non-image
// files go to a public page, and the report of what a deletion did to attached files.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/api_client.h"
#include "client/request_path.h"
#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw {

enum class AttachmentKind { image, video, file };

// The path's final component (`final_component`: after its last "/" or "\"); nothing when that is
// empty, "." or "..".
std::optional<std::string> attachment_final_component(std::string_view path);
// The lower-cased text after the last "." of the final component; nothing without a final
// component, without a ".", or when the only "." begins it (".env").
std::optional<std::string> attachment_extension(std::string_view path);
// The kind the extension names; nothing for any other extension (svg among them) or none.
std::optional<AttachmentKind> attachment_kind(std::string_view path);

bool is_non_image_path(std::string_view path);
// The final components of the non-image paths, in order; a path without one gives its whole text.
std::vector<std::string> non_image_file_names(std::span<const std::string> paths);
// The three-line message and the data {ref, files} of the public-page stop.
std::pair<std::string, Json> public_attachment_hint(std::string_view page, std::span<const std::string> files);
// From the text after the name's last "." (the whole name without one), in any case.
std::optional<std::string> image_mime_type(std::string_view name);
// The advice about the `attachments` member of a write or delete reply; prints nothing.
Hints print_attachment_purge_report(const Json& reply);

// What a video presign reply hands out. `content_type` is "application/octet-stream" when the
// reply has none; one that may not travel in a header is refused.
struct VideoPresign {
  std::string token;
  std::string upload_url;
  std::string content_type;
};
Result<VideoPresign> parse_video_presign(const Json& reply);

// The local checks of one file, none of which sends anything: a kind the wiki takes (by the
// extension), a regular file, within the kind's cap by its size. Uploads repeat them on the bytes.
Result<void> check_attachment(std::string_view path);
// The checks of every file, in order; the first refusal is the result.
Result<void> check_attachments(std::span<const std::string> paths);

// The storage host that the wiki handed out for a video, when the upload to it failed in transport.
struct StorageFailure {
  std::string host;
  Error error;
};
// The hint and the plain error envelope of that failure (status 1): printed, and the end returned
// or the process ended.
Hint storage_unreachable_hint(const StorageFailure& failure);
[[nodiscard]] Error storage_unreachable_failure(const StorageFailure& failure);

// Sends one file to the page and returns the wiki's last reply,
// refused or not (for a video, a refused presign or the confirm).
// A video whose bytes could not reach the storage host fills `storage` when it is given; without
// it, that failure is a printed end with its own envelope.
Result<JsonReply> send_attachment(const ApiClient& client, const PathSegment& page, std::string_view path,
                                  const std::optional<std::string>& allow_secret, StorageFailure* storage = nullptr);
// Uploads one file to the page and returns the wiki's reply.
// A refused reply of the wiki is the printed error.
Result<Json> upload_attachment(const ApiClient& client, const PathSegment& page, std::string_view path,
                               const std::optional<std::string>& allow_secret);

// The body with one link per uploaded file after it, joined by an empty line: "![stem](url)" for
// the image form, "[name](url)" for the file form. A blank body counts as none.
std::string append_attachment_link(std::optional<std::string> body, std::string_view link);
std::string image_attachment_link(std::string_view path, std::string_view url);
std::string file_attachment_link(std::string_view path, std::string_view url);
// The reply's `url`, or the error of an upload that returned none.
Result<std::string> attachment_url(const Json& reply);

Result<std::string> append_image_attachment(const std::optional<std::string>& body, const ApiClient& client,
                                            const PathSegment& page, std::span<const std::string> paths,
                                            const std::optional<std::string>& allow_secret);
Result<std::string> append_file_attachment(const std::optional<std::string>& body, const ApiClient& client,
                                           const PathSegment& page, std::span<const std::string> paths,
                                           const std::optional<std::string>& allow_secret);

// Returns when the files may go; stops the process with status 2 when non-image files would go to
// a public page without `public_ok`.
Result<void> confirm_public_attachment(const ApiClient& client, const PathSegment& page,
                                       std::span<const std::string> paths, bool public_ok);

// The local checks of every file, then the public-page stop over the images and the files, then
// the images uploaded and embedded, then the files uploaded and linked, all to `page`; the body that results. A failure after some files went up ends the process with
// their URLs; `uploaded`, when given, receives the file and URL of each upload.
Result<std::optional<std::string>> upload_post_attachments(const ApiClient& client, const PathSegment& page,
                                                           std::span<const std::string> images,
                                                           std::span<const std::string> files, bool public_ok,
                                                           const std::optional<std::string>& allow_secret,
                                                           std::optional<std::string> body, Json* uploaded = nullptr);

// The post meant to link the uploads: when it fails, they stay on the page linked by nothing, so
// the failure ends the process with their URLs and the command that lists them. Otherwise `posted`.
Result<JsonReply> post_after_uploads(Result<JsonReply> posted, const Json& uploaded,
                                     const std::optional<PathSegment>& page);

// The reference shown in the public-page stop: "{owner}/{slug}" of the reply's page (or of the
// reply itself without one) when both are text, else `fallback`.
std::string attachment_page_shown(const Json& reply, std::string_view fallback);
// "{owner}/{slug}" of a view reply's `page`, when both are text.
std::optional<std::string> view_page_ref(const Json& reply);

// The page given, else the one the or pull request's view names.
Result<std::string> resolve_attachment_page(const std::optional<std::string>& page, const ApiClient& client,
                                            const RequestPath& view_path, std::string_view noun);

}  // namespace zw
