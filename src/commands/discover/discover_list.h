#pragma once
// `discover list`: one listing request, or a walk through the server's pages.
#include <optional>
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/discover/discover_args.h"
#include "support/error.h"

namespace zw::discover {

Result<int> run_discover_list(const ApiClient& client, const List& list);

// One listing request, printed with NEXT_CURSOR and TRUNCATED_LIST.
Result<int> list_pages_once(const ApiClient& client, const RequestPath& path, std::string_view command);

// The sort, or "recent" when none was given.
std::string sort_or_recent(const std::optional<std::string>& sort);

}  // namespace zw::discover
