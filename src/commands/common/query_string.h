#pragma once
// The query string of a request, built from optional items with percent-encoded values.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/request_path.h"

namespace zw {

struct QueryItem {
  std::string key;
  std::optional<std::string> value;
};
// "?k=v&k2=v2" over the items that have a value (values percent-encoded); "" when none has. It goes
// on a built path with RequestPath::with_query.
PathQuery build_query_string(const std::vector<QueryItem>& items);
// One value for a query ("k=" + query_value(v)), percent-encoded. Never for a request path: a
// path takes `path_segment` or `path_segments` (client/url.h).
std::string query_value(std::string_view value);

}  // namespace zw
