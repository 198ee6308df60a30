#pragma once
// `page merge --file`: many merges read from a CSV, TSV or JSON list, checked locally, sent to the
// wiki 100 per call, one line per merge and a summary. A refused merge does not stop the rest; a
// failed call does, and the merges of the earlier calls stand.
#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/api_client.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::page {

inline constexpr std::size_t kMergesPerCall = 100;

struct MergeRequest {
  std::string from;  // the page to retire, as written
  std::string into;  // the page to keep, as written
  bool operator==(const MergeRequest&) const = default;
};

// The rows of a merge file: a JSON list (or an object holding one under `merges`), else a table
// whose header names a from column and an into column.
Result<std::vector<MergeRequest>> read_merge_file(std::string_view text);
// One row per element; an element that is not an object gives two empty texts.
std::vector<MergeRequest> json_merge_rows(const Json& list);

struct CheckedMerges {
  std::vector<std::pair<std::size_t, Json>> send;     // row number within the batch, the object sent
  std::vector<std::pair<std::size_t, Json>> refused;  // row number within the batch, the local result row
};

// Refuses a `from` already sent (any letter case) and an `into` retired by an earlier call;
// `seen` gains the lower-cased `from` of every merge to send.
CheckedMerges check_merge_rows(std::span<const MergeRequest> batch, std::set<std::string>& seen,
                               const std::set<std::string>& retired);

bool any_result_ok(const std::vector<Json>& rows);
std::string print_merge_result_row(const Json& row);

// Prints the rows and the summary; a refused call and a file whose every merge was refused end
// the command with status 1.
Result<int> run_page_merge_batch(const ApiClient& client, std::string_view file, bool dry_run);

}  // namespace zw::page
