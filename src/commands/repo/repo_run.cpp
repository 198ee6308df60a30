#include "commands/repo/repo_run.h"

#include <string>

#include "commands/common/not_available.h"
#include "commands/repo/purge/purge.h"
#include "commands/repo/repo_handlers.h"
#include "commands/repo/rm/rm.h"

namespace zw::repo {

namespace {

// The subcommands whose handlers are not in this build yet end here.
Result<void> not_available(std::string_view subcommand) {
  return not_available_error(std::string("repo ") + std::string(subcommand));
}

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
  Result<void> operator()(Delete&) const { return not_available("delete"); }
  Result<void> operator()(Undelete&) const { return not_available("undelete"); }
  Result<void> operator()(Transfer&) const { return not_available("transfer"); }
  Result<void> operator()(Reindex&) const { return not_available("reindex"); }
  Result<void> operator()(Rename&) const { return not_available("rename"); }
  Result<void> operator()(Fork&) const { return not_available("fork"); }
  Result<void> operator()(Sync&) const { return not_available("sync"); }
  Result<void> operator()(Forks&) const { return not_available("forks"); }
};

}  // namespace

Result<void> run_repo_command(RepoCommand command, const ApiClient& client) {
  return std::visit(Arms{client}, command);
}

}  // namespace zw::repo
