#pragma once
// Vouches for pages (add, retract, remove another user's, list) and the names of a page's secrets.
#include <string>
#include <vector>

#include "client/api_client.h"
#include "commands/pkg/pkg_args.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::pkg {

Result<int> cmd_pkg_vouch(const Vouch& vouch, const ApiClient& client);
Result<int> cmd_pkg_vouches(const Vouches& vouches, const ApiClient& client);
Result<int> cmd_pkg_secrets_list(const SecretsList& secrets, const ApiClient& client);

// The text lines of a vouches reply for the page `name` (as typed).
std::vector<std::string> show_vouches(std::string_view name, const Json& reply);

}  // namespace zw::pkg
