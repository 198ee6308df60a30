#pragma once
// The `repo` arms that live in this folder.
#include "client/api_client.h"
#include "commands/repo/repo_args.h"
#include "support/error.h"

namespace zw::repo {

// The reference in path form; an owner or slug of "." or ".." is refused before anything is sent.
Result<std::string> checked_page_ref(std::string_view reference);

Result<void> run_show(const Show& show, const ApiClient& client);
Result<void> run_ls(const Ls& ls, const ApiClient& client);
Result<void> run_clone(const Clone& clone, const ApiClient& client);
Result<void> run_download(const Download& download, const ApiClient& client);

}  // namespace zw::repo
