#include "app/dispatch.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "client/api_client.h"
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
#include "commands/scaffolds/scaffold_list.h"
#include "commands/scaffolds/scaffolds_get.h"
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
#include "telemetry/telemetry.h"

namespace zw::cli {

namespace {

// The client of one command, with the configuration it was built from (self-update asks
// whether that configuration turned certificate checks off).
struct CommandClient {
  zw::Config config;
  ApiClient client;
};

// The client-from-configuration step: loads the configuration afresh (a missing file is an
// empty one) and builds the client from it; sends nothing.
Result<CommandClient> build_command_client() {
  zw::Config config = ZW_TRY(load_config());
  ApiClient client = ZW_TRY(build_api_client(config));
  return CommandClient{std::move(config), std::move(client)};
}

// One arm per command. `with_client` builds the client first and hands it to the arm; a
// client that cannot be built ends the command with that error before anything is sent.
struct Arms {
  bool root_json = false;

  template <class Run>
  static Result<int> with_client(Run&& run) {
    CommandClient built = ZW_TRY(build_command_client());
    return std::forward<Run>(run)(built);
  }

  Result<int> operator()(Whoami& a) const {
    return with_client([&](CommandClient& c) { return commands::run_whoami_command(a, c.client); });
  }
  Result<int> operator()(Auth& a) const {
    return with_client([&](CommandClient& c) { return auth::run_auth_command(a.command, c.client); });
  }
  Result<int> operator()(Config& a) const { return config_cmd::run_config_command(a.command); }
  Result<int> operator()(Api& a) const {
    return with_client([&](CommandClient& c) { return commands::run_api_command(a, c.client); });
  }
  Result<int> operator()(Doctor& a) const {
    // Doctor builds its own client, so a configuration that cannot make one is reported, not fatal.
    commands::DoctorEnvironment environment;
    environment.load_config = [] { return load_config(); };
    environment.config_path = [] { return config_path(); };
    environment.telemetry_opted_out = [] { return telemetry::telemetry_opted_out(); };
    return commands::run_doctor_command(a, environment);
  }
  Result<int> operator()(Status& a) const {
    return with_client([&](CommandClient& c) { return commands::run_status_command(a, c.client); });
  }
  Result<int> operator()(Health& a) const {
    return with_client([&](CommandClient& c) { return commands::run_health_command(a, c.client); });
  }
  Result<int> operator()(Inbox& a) const {
    // The listing's form follows the command line's --json, the root one included.
    return with_client([&](CommandClient& c) { return inbox::run_inbox_command(a, c.client, root_json); });
  }
  Result<int> operator()(Widgets& a) const {
    return with_client([&](CommandClient& c) { return commands::run_widgets_command(a, c.client); });
  }
  Result<int> operator()(SelfUpdate& a) const {
    return with_client([&](CommandClient& c) {
      return commands::run_self_update_command(a, c.client, insecure_tls_requested(c.config));
    });
  }
  Result<int> operator()(Watch& a) const {
    // The level comes from the three flags alone (commands::watch_level); the client follows.
    return with_client([&](CommandClient& c) { return commands::run_watch_command(a, c.client); });
  }
  Result<int> operator()(Notifications& a) const {
    return with_client([&](CommandClient& c) { return notifications::run_notifications_command(a, c.client); });
  }
  Result<int> operator()(Alias& a) const { return alias::run_alias_command(a.command); }
  Result<int> operator()(Skills& a) const { return skills::run_skills_command(a.command); }
  Result<int> operator()(Model& a) const {
    return with_client([&](CommandClient& c) { return model::run_model_command(a, c.client); });
  }
  Result<int> operator()(Secret& a) const {
    return with_client([&](CommandClient& c) { return secret::run_secret_command(a, c.client); });
  }
  Result<int> operator()(Brand& a) const {
    return with_client([&](CommandClient& c) { return brand::run_brand_command(a.command, c.client); });
  }
  Result<int> operator()(Settings& a) const {
    return with_client([&](CommandClient& c) { return settings_cmd::run_settings_command(a.command, c.client); });
  }
  Result<int> operator()(Shortcut& a) const {
    return with_client([&](CommandClient& c) { return shortcut::run_shortcut_command(a, c.client); });
  }
  Result<int> operator()(Breadcrumb& a) const {
    return with_client([&](CommandClient& c) { return breadcrumb::run_breadcrumb_command(a, c.client); });
  }
  Result<int> operator()(Family& a) const {
    return with_client([&](CommandClient& c) { return family::run_family_command(a, c.client); });
  }
  Result<int> operator()(Body& a) const {
    return with_client([&](CommandClient& c) { return body::run_body_command(c.client, std::move(a.args)); });
  }
  Result<int> operator()(Share& a) const {
    return with_client([&](CommandClient& c) { return share::run_share_command(c.client, std::move(a.command)); });
  }
  Result<int> operator()(Part& a) const {
    return with_client([&](CommandClient& c) { return part::run_part_command(a.command, c.client); });
  }
  Result<int> operator()(Repo& a) const {
    return with_client([&](CommandClient& c) { return repo::run_repo_command(std::move(a.command), c.client); });
  }
  Result<int> operator()(Pkg& a) const {
    // Verbs that send nothing need no configuration: a damaged config.json never stops them.
    if (pkg::pkg_verb_sends_nothing(a.command)) {
      const ApiClient unused;
      return pkg::run_pkg_command(std::move(a.command), unused);
    }
    return with_client([&](CommandClient& c) { return pkg::run_pkg_command(std::move(a.command), c.client); });
  }
  Result<int> operator()(Branch& a) const {
    return with_client([&](CommandClient& c) { return branch::run_branch_command(a.command, c.client); });
  }
  Result<int> operator()(Search& a) const {
    return with_client([&](CommandClient& c) { return search::run_search_command(c.client, std::move(a.args)); });
  }
  Result<int> operator()(Discover& a) const {
    return with_client(
        [&](CommandClient& c) { return discover::run_discover_command(c.client, std::move(a.command)); });
  }
  Result<int> operator()(Discussion& a) const {
    return with_client([&](CommandClient& c) { return issue::run_issue_command(a.command, c.client); });
  }
  Result<int> operator()(Library& a) const {
    return with_client([&](CommandClient& c) { return library::run_library_command(a.command, c.client); });
  }
  Result<int> operator()(Admin& a) const {
    return with_client([&](CommandClient& c) { return admin::run_admin_command(a.command, c.client); });
  }
  Result<int> operator()(Pr& a) const {
    return with_client([&](CommandClient& c) { return pr::run_pr_command(a.command, c.client); });
  }

  Result<int> operator()(Release& a) const {
    return with_client([&](CommandClient& c) { return release::run_release_command(a.command, c.client); });
  }

  Result<int> operator()(Scaffolds& a) const {
    return with_client([&](CommandClient& c) -> Result<int> {
      if (const auto* list = std::get_if<scaffolds::List>(&a.command)) return scaffolds::run_scaffolds_list(*list, c.client);
      return scaffolds::run_scaffolds_get(std::get<scaffolds::Get>(a.command), c.client);
    });
  }

  Result<int> operator()(Activity& a) const {
    return with_client([&](CommandClient& c) { return activity::run_activity_command(a, c.client); });
  }
  Result<int> operator()(Page& a) const {
    return with_client([&](CommandClient& c) { return page::run_page_command(std::move(*a.command), c.client); });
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
