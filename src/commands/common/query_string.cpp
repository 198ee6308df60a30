/*
 * Assembles a query from items that hold a single value, a list or an already encoded path
 * segment. Items with nothing to send are skipped, so the "?" goes to the first item written,
 * which need not be the first in the vector.
 */
#include "commands/common/query_string.h"

#include <utility>

#include "support/percent.h"

namespace zw {

// Passing no segment makes the private constructor set is_list_, which is how an empty list still
// yields "key=".
QueryItem QueryItem::list(std::string key, std::vector<std::string> values) {
  return QueryItem(std::move(key), std::move(values), std::nullopt);
}

QueryItem QueryItem::path_form(std::string key, PathSegment segment) {
  return QueryItem(std::move(key), {}, std::move(segment));
}

PathQuery build_query_string(const std::vector<QueryItem>& items) {
  std::string query;
  for (const QueryItem& item : items) {
    if (!item.value_ && !item.is_list_ && !item.segment_) continue;
    query += query.empty() ? '?' : '&';
    // Keys are appended unencoded, so they must already be fit for a query.
    query += item.key_;
    query += '=';
    if (item.value_) {
      query += query_value(*item.value_);
    } else if (item.segment_) {
      query += item.segment_->text_;
    } else {
      for (std::size_t i = 0; i < item.list_.size(); ++i) {
        if (i != 0) query += ',';
        query += query_value(item.list_[i]);
      }
    }
  }
  return PathQuery::from_query_gate(std::move(query));
}

std::string query_value(std::string_view value) { return percent_encode(value); }

}  // namespace zw
