#pragma once
// The text of a page's verification log: the records with their checks and pinned files, the
// files a new record pins by default, and the short commit of a sign or retire reply. Pure: the
// JSON is read leniently and nothing fails.
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace zw::page {

// The log's lines; a `verification` that is not an object (or nullptr) gives the no-records line.
std::vector<std::string> print_verification_log(const Json* verification, std::string_view reference);

// "{path} {state}" for each pinned file of a record.
std::vector<std::string> entry_file_texts(const Json* files);

// The `path` of every file whose `pin` is true, in order.
std::vector<std::string> default_pin_paths(const Json* files);

// The first 7 characters of the reply's `commit`, or "?" when it is not a text.
std::string commit_text(const Json& reply);

}  // namespace zw::page
