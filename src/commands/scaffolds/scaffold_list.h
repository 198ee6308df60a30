#pragma once
// The wiki's scaffold list: its request, `scaffolds list`, and the pieces `scaffolds get` uses
// (finding one entry, its detail lines, file kinds and local file names).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/scaffolds/scaffolds_args.h"
#include "client/request_path.h"
#include "support/error.h"
#include "support/json.h"

namespace zw {
class ApiClient;
}

namespace zw::scaffolds {

inline constexpr std::array<std::string_view, 5> kScaffoldFileKinds = {"web", "model", "footprint", "symbol", "cad"};
inline constexpr std::array<std::string_view, 3> kDefaultScaffoldFileKinds = {"web", "model", "footprint"};

struct ScaffoldList {
  std::uint16_t status = 0;
  Json body;
  std::vector<Json> entries;
};

// The query of "/api/scaffolds": "supported=1" unless `all`, and the trimmed line.
PathQuery scaffold_list_query(const std::optional<std::string>& line, bool all);

// GETs the list; a wiki without the route (SCAFFOLDS_UNAVAILABLE) or any other failed reply
// is printed and returned as the command's end.
Result<ScaffoldList> fetch_scaffold_list(const ApiClient& client, const PathQuery& query);

// "?" for a non-number; whole digits for an integral value below 1e15; else three decimals
// without trailing zeros.
std::string format_scaffold_number(const Json* value);
// "{x} x {y}" for an object, else "-".
std::string format_scaffold_point(const Json* value);
// The CONTACTS cell: "-", "{count}" or "{count} @ {pitch} mm".
std::string format_scaffold_contacts(const Json& entry);
// The table lines, columns as wide as their widest cell in characters.
std::vector<std::string> scaffold_table_widths(const std::vector<std::array<std::string, 6>>& rows);

// The entry named by a reference, page id, page address or unambiguous bare slug.
std::optional<Json> find_scaffold(const std::vector<Json>& entries, std::string_view reference);

// The human detail of one entry; `base` is the wiki's address without a trailing "/".
std::vector<std::string> print_scaffold(const Json& entry, std::string_view base);
// " (MP x4, ...)" for an object with keys, else "".
std::string format_scaffold_types(const Json* value);

// The kinds `--files` names, in order of first appearance; or the first unknown word.
std::variant<std::vector<std::string>, std::string> parse_scaffold_file_kinds(const std::optional<std::string>& value);

// "a", "a or b", "a, b or c".
std::string join_with_or(const std::vector<std::string>& words);

// The last component of `path`, trimmed; "scaffold.{kind}" when that is no safe plain file name.
std::string scaffold_file_name(std::string_view path, std::string_view kind);

// `scaffolds list`.
Result<int> run_scaffolds_list(const List& list, const ApiClient& client);

}  // namespace zw::scaffolds
