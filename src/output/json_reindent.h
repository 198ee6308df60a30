#pragma once
// A JSON reply printed from its own text: checked in one pass, then written in the two-space
// pretty form, byte for byte what parsing it and printing the value gives, without building the
// value. A large reply then costs two quick passes instead of a tree that takes far longer to
// build, print and free than to fetch.
#include <functional>
#include <optional>
#include <string_view>

#include "support/json.h"

namespace zw::output {

// Whether the writer below prints `text` exactly as the JSON layer prints the value parsed from
// it: one document of valid UTF-8 with white space only around it, no byte order mark, nesting
// within the parser's limit, no key repeated in an object, every number within its type's range,
// and not the bare literal null. When it does, gives the members of a top-level object that
// hints are read from ("hint", "code", "hints", and "data" when "code" is a text) as an object;
// nothing means the text goes through its parsed value instead.
std::optional<Json> check_reindentable(std::string_view text);

// Writes the pretty form of a text that check_reindentable accepted, in pieces. Lines after the
// first are indented `level` levels (two spaces each) deeper, as for a value nested in an envelope.
void write_reindented(std::string_view text, int level, const std::function<void(std::string_view)>& write);

}  // namespace zw::output
