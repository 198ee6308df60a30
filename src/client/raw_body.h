#pragma once
// A JSON request whose body the caller has already written as text: for a body too large to be
// built as a value first (a push of many encoded files), held once and sent as it is.
#include <string>
#include <string_view>

#include "client/api_client.h"

namespace zw {

// post_json with the same URL guard, headers, echo check and error contexts; `body` must be one
// JSON value.
Result<JsonReply> post_json_text(const ApiClient& client, ApiPath path, std::string body, TimeLimit limit = {});

}  // namespace zw
