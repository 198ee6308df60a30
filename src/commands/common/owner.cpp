#include "commands/common/owner.h"

#include <cerrno>
#include <cstddef>

#include "client/api_client.h"
#include "client/request_path.h"
#include "client/url.h"
#include "output/output.h"
#include "platform/fd.h"
#include "platform/file_reader.h"
#include "support/json_util.h"
#include "support/percent.h"
#include "support/utf8.h"

namespace zw {
namespace {

// A string's trimmed text when it is not blank.
std::optional<std::string> non_blank_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string_view t = utf8::trim(value->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// A manifest is a few kilobytes; far more is not one.
constexpr platform::ReadCap kManifestCap{"manifests", 8 * platform::kMiB};

// The text of a manifest file; nothing when it is not a regular file (a FIFO is never waited
// on, a device never read), cannot be read or is not UTF-8. One over the cap is refused.
Result<std::optional<std::string>> read_text_file(const std::filesystem::path& file) {
  Result<std::optional<std::string>> text = platform::read_own_file(file, kManifestCap);
  if (!text) {
    if (text.error().sys_errno() == EFBIG) return std::move(text).error();
    return std::optional<std::string>();
  }
  if (!*text || !utf8::is_valid(**text)) return std::optional<std::string>();
  return text;
}

// The `org`, else the `owner`, of a manifest file; nothing when the file does not give one.
Result<std::optional<std::string>> manifest_owner(const std::filesystem::path& file) {
  const std::optional<std::string> text = ZW_TRY(read_text_file(file));
  if (!text) return std::optional<std::string>();
  const Result<Json> parsed = json::parse(*text);
  if (!parsed) return std::optional<std::string>();
  for (const char* key : {"org", "owner"})
    if (auto handle = non_blank_text(json::find(*parsed, key))) return handle;
  return std::optional<std::string>();
}

}  // namespace

std::optional<std::string> signed_in_username(const ApiClient& client) {
  const Result<JsonReply> reply = client.request("GET", "/auth/me");
  if (!reply || !is_2xx(reply->status)) return std::nullopt;
  const Json& body = reply->body;
  const Json* user = json::find(body, "user");
  if (const Json* name = user != nullptr ? json::find(*user, "username") : nullptr) return non_blank_text(name);
  return non_blank_text(json::find(body, "username"));
}

Result<std::string> resolve_brand_owner(const std::optional<std::string>& owner, const ApiClient& client,
                                        const std::filesystem::path& folder) {
  if (owner) {
    std::string_view t = utf8::trim(*owner);
    if (!t.empty()) return std::string(t);
  }
  for (const char* name : {"page.json", "package.json"})
    if (auto handle = ZW_TRY(manifest_owner(folder / name))) return *handle;
  if (auto handle = signed_in_username(client)) return *handle;
  return Error(
      "no owner given, no page.json here, and the registry did not name you: pass the handle, e.g. `zorv-wiki "
      "brand show <owner>`");
}

Result<Json> fetch_owner_brand(const ApiClient& client, std::string_view owner, bool keep_numbers) {
  const RequestPath path = ZW_TRY(request_path("GET", {"/api/owners/", value_segment(owner), "/brand"}));
  JsonReply reply;
  if (keep_numbers) {
    BytesReply bytes = ZW_TRY(client.get_bytes(path));
    reply.status = bytes.status;
    Result<Json> kept = json::parse_user_file(bytes.body);
    reply.body = kept ? std::move(*kept) : Json{{"raw", std::move(bytes.body)}};
  } else {
    reply = ZW_TRY(send_request(client, path));
  }
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  // A body the reader gave up on arrives as {"raw": text}. It is no answer about the guide: read
  // as one, it would say "no guide", and a caller would then offer to replace the wiki's.
  if (reply.body.is_object() && reply.body.size() == 1 && json::find(reply.body, "raw") != nullptr &&
      json::find(reply.body, "raw")->is_string())
    return Error::format(
        "the wiki's reply about {}'s brand guide could not be read (it is not JSON, or it nests deeper than {} "
        "levels); nothing was changed",
        owner, json::kMaxDepth);
  return std::move(reply.body);
}

}  // namespace zw
