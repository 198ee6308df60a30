#pragma once
// The query string of a request, built from optional items with percent-encoded values.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/request_path.h"

namespace zw {

class QueryItem {
 public:
  // "key=value", the value percent-encoded; the item is left out when there is no value.
  QueryItem(std::string key, std::optional<std::string> value) : key_(std::move(key)), value_(std::move(value)) {}
  // "key=a,b,c": each element percent-encoded as one value, joined by a bare ","; "key=" when empty.
  static QueryItem list(std::string key, std::vector<std::string> values);
  // "key=<segment>": the segment's encoded path text as it is (its "/" kept), for a wiki that takes
  // a reference in its path form.
  static QueryItem path_form(std::string key, PathSegment segment);

 private:
  QueryItem(std::string key, std::vector<std::string> list, std::optional<PathSegment> segment)
      : key_(std::move(key)), list_(std::move(list)), segment_(std::move(segment)), is_list_(!segment_) {}
  friend PathQuery build_query_string(const std::vector<QueryItem>& items);

  std::string key_;
  std::optional<std::string> value_;
  std::vector<std::string> list_;
  std::optional<PathSegment> segment_;
  bool is_list_ = false;
};
// "?k=v&k2=v2" over the items that have a value (values percent-encoded); "" when none has. It goes
// on a built path with RequestPath::with_query.
PathQuery build_query_string(const std::vector<QueryItem>& items);
// One value for a query ("k=" + query_value(v)), percent-encoded. Never for a request path: a
// path takes `path_segment` or `path_segments` (client/url.h).
std::string query_value(std::string_view value);

}  // namespace zw
