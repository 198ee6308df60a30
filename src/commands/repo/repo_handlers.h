#pragma once
// The `repo` arms that live in this folder.
#include "client/api_client.h"
#include "commands/repo/repo_args.h"
#include "support/error.h"

namespace zw::repo {

Result<int> run_show(const Show& show, const ApiClient& client);
Result<int> run_ls(const Ls& ls, const ApiClient& client);
// The clone itself, without the workspace notice that follows a `repo clone` command.
Result<void> clone_repo(const Clone& clone, const ApiClient& client);
Result<int> run_clone(const Clone& clone, const ApiClient& client);
Result<int> run_pull(const Pull& pull, const ApiClient& client);
Result<int> run_push(const Push& push, const ApiClient& client);
Result<int> run_log(const Log& log, const ApiClient& client);
Result<int> run_contributors(const Contributors& contributors, const ApiClient& client);
Result<int> run_status(const Status& status, const ApiClient& client);
Result<int> run_download(const Download& download, const ApiClient& client);

// The page-level arms.
Result<int> run_transfer(const Transfer& t, const ApiClient& client);
Result<int> run_reindex(const Reindex& r, const ApiClient& client);
Result<int> run_rename(const Rename& r, const ApiClient& client);
Result<int> run_fork(const Fork& f, const ApiClient& client);
Result<int> run_forks(const Forks& f, const ApiClient& client);
Result<int> run_sync(const Sync& s, const ApiClient& client);

}  // namespace zw::repo
