#include "commands/common/query_string.h"

#include "support/percent.h"

namespace zw {

std::string build_query_string(const std::vector<QueryItem>& items) {
  std::string query;
  for (const QueryItem& item : items) {
    if (!item.value) continue;
    query += query.empty() ? '?' : '&';
    query += item.key;
    query += '=';
    query += query_value(*item.value);
  }
  return query;
}

std::string query_value(std::string_view value) { return percent_encode(value); }

}  // namespace zw
