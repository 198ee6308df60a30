#pragma once
// Names from outside the program that become one folder or file name.
#include <string_view>

#include "support/error.h"

namespace zw {

// One path component: non-empty, not "." or "..", free of "/", "\", NUL and control characters
// (C0, DEL, C1), at most 255 bytes. Bytes that are not UTF-8 may stand in it.
bool is_safe_name(std::string_view value);

// A relative path whose every "/" segment is a safe name (so none is empty, "." or "..").
bool is_safe_relative_path(std::string_view path);

// Whether a repository path comes back under the same name through push, the listing, clone and
// pull: valid UTF-8 with no control character (C0, DEL) and no double quote. No listing carries
// other names, so push refuses them and the archive extractor treats them as escaping names.
bool is_round_trip_name(std::string_view path);

// The same test as an error: "unsafe {kind} name '{value}' from {source}; nothing was changed".
Result<void> check_safe_name(std::string_view kind, std::string_view value, std::string_view source);

// Whether a value from a reply may be handed to another program as one argument: not empty, no
// leading "-" (it would read as an option), valid UTF-8 without white space or control characters
// (it would split or hide). Otherwise the caller prints its manual command instead.
bool is_passable_argument(std::string_view value);

}  // namespace zw
