#include "app/dispatch.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "client/api_client.h"
#include "commands/common/context.h"
#include "client/credentials.h"
#include "commands/activity/activity_run.h"
#include "commands/admin/admin_run.h"
#include "commands/alias/alias_command.h"
#include "commands/api/api.h"
#include "commands/auth/auth_command.h"
#include "commands/branch/branch_run.h"
#include "commands/breadcrumb/breadcrumb_run.h"
#include "commands/config/config_command.h"
#include "commands/doctor/doctor.h"
#include "commands/family/family_run.h"
#include "commands/share/share_run.h"
#include "commands/body/body_run.h"
#include "commands/inbox/inbox_run.h"
#include "commands/issue/issue_run.h"
#include "commands/library/library_run.h"
#include "commands/pr/pr_run.h"
#include "commands/notifications/notifications_run.h"
#include "commands/scaffolds/scaffolds_run.h"
#include "commands/discover/discover_run.h"
#include "commands/search/search_run.h"
#include "commands/page/page_args.h"
#include "commands/page/page_run.h"
#include "commands/part/part_run.h"
#include "commands/pkg/pkg_run.h"
#include "commands/release/release_run.h"
#include "commands/repo/repo_run.h"
#include "commands/model/model_run.h"
#include "commands/brand/brand_run.h"
#include "commands/secret/secret_run.h"
#include "commands/settings/settings_run.h"
#include "commands/self_update/self_update.h"
#include "commands/shortcut/shortcut_run.h"
#include "commands/skills/skills_command.h"
#include "commands/status/status.h"
#include "commands/watch/watch.h"
#include "commands/whoami/whoami.h"
#include "commands/widgets/widgets.h"
#include "commands/pkg/local/local.h"
#include "config/config.h"

namespace zw::cli {

namespace {

// One arm per command. `with_client` loads the configuration afresh (a missing file is an empty
// one), builds the client from it and hands the arm the context around it; a client that cannot
// be built ends the command with that error before anything is sent. `without_client` gives the
// commands that send nothing a context whose client is never used.
struct Arms {
  bool root_json = false;

  template <class Run>
  Result<int> with_client(Run&& run) const {
    const zw::Config config = ZW_TRY(load_config());
    const ApiClient client = ZW_TRY(build_api_client(config));
    commands::Context context = commands::process_context(client);
    context.config = &config;
    context.root_json = root_json;
    return std::forward<Run>(run)(context);
  }

  template <class Run>
  Result<int> without_client(Run&& run) const {
    const ApiClient unused;
    commands::Context context = commands::process_context(unused);
    context.root_json = root_json;
    return std::forward<Run>(run)(context);
  }

  Result<int> operator()(Whoami& a) const {
    return with_client([&](const commands::Context& context) { return commands::run_whoami_command(a, context); });
  }
  Result<int> operator()(Auth& a) const {
    return with_client([&](const commands::Context& context) { return auth::run_auth_command(a.command, context); });
  }
  Result<int> operator()(Config& a) const {
    return without_client([&](const commands::Context& context) { return config_cmd::run_config_command(a.command, context); });
  }
  Result<int> operator()(Api& a) const {
    return with_client([&](const commands::Context& context) { return commands::run_api_command(a, context); });
  }
  Result<int> operator()(Doctor& a) const {
    // Doctor builds its own client, so a configuration that cannot make one is reported, not fatal.
    return without_client([&](const commands::Context& context) { return commands::run_doctor_command(a, context); });
  }
  Result<int> operator()(Status& a) const {
    return with_client([&](const commands::Context& context) { return commands::run_status_command(a, context); });
  }
  Result<int> operator()(Health& a) const {
    return with_client([&](const commands::Context& context) { return commands::run_health_command(a, context); });
  }
  Result<int> operator()(Inbox& a) const {
    // The listing's form follows the command line's --json, the root one included.
    return with_client([&](const commands::Context& context) { return inbox::run_inbox_command(a, context); });
  }
  Result<int> operator()(Widgets& a) const {
    return with_client([&](const commands::Context& context) { return commands::run_widgets_command(a, context); });
  }
  Result<int> operator()(SelfUpdate& a) const {
    return with_client([&](const commands::Context& context) { return commands::run_self_update_command(a, context); });
  }
  Result<int> operator()(Watch& a) const {
    // The level comes from the three flags alone (commands::watch_level); the client follows.
    return with_client([&](const commands::Context& context) { return commands::run_watch_command(a, context); });
  }
  Result<int> operator()(Notifications& a) const {
    return with_client([&](const commands::Context& context) { return notifications::run_notifications_command(a, context); });
  }
  Result<int> operator()(Alias& a) const {
    return without_client([&](const commands::Context& context) { return alias::run_alias_command(a.command, context); });
  }
  Result<int> operator()(Skills& a) const {
    return without_client([&](const commands::Context& context) { return skills::run_skills_command(a.command, context); });
  }
  Result<int> operator()(Model& a) const {
    return with_client([&](const commands::Context& context) { return model::run_model_command(a, context); });
  }
  Result<int> operator()(Secret& a) const {
    return with_client([&](const commands::Context& context) { return secret::run_secret_command(a, context); });
  }
  Result<int> operator()(Brand& a) const {
    return with_client([&](const commands::Context& context) { return brand::run_brand_command(a.command, context); });
  }
  Result<int> operator()(Settings& a) const {
    return with_client([&](const commands::Context& context) { return settings_cmd::run_settings_command(a.command, context); });
  }
  Result<int> operator()(Shortcut& a) const {
    return with_client([&](const commands::Context& context) { return shortcut::run_shortcut_command(a, context); });
  }
  Result<int> operator()(Breadcrumb& a) const {
    return with_client([&](const commands::Context& context) { return breadcrumb::run_breadcrumb_command(a, context); });
  }
  Result<int> operator()(Family& a) const {
    return with_client([&](const commands::Context& context) { return family::run_family_command(a, context); });
  }
  Result<int> operator()(Body& a) const {
    return with_client([&](const commands::Context& context) { return body::run_body_command(std::move(a.args), context); });
  }
  Result<int> operator()(Share& a) const {
    return with_client([&](const commands::Context& context) { return share::run_share_command(std::move(a.command), context); });
  }
  Result<int> operator()(Part& a) const {
    return with_client([&](const commands::Context& context) { return part::run_part_command(a.command, context); });
  }
  Result<int> operator()(Repo& a) const {
    return with_client([&](const commands::Context& context) { return repo::run_repo_command(std::move(a.command), context); });
  }
  Result<int> operator()(Pkg& a) const {
    // Verbs that send nothing need no configuration: a damaged config.json never stops them.
    if (pkg::pkg_verb_sends_nothing(a.command))
      return without_client([&](const commands::Context& context) { return pkg::run_pkg_command(std::move(a.command), context); });
    return with_client([&](const commands::Context& context) { return pkg::run_pkg_command(std::move(a.command), context); });
  }
  Result<int> operator()(Branch& a) const {
    return with_client([&](const commands::Context& context) { return branch::run_branch_command(a.command, context); });
  }
  Result<int> operator()(Search& a) const {
    return with_client([&](const commands::Context& context) { return search::run_search_command(std::move(a.args), context); });
  }
  Result<int> operator()(Discover& a) const {
    return with_client(
        [&](const commands::Context& context) { return discover::run_discover_command(std::move(a.command), context); });
  }
  Result<int> operator()(Discussion& a) const {
    return with_client([&](const commands::Context& context) { return issue::run_issue_command(a.command, context); });
  }
  Result<int> operator()(Library& a) const {
    return with_client([&](const commands::Context& context) { return library::run_library_command(a.command, context); });
  }
  Result<int> operator()(Admin& a) const {
    return with_client([&](const commands::Context& context) { return admin::run_admin_command(a.command, context); });
  }
  Result<int> operator()(Pr& a) const {
    return with_client([&](const commands::Context& context) { return pr::run_pr_command(a.command, context); });
  }

  Result<int> operator()(Release& a) const {
    return with_client([&](const commands::Context& context) { return release::run_release_command(a.command, context); });
  }

  Result<int> operator()(Scaffolds& a) const {
    return with_client([&](const commands::Context& context) { return scaffolds::run_scaffolds_command(a.command, context); });
  }

  Result<int> operator()(Activity& a) const {
    return with_client([&](const commands::Context& context) { return activity::run_activity_command(a, context); });
  }
  Result<int> operator()(Page& a) const {
    return with_client([&](const commands::Context& context) { return page::run_page_command(std::move(*a.command), context); });
  }
};

}  // namespace

Result<int> dispatch_command(Cli cli) {
  CliCommand command = std::move(cli.command);
  Arms arms;
  arms.root_json = cli.json;
  return std::visit(arms, command);
}

}  // namespace zw::cli
