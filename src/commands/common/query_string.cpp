#include "commands/common/query_string.h"

#include <utility>

#include "support/percent.h"

namespace zw {

PathQuery build_query_string(const std::vector<QueryItem>& items) {
  std::string query;
  for (const QueryItem& item : items) {
    if (!item.value) continue;
    query += query.empty() ? '?' : '&';
    query += item.key;
    query += '=';
    query += query_value(*item.value);
  }
  return PathQuery::from_query_gate(std::move(query));
}

std::string query_value(std::string_view value) { return percent_encode(value); }

}  // namespace zw
