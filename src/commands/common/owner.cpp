#include "commands/common/owner.h"

#include <fstream>
#include <iterator>

#include "client/url.h"
#include "output/output.h"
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

std::optional<std::string> read_text_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !utf8::is_valid(text)) return std::nullopt;
  return text;
}

// The `org`, else the `owner`, of a manifest file; nothing when the file does not give one.
std::optional<std::string> manifest_owner(const std::filesystem::path& file) {
  const std::optional<std::string> text = read_text_file(file);
  if (!text) return std::nullopt;
  const Result<Json> parsed = json::parse(*text);
  if (!parsed) return std::nullopt;
  for (const char* key : {"org", "owner"})
    if (auto handle = non_blank_text(json::find(*parsed, key))) return handle;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> signed_in_username(const ApiClient& client) {
  const Result<JsonReply> reply = client.request("GET", "/auth/me");
  if (!reply || reply->status < 200 || reply->status > 299) return std::nullopt;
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
    if (auto handle = manifest_owner(folder / name)) return *handle;
  if (auto handle = signed_in_username(client)) return *handle;
  return Error(
      "no owner given, no page.json here, and the registry did not name you: pass the handle, e.g. `zorv-wiki "
      "brand show <owner>`");
}

Result<Json> fetch_owner_brand(const ApiClient& client, std::string_view owner) {
  const std::string path = "/api/owners/" + ZW_TRY(path_segment(owner, "GET")) + "/brand";
  JsonReply reply = ZW_TRY(client.request("GET", path));
  if (reply.status < 200 || reply.status > 299) output::exit_on_http_error(reply.status, reply.body);
  return std::move(reply.body);
}

}  // namespace zw
