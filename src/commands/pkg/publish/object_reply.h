#pragma once
// A page or package record read from the wiki: only a 2xx reply whose body is a JSON object.
#include <optional>
#include <utility>

#include "client/api_client.h"
#include "support/json.h"

namespace zw::publish {

// The body of a 2xx reply that is a JSON object; nothing for a failed request, any other status,
// or the client's {"raw": ...} form of a body that is not JSON.
inline std::optional<Json> object_reply(Result<JsonReply> reply) {
  if (!reply || !is_2xx(reply->status) || !reply->body.is_object()) return std::nullopt;
  if (reply->body.size() == 1 && reply->body.contains("raw")) return std::nullopt;
  return std::move(reply->body);
}

}  // namespace zw::publish
