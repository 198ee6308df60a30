#pragma once
// Reading a bill of materials for `part request --bom`: a JSON list, a delimited table (tab,
// semicolon or comma, as the first line votes) whose header names a part-number column, or one
// part number per line.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "commands/common/input_text.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::part {

// One part of a BOM as it goes into the request: the part number alone as a JSON string, or
// {mpn, manufacturer?, datasheet_url?}.
using BomRow = Json;

// The largest BOM file read; a BOM of 200 parts is far smaller.
inline constexpr std::uint64_t kMaxBomBytes = kBomCap.bytes;

// Upper-case part numbers, looked up by view.
struct PartNumberHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using PartNumberSet = std::unordered_set<std::string, PartNumberHash, std::equal_to<>>;

// The rows of one file, and the part numbers taken so far (upper case).
struct BomRows {
  std::vector<BomRow> rows;
  PartNumberSet taken;
};

// The cells of one line, split at `delimiter` outside quoted cells as the delimited reader of
// bom_text.h splits them. At least one cell; cells are not trimmed.
std::vector<std::string> split_delimited_line(std::string_view line, char delimiter);

// A header cell in its normal form: trimmed, outer quotes removed, lower case, "#-._" read as
// blanks, words joined by single blanks.
std::string normalize_bom_header(std::string_view cell);

// The longest part number sent, in characters (the help states it).
inline constexpr std::size_t kMaxPartNumberChars = 128;

// Adds one row unless the cleaned part number is empty or already taken (any case). A part number
// with a control character or over kMaxPartNumberChars characters fails, so nothing is sent.
Result<void> make_bom_row(BomRows& rows, std::string_view mpn, std::optional<std::string_view> manufacturer,
                          std::optional<std::string_view> datasheet);

// The rows of a BOM's text (any bytes; one leading byte-order mark is skipped). The parser entry
// point for fuzzing: it fails for text that looks like JSON and does not parse, and for a table
// of more than one column whose header names no part-number column, and for a part number that
// make_bom_row refuses.
Result<std::vector<BomRow>> parse_bom_text(std::string_view text);

// Reads the file `path` (bytes as typed; "-" is a file of that name) and parses it. A file that
// cannot be read, is over kBomCap or is not UTF-8 fails under "cannot read {path}".
Result<std::vector<BomRow>> parse_bom(const std::string& path);

}  // namespace zw::part
