#pragma once
// GET one page route and print the reply as it came.
#include <string_view>

#include "client/api_client.h"
#include "support/error.h"

namespace zw::page {

// A reply outside 200-299 ends the process with its mapped hints; a success is printed with no
// hints of its own. Only a request that cannot be sent is an error.
Result<void> fetch_page_json(const ApiClient& client, std::string_view path);

}  // namespace zw::page
