/*
 * Defines the `show`, `get` and `set` subcommands and turns a finished parse into the matching
 * record. The two halves meet through argument ids: build_settings_command registers them and
 * read_settings_command asks for the same strings, so a renamed id must change in both. Neither
 * half contacts the server or judges what a value contains; that is left to the handlers.
 */
#include "commands/settings/settings_args.h"

#include <fmt/core.h>

#include "args/messages.h"

namespace zw::settings_cmd {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Matches;

namespace {

constexpr const char* kIntegrationHelp = "Integration name (the file is integrations/<name>.json)";

// The grammar already marks these arguments as required, so the error appears when an id asked for
// here holds no text in the parse. fmt::runtime skips the compile-time check of the template,
// whose placeholders must therefore fit the single id passed.
Result<std::string> required(const Matches& m, std::string_view id) {
  std::optional<std::string> v = m.get_text(id);
  if (!v) return Error(fmt::format(fmt::runtime(cli::args::text::kReaderMissing), id));
  return std::move(*v);
}

}  // namespace

void build_settings_command(Command& settings) {
  Command show("show");
  show.about_text("List an owner's shared integration settings (members only)");
  show.arg(Arg::positional("owner", "Owner handle (default: this directory's page owner, else you)").named("OWNER"));
  settings.subcommand(std::move(show));

  Command get("get");
  get.about_text("Print one integration's settings file, e.g. `get zorv autodesk-aps`");
  get.arg(Arg::positional("owner", "Owner handle").named("OWNER").required());
  get.arg(Arg::positional("integration", kIntegrationHelp).named("INTEGRATION").required());
  settings.subcommand(std::move(get));

  Command set("set");
  set.about_text(
      "Write one integration's settings by dot path (clientId=...) or from a file. Never a secret: those belong in "
      "page secrets");
  set.arg(Arg::positional("owner", "Owner handle").named("OWNER").required());
  set.arg(Arg::positional("integration", kIntegrationHelp).named("INTEGRATION").required());
  // Zero edits must parse, because `--file` alone is a valid call; set_integration_settings
  // rejects a call that has neither.
  set.arg(Arg::positional("edits", "Zero or more <dot.path>=<value> edits applied over the current file")
              .named("EDITS")
              .many());
  set.arg(Arg::option("file", "file", "Replace the whole file with this JSON document instead (at most 16 MiB)").named("FILE").path());
  set.arg(Arg::option("message", "message", "Commit message").short_flag('m').named("MESSAGE"));
  settings.subcommand(std::move(set));
}

Result<SettingsCommand> read_settings_command(const Matches& settings) {
  const Matches* sub = settings.subcommand();
  if (sub == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  const std::string_view name = settings.subcommand_name();
  // An absent owner stays absent in the record, and run_show resolves the default later.
  if (name == "show") return SettingsCommand{Show{sub->get_text("owner")}};
  if (name == "get") {
    Get g;
    g.owner = ZW_TRY(required(*sub, "owner"));
    g.integration = ZW_TRY(required(*sub, "integration"));
    return SettingsCommand{std::move(g)};
  }
  if (name == "set") {
    Set s;
    s.owner = ZW_TRY(required(*sub, "owner"));
    s.integration = ZW_TRY(required(*sub, "integration"));
    s.edits = sub->get_texts("edits");
    s.file = sub->get_text("file");
    s.message = sub->get_text("message");
    return SettingsCommand{std::move(s)};
  }
  // Reached when a subcommand is registered above without a branch here.
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

}  // namespace zw::settings_cmd
