/*
 * Keeps successful manifest replies in a process-wide map keyed by base URL and path text, and
 * answers repeated calls from it.
 */
#include "commands/pkg/install/manifest_once.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "client/request_path.h"

namespace zw::pkg {

Result<JsonReply> get_manifest_once(const ApiClient& client, const RequestPath& path, TimeLimit limit) {
  static std::mutex guard;
  static std::map<std::pair<std::string, std::string>, JsonReply> replies;
  std::pair<std::string, std::string> key{client.base_url(), path.text()};
  {
    // Held only for the lookup, so a slow request does not block callers asking for other paths.
    std::lock_guard lock(guard);
    if (auto it = replies.find(key); it != replies.end()) return it->second;
  }
  JsonReply reply = ZW_TRY(send_request(client, path, std::nullopt, limit));
  if (!is_2xx(reply.status)) return reply;  // a refusal or a server fault may pass: asked again
  std::lock_guard lock(guard);
  // If another thread stored this key meanwhile, emplace keeps that reply and it is the one
  // returned.
  return replies.emplace(std::move(key), std::move(reply)).first->second;
}

}  // namespace zw::pkg
