#pragma once
// GET one page route and print the reply as it came.
#include <string_view>

#include "client/api_client.h"
#include "client/request_path.h"
#include "support/error.h"

namespace zw::page {

// A success is printed with no hints of its own (status 0); a reply outside 200-299 is printed
// with its mapped hints and ends the command. A request that cannot be sent is the plain error.
Result<int> fetch_page_json(const ApiClient& client, const RequestPath& path);

}  // namespace zw::page
