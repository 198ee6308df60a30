#pragma once
// `part lookup`: parts looked up by ZPN (a page's pg_ public id) or by <owner>/<slug>, from the
// command line and from a BOM or plain list, in bounded batches, printed as a table or, for one
// part, a detail block.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "commands/part/part_run.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::part {

// One element of a parts reply, read leniently as an object.
using PartLookupRow = Json;

// The ids of a lookup file, in line order, and the rows that gave none.
struct ZpnList {
  std::vector<std::string> ids;
  std::size_t rows_without_id = 0;
};

// Quotes, blanks, an address's origin, query and fragment, and outer "/" removed; "p/pg_..."
// made "pg_..."; a pg_ id lower-cased. May be empty.
std::string normalize_zpn(std::string_view text);

// Not empty, and only ASCII letters, digits, "-", "_" and ".".
bool is_identifier_text(std::string_view text);

// A pg_ id, or an <owner>/<slug> pair of identifier texts.
bool is_lookup_ref(std::string_view text);

// The ids of a lookup file's whole text (any bytes): a table whose header names a ZPN column, or
// one id per line. The parser entry point for fuzzing; it never fails.
ZpnList read_zpn_list(std::string_view text);

// The ids in order, in chunks of at most 200 ids and about 6000 characters of encoded ids and
// commas (an id longer than that alone goes in a chunk of its own).
std::vector<std::vector<std::string>> chunk_lookup_ids(const std::vector<std::string>& ids);

std::vector<std::string> print_lookup_table(const std::vector<PartLookupRow>& rows);
std::vector<std::string> print_lookup_detail(const PartLookupRow& row);

// "{stock} in stock, {price} each on {date}", each part only when the object has it; may be
// empty.
std::string distributor_line(const Json& object, std::string_view date_key);

// Adds "  {label padded to 11} {value}" unless the value is empty.
void push_field_line(std::vector<std::string>& lines, std::string_view label, std::string_view value);

// The lookup over `io`: prints the result and returns the exit status (0; 1 when a part is not
// found or a request failed; 2 for a file without ids). Reading and transport failures are
// returned.
Result<int> lookup_with(const std::vector<std::string>& numbers, const std::optional<std::string>& file,
                        const ApiClient& client, PartIo& io);

}  // namespace zw::part
