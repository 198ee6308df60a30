#pragma once
// The registry's read-only verbs of `pkg`: search, info, changelog and view. Each sends its GETs
// one after another, prints once and writes nothing to disk.
#include "client/api_client.h"
#include "commands/pkg/pkg_args.h"
#include "support/error.h"

namespace zw::pkg {

Result<int> cmd_pkg_search(const Search& search, const ApiClient& client);
Result<int> cmd_pkg_info(const Info& info, const ApiClient& client);
Result<int> cmd_pkg_changelog(const Changelog& changelog, const ApiClient& client);
Result<int> cmd_pkg_view(const View& view, const ApiClient& client);

}  // namespace zw::pkg
