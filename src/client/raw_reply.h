#pragma once
// A request whose reply comes back as its text, not yet read as JSON: for printing a reply as it
// came, which for a large one costs far less than building its value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "support/growing_text.h"

namespace zw {

// The body's value is reply_body_value(status, body), then add_captured_members.
struct RawJsonReply {
  std::uint16_t status = 0;
  ReplyHeaders headers;
};

// request_by_method_name with the same URL guard, headers, echo check and error contexts, the
// body left as text: it goes into `into` as it arrives, so that another thread may read it
// meanwhile. `into` is finished on every return.
Result<RawJsonReply> request_text_by_method_name(const ApiClient& client, std::string_view method,
                                                 ApiPath path, const std::optional<Json>& body,
                                                 GrowingText& into, TimeLimit limit = {});

}  // namespace zw
