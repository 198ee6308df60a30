#pragma once
// `pkg list` and `pkg why`: read-only answers from the installed index.
#include <string_view>

#include "support/error.h"
#include "support/json.h"

namespace zw::pkg {

// {"count", "packages": [{"name", "version", "type", "owner", "dependencies"}]}, one row per
// entry in file order; `dependencies` is the number of keys of the entry's object (else 0).
Json pkg_list_result(const Json& index);

// {"package", "reason", "dependents": [[dependent, package]...]}, or "{} is not installed"
// naming the resolved key. Every entry whose dependencies hold the key counts, its own too.
Result<Json> pkg_why_result(const Json& index, std::string_view reference);

// The two verbs over the store's installed index; they print their result.
Result<int> cmd_pkg_list();
Result<int> cmd_pkg_why(std::string_view reference);

}  // namespace zw::pkg
