#pragma once
// Integration settings documents: the file of an integration, the fresh document, the date
// stamp, the refusal of anything that looks like a secret, and the advice for an unreadable page.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::settings_cmd {

inline constexpr std::string_view INTEGRATION_SCHEMA = "zorv.org-integration/1";
inline constexpr std::string_view SETTINGS_PAGE = "org-settings";
inline constexpr std::array<std::string_view, 16> CREDENTIAL_KEYS = {
    "secret",     "client_secret", "clientsecret", "token",   "access_token", "refresh_token",
    "password",   "passwd",        "private_key",  "privatekey", "api_key",   "apikey",
    "auth",       "authorization", "credential",   "credentials"};

// "integrations/<name>.json" for a name (trimmed, every trailing ".json" removed) of ASCII
// letters, digits, "-" and "_"; else an error quoting the name as typed.
Result<std::string> integration_file_name(std::string_view integration);

// The name inside a file path made by integration_file_name.
std::string integration_name_of(std::string_view file);

// {schema, integration, owner, secret: false}.
Json build_integration_document(std::string_view owner, std::string_view integration);

// Today (UTC) as YYYY-MM-DD.
std::string today_utc_date();

// Appends, depth first in document order, a finding for each key that names a credential and
// each text value shaped like a known token.
void find_credential_values(const Json& value, const std::string& path, std::vector<std::string>& findings);

// The refusal text when the document may not be written, else nothing.
std::optional<std::string> refuse_secret_setting(const Json& document);

// SETTINGS_NOT_FOUND for `<owner>/org-settings`.
Hint settings_not_found_hint(std::string_view owner);

// The texts of the entries' `path` keys that end in ".json", in listing order.
std::vector<std::string> collect_json_paths(const Json& entries);

}  // namespace zw::settings_cmd
