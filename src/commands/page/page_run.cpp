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

// One arm per subcommand, each built in this file's companions.
struct PageArms {
  const ApiClient& client;

  Result<void> operator()(const Merge& a) const {
    if (a.file) return run_page_merge_batch(client, *a.file, a.dry_run);
    return run_page_merge(a, client);
  }
  Result<void> operator()(const Create& a) const { return run_page_create(a, client); }
  Result<void> operator()(const Delete& a) const {
    return repo::run_repo_delete(repo::Delete{a.reference, a.confirm, a.hard, a.confirm_hard}, client);
  }
  Result<void> operator()(const Undelete& a) const {
    return repo::run_repo_undelete(repo::Undelete{a.reference, a.confirm_not_bloat}, client);
  }
  Result<void> operator()(const Edit& a) const { return run_page_edit(a, client); }
  Result<void> operator()(const Author& a) const { return run_page_author(a, client); }
  Result<void> operator()(const Hero& a) const { return run_page_hero(a, client); }
  Result<void> operator()(const Workspace& a) const { return run_page_workspace(a, client); }
  Result<void> operator()(const Stats& a) const { return run_page_stats(a, client); }
  Result<void> operator()(const Attach& a) const { return run_page_attach(a, client); }
  Result<void> operator()(const Thumbnail& a) const { return run_page_thumbnail(a, client); }
  Result<void> operator()(const Share& a) const { return run_page_share(a, client); }
  Result<void> operator()(const Shares& a) const { return run_page_shares(a, client); }
  Result<void> operator()(const Visibility& a) const { return run_page_visibility(a, client); }
  Result<void> operator()(const Sensitive& a) const { return run_page_sensitive(a, client); }
  Result<void> operator()(const Star& a) const { return run_page_star(a, client); }
  Result<void> operator()(const Stars& a) const { return run_page_stars(a, client); }
  Result<void> operator()(const SharedWithMe& a) const { return run_page_shared_with_me(a, client); }
  Result<void> operator()(const Stargazers& a) const { return run_page_stargazers(a, client); }
  Result<void> operator()(const Trending& a) const { return run_page_trending(a, client); }
  Result<void> operator()(const Bounds& a) const { return run_page_bounds(a, client); }
  Result<void> operator()(const Layouts& a) const { return run_page_layouts(a, client); }
  Result<void> operator()(const Body& a) const { return run_page_body(a, client); }
  Result<void> operator()(const Health& a) const { return run_page_health(a, client); }
  Result<void> operator()(const Verify& a) const { return run_page_verify(a, client); }
  Result<void> operator()(const Verification& a) const { return run_page_verification(a, client); }
  Result<void> operator()(const Render& a) const { return run_page_render(a, client); }
  Result<void> operator()(const Bom& a) const { return run_page_bom(a, client); }
};

}  // namespace

Result<void> run_page_command(PageCommand command, const ApiClient& client) {
  return std::visit(PageArms{client}, command);
}

}  // namespace zw::page
