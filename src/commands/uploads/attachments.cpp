/*
 * Checks local files, uploads them to a page and turns the URLs that come back into Markdown links
 * for a post body. The extension picks the kind and the kind picks the size cap; images and other
 * files go as one multipart request, videos by presign, PUT and confirm. For a new post,
 * upload_post_attachments checks every file and makes the public-page stop before it sends the
 * first one. Its list of uploads then goes to post_after_uploads with the result of the post, so
 * that a failure at either stage still names the files already on the page.
 */
#include "commands/uploads/attachments.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/core.h>

#include "commands/common/final_component.h"
#include "commands/common/partial_run.h"
#include "client/url.h"
#include "core/hardware_gates.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/fd.h"
#include "platform/unicode.h"
#include "support/error_context.h"
#include "support/json_util.h"
#include "support/numbers.h"
#include "support/utf8.h"

namespace zw {

namespace {

// Entries must be lower case, since they are compared with a lower-cased extension. A new image
// extension also needs a case in image_mime_type, or its part is sent without a type. The image
// and video lists are spelled out again in unsupported_type_message.
constexpr std::array<std::string_view, 5> kImageExtensions = {"png", "jpg", "jpeg", "gif", "webp"};
constexpr std::array<std::string_view, 5> kVideoExtensions = {"mp4", "webm", "mov", "m4v", "mkv"};
constexpr std::array<std::string_view, 33> kFileExtensions = {
    "log",       "txt",       "md",        "json",      "yaml",      "yml",  "toml", "ini",  "csv",
    "tsv",       "xml",       "patch",     "diff",      "zip",       "gz",   "tgz",  "tar",  "kicad_sym",
    "kicad_mod", "kicad_sch", "kicad_pcb", "kicad_pro", "lbr",       "glb",  "gltf", "step", "stp",
    "stl",       "obj",       "pdf",       "hex",       "uf2",       "map"};

// `cap` is in bytes and is what sizes are compared with; `cap_mib` is the same limit for the
// message, so the two change together: 10485760 / 1048576 = 10.
struct KindRule {
  std::uint64_t cap;
  std::string_view label;
  int cap_mib;
};

KindRule rule_of(AttachmentKind kind) {
  switch (kind) {
    case AttachmentKind::image: return {10485760, "image attachments", 10};
    case AttachmentKind::video: return {268435456, "video attachments", 256};
    case AttachmentKind::file: break;
  }
  // `file` breaks out of the switch to this return, so the function yields a rule on every path.
  return {26214400, "file attachments", 25};
}

// The length is a template parameter so that the lists of 5 and of 33 share one exact,
// case-sensitive search.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view ext) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

std::string unsupported_type_message(std::string_view path, std::string_view ext) {
  std::string files;
  // The first entry gets no slash because `files` is still empty then. This list follows
  // kFileExtensions by itself, unlike the two typed out in the call below.
  for (std::string_view e : kFileExtensions) files += (files.empty() ? "" : "/") + std::string(e);
  return fmt::format(
      "{}: '.{}' is not an accepted attachment type (no SVG, deliberately: SVG is scriptable); the server would "
      "reject this as BAD_ATTACHMENT_TYPE. Images: {}. Videos: {}. Files: {}",
      path, ext, "png/jpg/jpeg/webp/gif", "mp4/webm/mov/m4v/mkv", files);
}

// Sizes are shown in units of 1048576 bytes with one decimal: 11010048 bytes read as 10.5 MB,
// against a cap of 10.
Error too_large(std::string_view path, std::uint64_t bytes, const KindRule& rule) {
  return Error::format("{} is {} MB; {} cap at {} MB (the server would 413). Shrink it first", path,
                       numbers::fixed(static_cast<double>(bytes) / 1048576.0, 1), rule.label, rule.cap_mib);
}

// The file opened, refused when it is not a regular file or is over the cap by its size.
Result<platform::OpenedFile> open_attachment(std::string_view path, const KindRule& rule) {
  auto opened = wrap_reading_attachment(platform::open_regular_file(std::string(path)), path);
  if (!opened) return std::move(opened).error();
  // A file of exactly the cap passes; one byte more is refused.
  if (opened->size > rule.cap) return too_large(path, opened->size, rule);
  return opened;
}

// The file's bytes, refused before any byte is read when it is not a regular file or is over the
// cap by its size, and again when it grew past the cap while being read.
Result<std::string> read_attachment(std::string_view path, const KindRule& rule) {
  platform::OpenedFile opened = ZW_TRY(open_attachment(path, rule));
  // One byte past the cap is enough to show that the file grew, and it bounds the memory used. For
  // an image at most 10485761 bytes are read, and reaching that count is the refusal; the size in
  // the message is then the bytes read, not the file's full length.
  std::string bytes = ZW_TRY(wrap_reading_attachment(platform::read_at_most(opened, rule.cap + 1), path));
  if (bytes.size() > rule.cap) return too_large(path, bytes.size(), rule);
  return bytes;
}

Result<AttachmentKind> checked_kind(std::string_view path) {
  std::optional<AttachmentKind> kind = attachment_kind(path);
  // A path without an extension is refused here as well, with nothing after the dot in the
  // message.
  if (!kind) return Error(unsupported_type_message(path, attachment_extension(path).value_or("")));
  return *kind;
}

// The name the wiki is given. A path without a usable final component, such as "..", is used
// whole. Bytes that are not UTF-8 are replaced, because the name goes into JSON bodies and link
// text.
std::string upload_file_name(std::string_view path) {
  std::string name = attachment_final_component(path).value_or(std::string(path));
  return utf8::is_valid(name) ? name : utf8::decode_lossy(name);
}

// The page as its path form reads, for the messages that name it.
std::string shown_page(const PathSegment& page) {
  // A page whose path cannot be formed gives an empty text instead of an error, as the result
  // serves messages and suggested commands, not requests.
  Result<RequestPath> path = request_path("GET", {page});
  return path ? path->text() : std::string();
}

Result<Json> stored_reply(JsonReply reply) {
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  // The hints are taken from the body before the next line moves it out.
  output::stash_pending_hints(reply.body);
  return std::move(reply.body);
}

// Asks for an upload address, PUTs the bytes there, then confirms with the token. A refused
// presign is returned as an ordinary reply, and so is the confirm whatever its status, so callers
// must test the status. A PUT that fails or is refused is an error instead, because its answer
// does not come from the wiki.
Result<JsonReply> send_video(const ApiClient& client, const PathSegment& page, const std::string& name,
                             const std::string& bytes, StorageFailure* storage) {
  Json presign_body = Json::object();
  presign_body["filename"] = name;
  // The signature covers this count, so the buffer measured here must be the one that is PUT
  // below.
  presign_body["bytes"] = static_cast<std::uint64_t>(bytes.size());
  JsonReply presigned =
      ZW_TRY(client.request("POST", ZW_TRY(request_path("POST", {"/api/pages/", page, "/attachments/videos/presign"})), presign_body));
  if (!is_2xx(presigned.status)) return presigned;
  VideoPresign p = ZW_TRY(parse_video_presign(presigned.body));

  // The content type must be the one from the presign reply, since the signature covers it too.
  Result<TextReply> sent = client.put_presigned(p.upload_url, p.content_type, bytes);
  if (!sent) {
    // The storage host is not the wiki: name it, never the signed address.
    StorageFailure failure{url_host(p.upload_url), std::move(sent).error()};
    if (storage == nullptr) return storage_unreachable_failure(failure);
    // Copied before `failure` is moved into `storage`, so that both the caller's record and the
    // returned error are whole.
    Error error = failure.error;
    *storage = std::move(failure);
    return error;
  }
  TextReply put = std::move(*sent);
  if (!is_2xx(put.status)) {
    std::string_view first_line = put.text;
    // Without a line break find gives npos and substr keeps the whole text. The view points into
    // `put`, which lives until the message is built.
    first_line = first_line.substr(0, first_line.find('\n'));
    return Error::format(
        "presigned video upload PUT failed: HTTP {} {}. The signature binds the exact byte count and content type "
        "and expires in ~15 minutes; if the file changed since presign or the link aged out, just re-run the command",
        put.status, first_line);
  }

  Json confirm_body = Json::object();
  confirm_body["token"] = p.token;
  confirm_body["filename"] = name;
  return client.request("POST", ZW_TRY(request_path("POST", {"/api/pages/", page, "/attachments/videos/confirm"})), confirm_body);
}

// Drops the last extension only: "board.v2.png" gives "board.v2", while ".png" stays whole because
// its dot comes first. The result is a view into `name`, so the caller's string must outlive it.
std::string_view stem_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Each file is checked, sent and linked before the next one is touched, so links stand in path
// order. The first failure ends the loop, with the uploads before it already made.
Result<std::string> append_attachments(const std::optional<std::string>& body, const ApiClient& client,
                                       const PathSegment& page, std::span<const std::string> paths,
                                       const std::optional<std::string>& allow_secret, bool image_form) {
  std::optional<std::string> out;
  // Blankness is judged on the trimmed text, but a body that has content is kept with its own
  // spacing.
  if (body && !utf8::trim(*body).empty()) out = *body;
  for (const std::string& path : paths) {
    Json reply = ZW_TRY(upload_attachment(client, page, path, allow_secret));
    std::string url = ZW_TRY(attachment_url(reply));
    out = append_attachment_link(std::move(out),
                                 image_form ? image_attachment_link(path, url) : file_attachment_link(path, url));
  }
  return out.value_or(std::string());
}

// Accepts both a reply that wraps the record in `page` and one that is the record. The reference
// points into `reply`, which must outlive it.
const Json& page_record(const Json& reply) {
  if (reply.is_object())
    if (const Json* page = json::find(reply, "page")) return *page;
  return reply;
}

std::optional<std::string> owner_slug(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  const Json* owner = json::find(record, "owner");
  const Json* slug = json::find(record, "slug");
  // The null tests come first, so is_string is never called through a missing member. With "team"
  // and "board" the result is "team/board".
  if (owner == nullptr || slug == nullptr || !owner->is_string() || !slug->is_string()) return std::nullopt;
  return fmt::format("{}/{}", owner->get_ref<const std::string&>(), slug->get_ref<const std::string&>());
}

}  // namespace

std::optional<std::string> attachment_final_component(std::string_view path) {
  const std::string_view last = final_component(path);
  // An empty component, "." and ".." name no file that could be uploaded under that name.
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> attachment_extension(std::string_view path) {
  auto name = attachment_final_component(path);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  // A leading dot marks a hidden name, not an extension. A trailing dot does pass and gives an
  // empty extension, which is in none of the lists.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  // "Board.STEP" gives "step" and "a.tar.gz" gives "gz".
  return utf8::to_lower(std::string_view(*name).substr(dot + 1));
}

// The three lists share no entry, so the order of the tests does not affect the result. An
// extension added to two of them would take the first kind, and with it that kind's cap and way of
// sending.
std::optional<AttachmentKind> attachment_kind(std::string_view path) {
  auto ext = attachment_extension(path);
  if (!ext) return std::nullopt;
  if (listed(kImageExtensions, *ext)) return AttachmentKind::image;
  if (listed(kVideoExtensions, *ext)) return AttachmentKind::video;
  if (listed(kFileExtensions, *ext)) return AttachmentKind::file;
  return std::nullopt;
}

// Videos and paths without an extension count as non-image, so they too can trigger the
// public-page stop.
bool is_non_image_path(std::string_view path) {
  auto ext = attachment_extension(path);
  return !ext || !listed(kImageExtensions, *ext);
}

std::vector<std::string> non_image_file_names(std::span<const std::string> paths) {
  std::vector<std::string> out;
  for (const std::string& path : paths)
    if (is_non_image_path(path)) out.push_back(upload_file_name(path));
  return out;
}

std::pair<std::string, Json> public_attachment_hint(std::string_view page, std::span<const std::string> files) {
  std::string joined;
  for (const std::string& f : files) joined += (joined.empty() ? "" : ", ") + f;
  std::string message = fmt::format(
      "{} is public: anyone can download {}, and it goes out in notification emails.\nDo not post private design "
      "files, customer data or credentials here.\nTo post it anyway, add --public-ok.",
      page, joined);
  Json data = Json::object();
  data["ref"] = std::string(page);
  // Set before the loop, so that an empty list still comes out as an array.
  data["files"] = Json::array();
  for (const std::string& f : files) data["files"].push_back(f);
  return {std::move(message), std::move(data)};
}

// A name without a dot is taken as the extension itself, so "png" gives "image/png";
// attachment_extension would give nothing for it.
std::optional<std::string> image_mime_type(std::string_view name) {
  auto dot = name.rfind('.');
  std::string ext = utf8::to_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  return std::nullopt;
}

// Builds at most one hint for the deleted count, then one for each distinct reason a file was
// kept. Members that are missing or of an unexpected type are passed over without an error, since
// the write or deletion itself has already been answered.
Hints print_attachment_purge_report(const Json& reply) {
  Hints out;
  if (!reply.is_object()) return out;
  const Json* attachments = json::find(reply, "attachments");
  if (attachments == nullptr || !attachments->is_object()) return out;
  if (const Json* purged = json::find(*attachments, "purged")) {
    std::optional<std::string> count;
    if (purged->is_number_integer()) {
      // Each integer is read in its own signedness: a large unsigned count read as signed could
      // turn negative and be dropped.
      const bool above_zero =
          purged->is_number_unsigned() ? purged->get<std::uint64_t>() > 0 : purged->get<std::int64_t>() > 0;
      if (above_zero) count = purged->dump();
    } else if (purged->is_number_float()) {
      const double v = purged->get<double>();
      // A float counts when it is a whole number above zero: 3.0 is shown as "3", while 2.5 and
      // 0.0 give no hint.
      if (std::isfinite(v) && v > 0 && std::floor(v) == v) count = fmt::format("{:.0f}", v);
    }
    if (count) out.push_back(hints::make_info_hint("ATTACHMENTS_DELETED", fmt::format("Deleted {} attached file(s)", *count)));
  }
  if (const Json* kept = json::find(*attachments, "kept"); kept != nullptr && kept->is_array()) {
    for (const Json& item : *kept) {
      std::string message = "Kept: another post still links it";
      if (item.is_object())
        if (const Json* reason = json::find(item, "reason"); reason != nullptr && reason->is_string()) {
          const std::string& r = reason->get_ref<const std::string&>();
          // A reason that mentions "linked" keeps the default sentence, which says the same; any
          // other non-empty reason is shown as sent.
          if (!r.empty() && r.find("linked") == std::string::npos) message = "Kept: " + r;
        }
      // Five files kept for the same reason give one hint, not five.
      bool seen = std::any_of(out.begin(), out.end(), [&](const Hint& h) { return h.message == message; });
      if (!seen) out.push_back(hints::make_info_hint("ATTACHMENT_KEPT", std::move(message)));
    }
  }
  return out;
}

Result<VideoPresign> parse_video_presign(const Json& reply) {
  // A member that is not a string is treated like a missing one, so the required members below
  // fail with their own message and `content_type` falls back to its default.
  auto text_member = [&](std::string_view key) -> std::optional<std::string> {
    if (!reply.is_object()) return std::nullopt;
    const Json* v = json::find(reply, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  };
  VideoPresign p;
  auto token = text_member("token");
  if (!token) return Error("video presign returned no token");
  auto url = text_member("upload_url");
  if (!url) return Error("video presign returned no upload_url");
  p.token = std::move(*token);
  p.upload_url = std::move(*url);
  p.content_type = text_member("content_type").value_or("application/octet-stream");
  // A line break would add headers of the wiki's choosing to the storage request.
  if (!header_safe(p.content_type)) return Error("video presign returned an unusable content_type");
  return p;
}

Result<void> check_attachment(std::string_view path) {
  const AttachmentKind kind = ZW_TRY(checked_kind(path));
  // The opened file is not kept: what counts here is that it opens, is regular and fits.
  // send_attachment opens it again, as it may have changed in between.
  ZW_TRY_VOID(open_attachment(path, rule_of(kind)));
  return {};
}

Result<void> check_attachments(std::span<const std::string> paths) {
  for (const std::string& path : paths) ZW_TRY_VOID(check_attachment(path));
  return {};
}

// Reads the whole file into memory before any request, so a local refusal sends nothing. The reply
// is returned whatever its status, and callers must test it.
Result<JsonReply> send_attachment(const ApiClient& client, const PathSegment& page, std::string_view path,
                                  const std::optional<std::string>& allow_secret, StorageFailure* storage) {
  const AttachmentKind kind = ZW_TRY(checked_kind(path));
  std::string bytes = ZW_TRY(read_attachment(path, rule_of(kind)));
  const std::string name = upload_file_name(path);

  // `storage` matters on this branch only; the multipart way never fills it.
  if (kind == AttachmentKind::video) return send_video(client, page, name, bytes, storage);

  std::vector<MultipartPart> parts;
  // Only images state a content type; other files go without one. `bytes` is moved into the part
  // and must not be used afterwards.
  parts.push_back(MultipartPart{"file", name, kind == AttachmentKind::image ? image_mime_type(name) : std::nullopt,
                                std::move(bytes)});
  // Without a file name or type this is a plain form field, and it is left out when no value was
  // given.
  if (allow_secret) parts.push_back(MultipartPart{"allow_secret", std::nullopt, std::nullopt, *allow_secret});
  // The form is made after the read, so every request gets its own boundary.
  MultipartForm form = make_multipart_form(std::move(parts));
  return client.post_raw(ZW_TRY(request_path("POST", {"/api/pages/", page, "/attachments"})), form);
}

Result<Json> upload_attachment(const ApiClient& client, const PathSegment& page, std::string_view path,
                               const std::optional<std::string>& allow_secret) {
  // Passes no `storage`, so an unreachable storage host ends with the full envelope of
  // storage_unreachable_failure.
  JsonReply reply = ZW_TRY(send_attachment(client, page, path, allow_secret));
  return stored_reply(std::move(reply));
}

std::string append_attachment_link(std::optional<std::string> body, std::string_view link) {
  // The empty line makes the link a Markdown paragraph of its own: "Hi" and a link give "Hi", an
  // empty line, then the link.
  if (body && !utf8::trim(*body).empty()) return fmt::format("{}\n\n{}", *body, link);
  return std::string(link);
}

namespace {

// Link text: "\", "[" and "]" escaped so a name cannot close the text early; a line break or
// other control character becomes a space.
std::string markdown_link_text(std::string_view name) {
  std::string out;
  for (char c : name) {
    // A name like "a[1].pdf" becomes "a\[1\].pdf", so the link text ends where it should.
    if (c == '\\' || c == '[' || c == ']') out += '\\';
    // The cast keeps bytes of 0x80 and up, which occur in UTF-8 names, from comparing as negative
    // where char is signed; they would otherwise be replaced by spaces.
    out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
  }
  return out;
}

// A link destination: as given when plain; otherwise inside "<" ">" (which may hold spaces and
// parentheses), with "<", ">" and "\" escaped and line breaks percent-encoded.
std::string markdown_link_destination(std::string_view url) {
  // An empty URL does not count as plain and comes out as "<>", an explicit empty destination.
  const bool plain = !url.empty() && url.find_first_of(" ()<>\\") == std::string_view::npos &&
                     std::none_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  if (plain) return std::string(url);
  std::string out = "<";
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      // A line break cannot stand even between the angle brackets, so it is written as "%0A".
      out += fmt::format("%{:02X}", static_cast<unsigned>(byte));
      continue;
    }
    // Inside the brackets only these three need a backslash; spaces and parentheses go through, so
    // "/f/a (1).png" becomes "</f/a (1).png>".
    if (c == '<' || c == '>' || c == '\\') out += '\\';
    out += c;
  }
  return out + ">";
}

}  // namespace

std::string image_attachment_link(std::string_view path, std::string_view url) {
  // The temporary file name lives until the whole expression ends, which keeps the view from
  // stem_of valid. "img/top.png" at "/u/1" gives "![top](/u/1)".
  return fmt::format("![{}]({})", markdown_link_text(stem_of(upload_file_name(path))), markdown_link_destination(url));
}

std::string file_attachment_link(std::string_view path, std::string_view url) {
  // Keeps the extension, so the reader sees what kind of file the link leads to:
  // "[notes.pdf](/u/2)".
  return fmt::format("[{}]({})", markdown_link_text(upload_file_name(path)), markdown_link_destination(url));
}

// A `url` that is not text counts as missing. The error is worded for a file that is already on
// the page, so call this only after a 2xx reply.
Result<std::string> attachment_url(const Json& reply) {
  if (reply.is_object())
    if (const Json* url = json::find(reply, "url"); url != nullptr && url->is_string()) return url->get<std::string>();
  return Error("attachment upload succeeded but returned no url");
}

Result<std::string> append_image_attachment(const std::optional<std::string>& body, const ApiClient& client,
                                            const PathSegment& page, std::span<const std::string> paths,
                                            const std::optional<std::string>& allow_secret) {
  // The flag changes the link form alone; the kind, cap and way of sending still come from each
  // path's extension.
  return append_attachments(body, client, page, paths, allow_secret, true);
}

Result<std::string> append_file_attachment(const std::optional<std::string>& body, const ApiClient& client,
                                           const PathSegment& page, std::span<const std::string> paths,
                                           const std::optional<std::string>& allow_secret) {
  return append_attachments(body, client, page, paths, allow_secret, false);
}

// Takes the record from `page` or from the reply itself, and uses `fallback` when either part of
// the reference is missing.
std::string attachment_page_shown(const Json& reply, std::string_view fallback) {
  return owner_slug(page_record(reply)).value_or(std::string(fallback));
}

// Looks only under `page`; an owner and slug at the top level of the reply are ignored, unlike in
// attachment_page_shown.
std::optional<std::string> view_page_ref(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const Json* page = json::find(reply, "page");
  return page == nullptr ? std::nullopt : owner_slug(*page);
}

Result<void> confirm_public_attachment(const ApiClient& client, const PathSegment& page,
                                       std::span<const std::string> paths, bool public_ok) {
  std::vector<std::string> names = non_image_file_names(paths);
  // With images alone, or with consent given, the page is not even looked up, which spares a
  // request.
  if (names.empty() || public_ok) return {};
  JsonReply reply = ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/pages/", page}))));
  // A page that cannot be read stops the upload, since whether it is public is then unknown.
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  if (!page_is_public(reply.body)) return {};
  auto [message, data] = public_attachment_hint(attachment_page_shown(reply.body, shown_page(page)), names);
  Hint hint = hints::make_error_hint("ATTACHMENT_PUBLIC_CONFIRM", std::move(message));
  hint.action = "if this file is meant to be public, re-run with --public-ok; nothing was uploaded";
  // Ends with status 2 rather than 1, which sets a question to the user apart from a failure. The
  // hint says that nothing was uploaded, so this must run before the first upload.
  return output::finish_outcome({}, std::move(data), {std::move(hint)}, 2);
}

Hint storage_unreachable_hint(const StorageFailure& failure) {
  return hints::add_hint_action(
      hints::make_error_hint("STORAGE_UNREACHABLE",
                             fmt::format("could not send the video to the storage host {} that the wiki handed out: {}",
                                         failure.host.empty() ? std::string("(unnamed)") : failure.host,
                                         failure.error.innermost())),
      "the wiki itself answered; check the line to that host (a proxy or firewall may block it), then re-run");
}

Error storage_unreachable_failure(const StorageFailure& failure) {
  Json data = Json::object();
  data["error"] = failure.error.text();
  data["storage_host"] = failure.host;
  return output::failure(std::move(data), {storage_unreachable_hint(failure)});
}

namespace {

// What is said of uploads that no post links: where they are listed.
std::string unlinked_listing_cmd(const PathSegment& page) {
  // The page is quoted because the command is meant to be pasted into a shell.
  return fmt::format("zorv-wiki issue attachments {} --unlinked", hints::quote_cmd_value(shown_page(page)));
}

}  // namespace

Result<std::optional<std::string>> upload_post_attachments(const ApiClient& client, const PathSegment& page,
                                                           std::span<const std::string> images,
                                                           std::span<const std::string> files, bool public_ok,
                                                           const std::optional<std::string>& allow_secret,
                                                           std::optional<std::string> body, Json* uploaded) {
  // Images come first; the loop relies on that order to tell from the index which link form a file
  // gets.
  std::vector<std::string> all(images.begin(), images.end());
  all.insert(all.end(), files.begin(), files.end());
  // Every file is checked before anything is sent, so a bad last path leaves nothing on the page.
  ZW_TRY_VOID(check_attachments(all));
  ZW_TRY_VOID(confirm_public_attachment(client, page, all, public_ok));
  // A blank body becomes no body, so with no files the result is nothing rather than blank text.
  if (body && utf8::trim(*body).empty()) body.reset();
  Json done = Json::array();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string& path = all[i];
    std::optional<StorageFailure> storage;
    StorageFailure storage_out;
    Result<JsonReply> sent = send_attachment(client, page, path, allow_secret, &storage_out);
    // send_video fills the record when the PUT fails in transport, and a non-empty host is the
    // sign of it. Otherwise the failure goes on as the plain error in `sent`.
    if (!sent && !storage_out.host.empty()) storage = std::move(storage_out);
    // Starts as an error so that no reply, a refused reply and a reply without a URL all meet in
    // the one test below. This first value is never reported: `url` is read for its error only
    // after a 2xx reply.
    Result<std::string> url = Error("");
    if (sent && is_2xx(sent->status)) url = attachment_url(sent->body);
    if (!url) {
      // Nothing went up yet, so there is no partial work to report and the failure ends plainly.
      // The storage case is tested first, because `sent` holds an error then too.
      if (done.empty()) {
        if (storage) return storage_unreachable_failure(*storage);
        if (!sent) return std::move(sent).error();
        if (!is_2xx(sent->status)) return output::http_failure(sent->status, sent->body);
        return std::move(url).error();
      }
      PartialRun run;
      run.code = "ATTACHMENTS_PARTIAL";
      run.done_key = "attachments";
      // The count must be taken before the next line moves `done` away.
      run.done_count = done.size();
      run.done = std::move(done);
      run.total = all.size();
      run.noun = "file(s)";
      run.item_key = "file";
      run.item = path;
      run.item_text = path;
      // With four files and a failure at index 1, this starts at index 2 and lists the last two;
      // the failed one is named in `item`.
      run.not_tried.assign(all.begin() + static_cast<std::ptrdiff_t>(i) + 1, all.end());
      run.rerun = fmt::format(
          "nothing was posted, so no post links the files that went up; re-run with only the files from {} on, "
          "and link the ones above by their URLs (the command lists them)",
          path);
      run.rerun_cmd = unlinked_listing_cmd(page);
      if (storage) {
        run.extra["storage_host"] = storage->host;
        run.more_hints.push_back(storage_unreachable_hint(*storage));
      }
      // No reply or a refusal is passed on as it came. A 2xx reply without a URL is not a failed
      // request, so the error from attachment_url is given in its place.
      return partial_run_end(std::move(run), !sent || !is_2xx(sent->status) ? FailedWrite::of(std::move(sent))
                                                                           : FailedWrite::failed(url.error()));
    }
    // Reached only with a URL in hand, so `sent` is known to hold a 2xx reply.
    output::stash_pending_hints(sent->body);
    const bool image_form = i < images.size();
    body = append_attachment_link(std::move(body),
                                  image_form ? image_attachment_link(path, *url) : file_attachment_link(path, *url));
    done.push_back(Json{{"file", path}, {"url", *url}});
  }
  // Written only when every file went up; after a failure the caller's value is untouched. With no
  // files it becomes an empty array, which post_after_uploads passes over.
  if (uploaded != nullptr) *uploaded = std::move(done);
  return body;
}

Result<JsonReply> post_after_uploads(Result<JsonReply> posted, const Json& uploaded,
                                     const std::optional<PathSegment>& page) {
  // The post's own result goes back unchanged when it succeeded, when nothing was uploaded, or
  // when there is no page to list the files for.
  if (!uploaded.is_array() || uploaded.empty() || !page || (posted && is_2xx(posted->status))) return posted;
  PartialRun run;
  run.code = "ATTACHMENTS_PARTIAL";
  run.done_key = "attachments";
  run.done = uploaded;
  run.done_count = uploaded.size();
  // The total equals the done count because every file went up; what failed is the post, named in
  // `item_text`.
  run.total = uploaded.size();
  run.noun = "file(s)";
  run.item_text = "the post that links them";
  run.rerun =
      "the files are on the page but no post links them: post again with their URLs (under attachments, also listed "
      "by the command) in the body, without uploading them again";
  run.rerun_cmd = unlinked_listing_cmd(*page);
  return partial_run_end(std::move(run), FailedWrite::of(std::move(posted)));
}

Result<std::string> resolve_attachment_page(const std::optional<std::string>& page, const ApiClient& client,
                                            const RequestPath& view_path, std::string_view noun) {
  // A given page is returned as it is, without a request.
  if (page) return *page;
  JsonReply reply = ZW_TRY(send_request(client, view_path));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  // The view may be readable and still lack an owner or slug as text; the user is then asked to
  // name the page.
  if (auto found = view_page_ref(reply.body)) return *found;
  return Error::format(
      "--image needs the page for this {}: pass --page <owner>/<slug> (its view does not expose the page)", noun);
}

}  // namespace zw
