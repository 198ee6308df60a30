/*
 * Routes a parsed `page` command to the function that carries it out. run_page_command takes the
 * API client from the context and visits the command variant with PageArms, where overload
 * resolution picks the arm for the subcommand. Merge chooses between a batch file and a single
 * page, delete and undelete go to the repo handlers, and the other arms pass their arguments
 * straight on. Whatever an arm returns, exit status or error, goes back to the caller unchanged.
 */
#include "commands/page/page_run.h"

#include "commands/repo/repo_delete.h"
#include "commands/page/merge_batch.h"
#include "commands/page/attach.h"
#include "commands/page/page_access.h"
#include "commands/page/page_hero.h"
#include "commands/page/page_inspect.h"
#include "commands/page/page_writes.h"
#include "commands/page/thumbnail.h"

namespace zw::page {

namespace {

// The status of repo's handlers, whichever form they return: one that returns nothing ended well.
[[maybe_unused]] Result<int> status_of(Result<int> status) { return status; }
// Success without a value becomes exit status 0, and an error is moved on. With both overloads the
// delete and undelete arms compile for either return form, and the one that is not picked stays
// unused, hence the attribute.
[[maybe_unused]] Result<int> status_of(Result<void> done) {
  if (!done) return std::move(done).error();
  return 0;
}

// One arm per subcommand, each built in this file's companions.
struct PageArms {
  // A reference is enough, because this object lives only for the std::visit call and the client
  // comes from the caller's context.
  const ApiClient& client;

  // std::visit must be able to call this object with each alternative of PageCommand, so a new
  // subcommand needs an arm here before the program compiles.
  Result<int> operator()(const Merge& a) const {
    // Batch mode passes on only the file and the dry-run flag; a reference or --into given beside
    // --file has no effect.
    if (a.file) return run_page_merge_batch(client, *a.file, a.dry_run);
    return run_page_merge(a, client);
  }
  Result<int> operator()(const Create& a) const { return run_page_create(a, client); }
  Result<int> operator()(const Delete& a) const {
    // The values are passed by position, so their order must follow the one repo::Delete declares.
    return status_of(repo::run_repo_delete(repo::Delete{a.reference, a.confirm, a.hard, a.confirm_hard}, client));
  }
  Result<int> operator()(const Undelete& a) const {
    // Also filled by position, in the order repo::Undelete expects.
    return status_of(repo::run_repo_undelete(repo::Undelete{a.reference, a.confirm_not_bloat}, client));
  }
  Result<int> operator()(const Edit& a) const { return run_page_edit(a, client); }
  Result<int> operator()(const Author& a) const { return run_page_author(a, client); }
  Result<int> operator()(const Hero& a) const { return run_page_hero(a, client); }
  Result<int> operator()(const Workspace& a) const { return run_page_workspace(a, client); }
  Result<int> operator()(const Stats& a) const { return run_page_stats(a, client); }
  Result<int> operator()(const Attach& a) const { return run_page_attach(a, client); }
  Result<int> operator()(const Thumbnail& a) const { return run_page_thumbnail(a, client); }
  Result<int> operator()(const Share& a) const { return run_page_share(a, client); }
  Result<int> operator()(const Shares& a) const { return run_page_shares(a, client); }
  Result<int> operator()(const Visibility& a) const { return run_page_visibility(a, client); }
  Result<int> operator()(const Sensitive& a) const { return run_page_sensitive(a, client); }
  Result<int> operator()(const Star& a) const { return run_page_star(a, client); }
  Result<int> operator()(const Stars& a) const { return run_page_stars(a, client); }
  Result<int> operator()(const SharedWithMe& a) const { return run_page_shared_with_me(a, client); }
  Result<int> operator()(const Stargazers& a) const { return run_page_stargazers(a, client); }
  Result<int> operator()(const Trending& a) const { return run_page_trending(a, client); }
  Result<int> operator()(const Bounds& a) const { return run_page_bounds(a, client); }
  Result<int> operator()(const Layouts& a) const { return run_page_layouts(a, client); }
  Result<int> operator()(const Body& a) const { return run_page_body(a, client); }
  Result<int> operator()(const Health& a) const { return run_page_health(a, client); }
  Result<int> operator()(const Verify& a) const { return run_page_verify(a, client); }
  Result<int> operator()(const Verification& a) const { return run_page_verification(a, client); }
  Result<int> operator()(const Render& a) const { return run_page_render(a, client); }
  Result<int> operator()(const Bom& a) const { return run_page_bom(a, client); }
};

}  // namespace

Result<int> run_page_command(PageCommand command, const commands::Context& context) {
  const ApiClient& client = context.client;
  // The arms receive references into `command`, which this function owns by value and which
  // therefore outlives the visit.
  return std::visit(PageArms{client}, command);
}

}  // namespace zw::page
