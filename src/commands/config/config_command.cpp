/*
 * Defines the command line of `config`, turns a parsed match into one record of the variant, and
 * runs that record against the configuration file. The argument ids declared in
 * build_config_command are the strings read_config_command asks for, so an id renamed in one must
 * change in the other. The run that takes a context builds the sources and printer, then hands
 * over to the run with explicit ones. There `path` and `show` answer and return first; the setters
 * share the code below them and end in one common print.
 */
#include "commands/config/config_command.h"

#include <string>
#include <utility>

#include <fmt/core.h>

#include "args/messages.h"
#include "client/deployment.h"
#include "client/url.h"
#include "config/config.h"
#include "hints/hints.h"
#include "platform/fd.h"

namespace zw::config_cmd {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Matches;

namespace {

// The order carries meaning: read_config_command takes index 0 as true, so "true" must stay first.
constexpr cli::args::PossibleValue kBooleanWords[] = {{"true", ""}, {"false", ""}};

// Formatted once, at the first call, and kept in a static string, so the returned view does not
// dangle when the function ends.
std::string_view url_help() {
  static const std::string text = fmt::format("e.g. {}, or your own staging host", deployment::kPublicBaseUrl);
  return text;
}

// The template goes through fmt::runtime, so its placeholders are checked when the message is
// made, not at build time.
Error reader_missing(std::string_view id) {
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderMissing), id));
}

Hint saved_hint(std::string message) { return hints::make_info_hint("CONFIG_SAVED", std::move(message)); }

}  // namespace

void build_config_command(Command& config) {
  config.require_subcommand().help_when_bare();

  Command show("show");
  show.about_text("Show the resolved configuration");
  config.subcommand(std::move(show));

  Command set_registry("set-registry");
  set_registry.about_text("Set the registry base URL");
  // Members are named by argument id, so this has to match the positional declared next.
  set_registry.group({.id = "SetRegistry", .members = {"url"}});
  set_registry.arg(Arg::positional("url", url_help()).named("URL").required());
  config.subcommand(std::move(set_registry));

  Command set_token("set-token");
  set_token.about_text("Set the API token");
  set_token.group({.id = "SetToken", .members = {"token"}});
  set_token.arg(
      Arg::positional("token", "The bearer token value (stored in the CLI config file)").named("TOKEN").required().secret());
  config.subcommand(std::move(set_token));

  Command set_insecure("set-insecure");
  set_insecure.about_text("Accept self-signed TLS certs (for the staging registry): true | false");
  set_insecure.group({.id = "SetInsecure", .members = {"value"}});
  // The value is required and limited to the two words, so a bare `set-insecure` is refused
  // instead of being taken for either state.
  set_insecure.arg(Arg::positional("value",
                                   "true | false (explicit; an earlier version took this as a flag, which made "
                                   "`set-insecure true` unparseable)")
                       .named("VALUE")
                       .one_of(kBooleanWords)
                       .required());
  config.subcommand(std::move(set_insecure));

  Command path("path");
  path.about_text("Print the config file path");
  config.subcommand(std::move(path));
}

Result<ConfigCommand> read_config_command(const Matches& config) {
  const Matches* sub = config.subcommand();
  // The definition already requires a subcommand and its values. This error and the reader_missing
  // ones below cover a reader that no longer agrees with the definition.
  if (sub == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  std::string_view name = config.subcommand_name();
  if (name == "show") return ConfigCommand{Show{}};
  if (name == "set-registry") {
    auto url = sub->get_text("url");
    if (!url) return reader_missing("url");
    return ConfigCommand{SetRegistry{std::move(*url)}};
  }
  if (name == "set-token") {
    auto token = sub->get_text("token");
    if (!token) return reader_missing("token");
    return ConfigCommand{SetToken{std::move(*token)}};
  }
  if (name == "set-insecure") {
    auto choice = sub->get_choice("value");
    if (!choice) return reader_missing("value");
    // get_choice gives the position in kBooleanWords: `true` is 0 and stores true, `false` is 1
    // and stores false.
    return ConfigCommand{SetInsecure{*choice == 0}};
  }
  if (name == "path") return ConfigCommand{Path{}};
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

// Only the folders come from the context; the other sources keep their defaults. A failure leaves
// through ZW_TRY_VOID as an error, so 0 is the one exit code given here.
Result<int> run_config_command(const ConfigCommand& command, const commands::Context& context) {
  output::Printer printer = output::process_printer();
  CredentialSources sources;
  sources.folders = context.folders;
  ZW_TRY_VOID(run_config_command(command, sources, printer));
  return 0;
}

Result<void> run_config_command(const ConfigCommand& command, const CredentialSources& sources,
                                output::Printer& printer) {
  // Kept as a result and unwrapped by each branch. The move in the `path` branch cannot hurt the
  // setters, because that branch returns.
  auto path = config_path(sources.folders);

  if (std::holds_alternative<Path>(command)) {
    std::filesystem::path p = ZW_TRY(std::move(path));
    Json data = Json::object();
    data["config_path"] = platform::path_text(p);
    printer.ok(std::move(data), {});
    return ok();
  }

  if (std::holds_alternative<Show>(command)) {
    Config config = ZW_TRY(path ? load_config_at(*path) : Result<Config>(path.error()));
    Json data = Json::object();
    // Addresses pass through address_for_messages before they are printed, here and in
    // `set-registry`.
    data["registry"] = address_for_messages(registry_url(config, sources));
    // Only whether a token resolves is reported, not the token.
    data["token_present"] = resolve_token(config, sources).has_value();
    data["token_source"] = token_source(config, sources);
    data["insecure_tls"] = insecure_tls_requested(config, sources.env);
    data["config_path"] = path ? Json(platform::path_text(*path)) : Json(nullptr);
    printer.ok(std::move(data), {});
    return ok();
  }

  // The setters: one locked read-change-write each.
  std::filesystem::path file = ZW_TRY(std::move(path));
  Json data = Json::object();
  Hints hints;
  if (const auto* set = std::get_if<SetRegistry>(&command)) {
    // The callback changes one field of the Config it is handed and leaves the others as loaded.
    // The Config that comes back is used to resolve the address below.
    Config saved = ZW_TRY(update_config_at(file, [&](Config& c) -> Result<void> {
      c.registry_url = set->url;
      return ok();
    }));
    // The data holds the address resolved from the saved configuration and the sources, while the
    // hint names the address just given.
    data["registry"] = address_for_messages(registry_url(saved, sources));
    hints.push_back(saved_hint(fmt::format("registry set to {}", address_for_messages(set->url))));
  } else if (const auto* set_token = std::get_if<SetToken>(&command)) {
    (void)ZW_TRY(update_config_at(file, [&](Config& c) -> Result<void> {
      c.api_token = set_token->token;
      return ok();
    }));
    // What was stored, not which source requests will use; the token is never echoed.
    data["token_present"] = true;
    data["token_source"] = "config";
    hints.push_back(saved_hint("token saved to config"));
  } else if (const auto* insecure = std::get_if<SetInsecure>(&command)) {
    (void)ZW_TRY(update_config_at(file, [&](Config& c) -> Result<void> {
      c.insecure = insecure->value;
      return ok();
    }));
    // The stored value, as with the token, not what insecure_tls_requested would resolve.
    data["insecure_tls"] = insecure->value;
    hints.push_back(saved_hint(fmt::format("insecure TLS set to {}", insecure->value ? "true" : "false")));
  }
  // A failed update has already left through ZW_TRY, so no "saved" hint is printed for it.
  printer.ok(std::move(data), std::move(hints));
  return ok();
}

}  // namespace zw::config_cmd
