#pragma once
// Whose brand guide or settings a command works on, who the token belongs to, and the owner's
// brand-guide record.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "support/error.h"
#include "support/json.h"

namespace zw {

// The handle of the signed-in user (GET /auth/me), trimmed; nothing on any failure. Never prints.
std::optional<std::string> signed_in_username(const ApiClient& client);

// The owner given (trimmed, when not blank), else the `org` or `owner` of page.json or
// package.json in `folder`, else the signed-in user; an error when none names one.
Result<std::string> resolve_brand_owner(const std::optional<std::string>& owner, const ApiClient& client,
                                        const std::filesystem::path& folder = {});

// GET /api/owners/{owner}/brand. A reply outside 200-299 ends the process through the output
// layer (status 1); a transport failure is returned, and so is a body that could not be read as
// JSON (not JSON, or nested too deeply).
// With `keep_numbers` the reply is read as a file the user owns (json::parse_user_file), so a
// guide written back to disk keeps every number as the wiki holds it.
Result<Json> fetch_owner_brand(const ApiClient& client, std::string_view owner, bool keep_numbers = false);

}  // namespace zw
