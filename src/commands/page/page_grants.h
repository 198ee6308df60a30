#pragma once
// The pure pieces of page sharing: the --expires parser and the expiry key of a grant request,
// the end-date texts, the two grant tables of `page shares` and the `page shared-with-me` text.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::page {

// Neither option (the server keeps its rule), --no-expiry (null), or a number of days.
struct ExpiryKeep {};
struct ExpiryClear {};
using GrantExpiry = std::variant<ExpiryKeep, ExpiryClear, std::uint32_t>;

// "30", "30d", " 30D ", "+7": 1 to 365 days; anything else is refused quoting the text as typed.
Result<std::uint32_t> parse_expiry_days(std::string_view text);
// Sets (replacing) or leaves out `expires_in_days`.
void set_grant_expiry(const GrantExpiry& expiry, Json& body);

// ", until {date}" for a shared page, folder or link; empty without a non-empty `expires_at`.
std::string until_suffix(const Json& item);
// " until {date}" for the `grant` of a share reply; empty unless `expires_at` is a text.
std::string until_clause(const Json* grant);
// The EXPIRES cell: "expired {date}", the date, or "never".
std::string grant_expiry_text(const Json& grant);

std::vector<std::string> print_page_grants(const Json& grants);
std::vector<std::string> print_folder_grants(const Json& grants);

// A shared page whose `role` is exactly "write".
bool is_write_grant(const Json& page);
// From `pos` on, the "owner/slug" of the next write page, advancing `pos` past it; empty at the end.
std::string next_write_page(const Json& pages, std::size_t& pos);

std::pair<std::vector<std::string>, Hints> print_shared_with_me(const Json& reply);

}  // namespace zw::page
