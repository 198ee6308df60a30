#pragma once
// What `page create` and the batch form of `page visibility` read before anything is sent:
// the distributor links of a new part, the references of a batch, and the rows of a batch
// reply that did not update.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/error.h"
#include "support/json.h"

namespace zw::page {

struct SupplierLinks {
  std::optional<Json> links;          // the `distributor_links` object; nothing when there are none
  std::optional<std::string> source;  // the local file they came from, only when no option was given
};

// Builds `distributor_links` from --mouser, --digikey, --lcsc and the --supplier entries, on
// top of the links that `package.json` or else `page.json` in `folder` already hold. Each
// option is checked locally; the first refusal is the error.
Result<SupplierLinks> parse_supplier_args(const std::optional<std::string>& mouser,
                                          const std::optional<std::string>& digikey,
                                          const std::optional<std::string>& lcsc,
                                          const std::vector<std::string>& suppliers,
                                          const std::filesystem::path& folder = ".");

// The distinct references of a batch: the --batch text (standard input for "-") and the
// --batch-file, split at lines, commas and white space, "#" lines and blanks dropped, and
// duplicates (by full lower-casing) dropped with the first form kept.
Result<std::vector<std::string>> collect_page_refs(const std::optional<std::string>& batch,
                                                   const std::optional<std::string>& batch_file,
                                                   const std::function<Result<std::string>()>& read_stdin = {});

// "{ref}: {reason}" for each of the first `limit` rows.
std::vector<std::string> batch_failure_lines(std::span<const Json> rows, std::size_t limit);

// The references in order, in consecutive groups of `size` (a size of 0 keeps them whole).
std::vector<std::vector<std::string>> chunk_page_refs(std::span<const std::string> refs, std::size_t size);

// The rows whose `ok` is not the boolean true.
std::vector<Json> failed_batch_rows(const Json& rows);

}  // namespace zw::page
