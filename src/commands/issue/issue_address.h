#pragma once
// Issue addresses: issues are numbered per page, so the address a user types (a page and a number,
// a path or a web address) is turned into the wiki's global discussion id through the page's lookup.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/api_client.h"
#include "support/error.h"

namespace zw::issue {

// The page and the number of an address; nothing when the text is no issue address.
std::optional<std::pair<std::string, std::string>> parse_issue_address(std::string_view address);

// The global id of the issue. A bare number or an unrecognised address is a printed end (status 1)
// before anything is sent; with a separate number, `id` is the page as typed.
Result<std::string> resolve_issue_address(const ApiClient& client, std::string_view id,
                                          const std::optional<std::string>& number);

// Asks the page's lookup for the id; a refused reply is the printed error.
Result<std::string> lookup_issue_id(const ApiClient& client, std::string_view page, std::string_view number);

// The id a lookup reply carries: its `discussion` member's `id` (or the reply's own), a string as
// its text, anything else as compact JSON; nothing when there is none.
std::optional<std::string> issue_id_of(const Json& reply);

}  // namespace zw::issue
