#pragma once
// The page subcommands that change a page or read its workspace and stats.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "commands/page/page_args.h"
#include "support/error.h"

namespace zw::page {

Result<int> run_page_create(const Create& args, const ApiClient& client);
Result<int> run_page_edit(const Edit& args, const ApiClient& client);
Result<int> run_page_author(const Author& args, const ApiClient& client);
// The single merge; `--file` is the batch merge's.
Result<int> run_page_merge(const Merge& args, const ApiClient& client);
Result<int> run_page_workspace(const Workspace& args, const ApiClient& client);
Result<int> run_page_stats(const Stats& args, const ApiClient& client);

// `--changelog` when given, else "Edited via zorv-wiki: {names joined by ", "}".
std::string compose_changelog(const std::optional<std::string>& changelog, const std::vector<std::string>& fields);

}  // namespace zw::page
