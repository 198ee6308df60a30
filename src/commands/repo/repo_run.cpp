#include "commands/repo/repo_run.h"

#include <string>

#include "commands/repo/repo_delete.h"
#include "commands/repo/purge/purge.h"
#include "commands/repo/repo_handlers.h"
#include "commands/repo/rm/rm.h"

namespace zw::repo {

namespace {

struct Arms {
  const ApiClient& client;

  Result<void> operator()(Clone& c) const { return run_clone(c, client); }
  Result<void> operator()(Download& d) const { return run_download(d, client); }
  Result<void> operator()(Pull& p) const { return run_pull(p, client); }
  Result<void> operator()(Push& p) const { return run_push(p, client); }
  Result<void> operator()(Show& s) const { return run_show(s, client); }
  Result<void> operator()(Log& l) const { return run_log(l, client); }
  Result<void> operator()(Status& s) const { return run_status(s, client); }
  Result<void> operator()(Contributors& c) const { return run_contributors(c, client); }
  Result<void> operator()(Ls& l) const { return run_ls(l, client); }
  Result<void> operator()(Rm& r) const { return run_rm(r, client); }
  Result<void> operator()(Purge& p) const { return purge_repo_paths(client, p); }
  Result<void> operator()(Delete& d) const { return run_repo_delete(d, client); }
  Result<void> operator()(Undelete& u) const { return run_repo_undelete(u, client); }
  Result<void> operator()(Transfer& t) const { return run_transfer(t, client); }
  Result<void> operator()(Reindex& r) const { return run_reindex(r, client); }
  Result<void> operator()(Rename& r) const { return run_rename(r, client); }
  Result<void> operator()(Fork& f) const { return run_fork(f, client); }
  Result<void> operator()(Sync& s) const { return run_sync(s, client); }
  Result<void> operator()(Forks& f) const { return run_forks(f, client); }
};

}  // namespace

Result<void> run_repo_command(RepoCommand command, const ApiClient& client) {
  return std::visit(Arms{client}, command);
}

}  // namespace zw::repo
