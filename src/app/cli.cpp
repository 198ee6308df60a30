#include "app/cli.h"

#include <cstdio>
#include <type_traits>
#include <utility>

#include <fmt/core.h>

#include "args/messages.h"
#include "client/deployment.h"
#include "output/output.h"

namespace zw::cli {

using args::Arg;
using args::Command;
using args::Matches;

namespace {

constexpr args::PossibleValue kBuildPriority[] = {{"background", ""}};

Error missing_subcommand() { return Error(std::string(args::text::kReaderNoSubcommand)); }

Result<CliCommand> read_command(const Matches& root) {
  const Matches* m = root.subcommand();
  if (m == nullptr) return missing_subcommand();
  const std::string_view name = root.subcommand_name();
  std::size_t index = kCommandCount;
  for (std::size_t i = 0; i < kCommandCount; ++i)
    if (kCommands[i].name == name) index = i;
  if (index == kCommandCount)
    return Error(fmt::format(fmt::runtime(args::text::kReaderUnknownSubcommand), name));

  switch (static_cast<CommandId>(index)) {
    case CommandId::whoami: return CliCommand{Whoami{}};
    case CommandId::doctor: return CliCommand{Doctor{}};
    case CommandId::status: return CliCommand{Status{}};
    case CommandId::health: return CliCommand{Health{}};
    case CommandId::self_update: return CliCommand{SelfUpdate{}};
    case CommandId::api: {
      Api a;
      a.method = ZW_TRY(m->required_text("method"));
      a.path = ZW_TRY(m->required_text("path"));
      a.body = m->get_text("body");
      return CliCommand{std::move(a)};
    }
    case CommandId::activity: {
      Activity a;
      if (const Matches* sub = m->subcommand(); sub != nullptr && has_activity_claim_subcommand(m->subcommand_name()))
        a.command = ZW_TRY(activity::activity_claim_from_matches(*m));
      a.range = ZW_TRY(m->required_text("range"));
      a.since = m->get_text("since");
      a.until = m->get_text("until");
      a.page = m->get_text("page");
      a.md = m->get_flag("md");
      a.user = m->get_text("user");
      return CliCommand{std::move(a)};
    }
    case CommandId::inbox: {
      Inbox in;
      if (const Matches* sub = m->subcommand(); sub != nullptr && m->subcommand_name() == "read")
        in.command = ZW_TRY(inbox::read_inbox_args(m->subcommand_name(), *sub));
      in.unread = m->get_flag("unread");
      in.limit = ZW_TRY(m->required_whole("limit"));
      in.sort = ZW_TRY(m->required_text("sort"));
      in.type_filter = m->get_text("type_filter");
      in.json = m->get_flag("json");
      return CliCommand{std::move(in)};
    }
    case CommandId::widgets: return CliCommand{Widgets{m->get_text("name")}};
    case CommandId::watch: {
      Watch w;
      w.reference = ZW_TRY(m->required_text("reference"));
      w.all = m->get_flag("all");
      w.ignore = m->get_flag("ignore");
      w.default_ = m->get_flag("default");
      return CliCommand{std::move(w)};
    }
    case CommandId::notifications: {
      Notifications n;
      n.default_ = m->get_text("default");
      n.clear = m->get_flag("clear");
      if (const Matches* sub = m->subcommand(); sub != nullptr && is_notifications_subcommand(m->subcommand_name()))
        n.command = ZW_TRY(notifications::read_notifications_args(m->subcommand_name(), *sub));
      return CliCommand{std::move(n)};
    }
    case CommandId::auth: return CliCommand{Auth{ZW_TRY(auth::auth_login_from_matches(*m))}};
    case CommandId::config: return CliCommand{Config{ZW_TRY(config_cmd::read_config_command(*m))}};
    case CommandId::alias: return CliCommand{Alias{ZW_TRY(alias::read_alias_command(*m))}};
    case CommandId::secret: return CliCommand{Secret{ZW_TRY(secret::read_secret_args(*m))}};
    case CommandId::brand: return CliCommand{Brand{ZW_TRY(brand::read_brand_command(*m))}};
    case CommandId::settings: return CliCommand{Settings{ZW_TRY(settings_cmd::read_settings_command(*m))}};
    case CommandId::model: return CliCommand{Model{ZW_TRY(model::read_model_command(*m))}};
    case CommandId::shortcut: return CliCommand{Shortcut{ZW_TRY(shortcut::read_shortcut_args(*m))}};
    case CommandId::breadcrumb: return CliCommand{Breadcrumb{ZW_TRY(breadcrumb::read_breadcrumb_args(*m))}};
    case CommandId::family: return CliCommand{Family{ZW_TRY(family::read_family_args(*m))}};
    case CommandId::share: return CliCommand{Share{ZW_TRY(share::read_share_args(*m))}};
    case CommandId::body: return CliCommand{Body{ZW_TRY(body::read_body_args(*m))}};
    case CommandId::part: return CliCommand{Part{ZW_TRY(part::read_part_command(*m))}};
    case CommandId::scaffolds: return CliCommand{Scaffolds{ZW_TRY(scaffolds::read_scaffolds_command(*m))}};
    case CommandId::release: return CliCommand{Release{ZW_TRY(release::read_release_command(*m))}};
    case CommandId::issue: return CliCommand{Discussion{ZW_TRY(issue::read_issue_args(*m))}};
    case CommandId::pr: return CliCommand{Pr{ZW_TRY(pr::read_pr_args(*m))}};
    case CommandId::page:
      return CliCommand{Page{std::make_unique<page::PageCommand>(ZW_TRY(page::read_page_args(*m)))}};
    case CommandId::repo: return CliCommand{Repo{ZW_TRY(repo::read_repo_args(*m))}};
    case CommandId::pkg: return CliCommand{Pkg{ZW_TRY(pkg::read_pkg_command(*m))}};
    case CommandId::branch: return CliCommand{Branch{ZW_TRY(branch::read_branch_args(*m))}};
    case CommandId::skills: return CliCommand{Skills{ZW_TRY(skills::read_skills_command(*m))}};
    case CommandId::search: return CliCommand{Search{search::read_search_args(*m)}};
    case CommandId::discover: return CliCommand{Discover{ZW_TRY(discover::read_discover_command(*m))}};
    case CommandId::library: return CliCommand{Library{ZW_TRY(library::read_library_command(*m))}};
    case CommandId::admin: return CliCommand{Admin{ZW_TRY(admin::read_admin_command(*m))}};
    default: break;
  }
  return Error(fmt::format(fmt::runtime(args::text::kReaderUnknownSubcommand), name));
}

}  // namespace

std::string_view version_text() {
  static const std::string text = fmt::format("zorv-wiki {}", deployment::kVersion);
  return text;
}

Command build_cli_command() {
  Command root("zorv-wiki");
  root.about_text("zorv-wiki \u2014 the Zorv Wiki CLI (pages, packages, releases, PRs, issues, discovery, admin)");
  root.arg(Arg::flag("version", "version", "Print version and exit (also -V)")
               .short_flag('v')
               .hidden_short_flag('V')
               .act(args::Action::version));
  root.arg(Arg::flag("json", "json", "Emit a machine-readable JSON envelope { status, data, hints[] }").global());
  root.arg(Arg::option("build_priority", "build-priority",
                       "Queue the 3D model builds of this command's writes behind people's builds and ahead of "
                       "campaign rebuilds: sends X-Zorv-Build-Priority: background (or set "
                       "ZORV_WIKI_BUILD_PRIORITY=background). It only lowers a build's priority. Use it for bulk "
                       "writes that should not delay anyone's publish")
               .named("PRIORITY")
               .one_of(kBuildPriority)
               .global());
  root.arg(Arg::option("admin_override", "admin-override",
                       "Site admins only: change the content of a page that is not yours (or your org's, or shared "
                       "with you for writing), stating why. The reason (10 to 300 characters) is recorded in the "
                       "wiki's action log. Per run only, never from config")
               .named("REASON")
               .global());
  root.require_subcommand().help_when_bare();
  add_top_level_commands(root);
  return root;
}

std::variant<Cli, args::Exit> parse_cli(std::string_view program, std::span<const std::string> words) {
  args::Outcome outcome = args::parse(build_cli_command(), program, words, version_text());
  if (auto* exit = std::get_if<args::Exit>(&outcome)) return std::move(*exit);
  const Matches& root = std::get<args::Parsed>(outcome).matches;

  Cli cli;
  cli.json = root.get_flag("json");
  cli.build_priority = root.get_text("build_priority");
  cli.admin_override = root.get_text("admin_override");
  Result<CliCommand> command = read_command(root);
  if (!command) return args::reader_failure(build_cli_command(), program, command.error().text());
  cli.command = std::move(*command);
  return cli;
}

Cli cli_from_matches(std::string_view program, std::span<const std::string> words) {
  auto parsed = parse_cli(program, words);
  if (auto* cli = std::get_if<Cli>(&parsed)) return std::move(*cli);
  const args::Exit& exit = std::get<args::Exit>(parsed);
  (exit.to_stdout ? output::stdout_sink() : output::stderr_sink()).write(exit.text);
  output::exit_process(exit.status);
}

}  // namespace zw::cli
