/*
 * Hands a parsed `repo` subcommand to the function that carries it out. run_repo_command visits
 * the RepoCommand variant with Arms, overload resolution on the held type picks the handler, and
 * its Result<int> comes back unchanged. Delete and Undelete pass through status_of first, because
 * their handlers return no number on success.
 */
#include "commands/repo/repo_run.h"

#include <string>

#include "commands/repo/repo_delete.h"
#include "commands/repo/purge/purge.h"
#include "commands/repo/repo_handlers.h"
#include "commands/repo/rm/rm.h"

namespace zw::repo {

namespace {

// The arms that still give no status of their own end with 0 when they return.
Result<int> status_of(Result<void> done) {
  if (!done) return std::move(done).error();
  return 0;
}

struct Arms {
  // Borrowed from the Context; the Arms object lives just for the one visit.
  const ApiClient& client;

  // There is no catch-all overload, so a type added to RepoCommand needs its own arm before the
  // visit compiles.
  Result<int> operator()(Clone& c) const { return run_clone(c, client); }
  Result<int> operator()(Download& d) const { return run_download(d, client); }
  Result<int> operator()(Pull& p) const { return run_pull(p, client); }
  Result<int> operator()(Push& p) const { return run_push(p, client); }
  Result<int> operator()(Show& s) const { return run_show(s, client); }
  Result<int> operator()(Log& l) const { return run_log(l, client); }
  Result<int> operator()(Status& s) const { return run_status(s, client); }
  Result<int> operator()(Contributors& c) const { return run_contributors(c, client); }
  Result<int> operator()(Ls& l) const { return run_ls(l, client); }
  Result<int> operator()(Rm& r) const { return run_rm(r, client); }
  Result<int> operator()(Purge& p) const { return purge_repo_paths(client, p); }
  Result<int> operator()(Delete& d) const { return status_of(run_repo_delete(d, client)); }
  Result<int> operator()(Undelete& u) const { return status_of(run_repo_undelete(u, client)); }
  Result<int> operator()(Transfer& t) const { return run_transfer(t, client); }
  Result<int> operator()(Reindex& r) const { return run_reindex(r, client); }
  Result<int> operator()(Rename& r) const { return run_rename(r, client); }
  Result<int> operator()(Fork& f) const { return run_fork(f, client); }
  Result<int> operator()(Sync& s) const { return run_sync(s, client); }
  Result<int> operator()(Forks& f) const { return run_forks(f, client); }
};

}  // namespace

// The command is taken by value, so the arms get a mutable reference to this local copy, not to
// the caller's object.
Result<int> run_repo_command(RepoCommand command, const commands::Context& context) {
  const ApiClient& client = context.client;
  return std::visit(Arms{client}, command);
}

}  // namespace zw::repo
