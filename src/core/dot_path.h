#pragma once
// `<dot.path>=<value>` edits of a JSON document: the value text typed, the field written at the
// dotted path with the missing objects on the way created.
#include <string_view>

#include "support/error.h"
#include "support/json.h"

namespace zw {

// The JSON value of an edit's value text: "" stays the empty text; a text holding "," (not
// beginning with "{") is an array of its trimmed pieces (texts, empty pieces kept); "true" and
// "false" are booleans; a signed 64-bit integer text is that integer; anything else is text.
Json parse_edit_value(std::string_view text);

// Sets the field at `path` (keys split at ".", empty pieces dropped, no indexes) to the typed
// `value`. Fails with "empty field path" or "{path}: '{key}' sits under a value, not an object",
// leaving the document unchanged. An overwritten key keeps its place; a new key goes last.
Result<void> set_json_dot_path(Json& doc, std::string_view path, std::string_view value);

}  // namespace zw
