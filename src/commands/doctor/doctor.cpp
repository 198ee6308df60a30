/*
 * Builds one JSON report on the local set-up and then on the wiki, gathering hints for the
 * problems met on the way. Local facts go in first because they need no connection; then a client
 * is built, /health is asked, and /auth/me follows only when a token was found. A failed check
 * becomes a part of the report with `ok` false, and only a configuration that cannot be loaded
 * returns an error.
 */
#include "commands/doctor/doctor.h"

#include <fmt/core.h>
#include <sys/stat.h>

#include "client/api_client.h"
#include "client/credentials.h"
#include "client/deployment.h"
#include "config/config.h"
#include "hints/hints.h"
#include "platform/fd.h"
#include "support/json_util.h"
#include "telemetry/telemetry.h"

namespace zw::commands {

namespace {

// An absent member becomes null, so the key still appears in the report.
Json member_or_null(const Json& reply, const char* key) {
  const Json* v = json::find(reply, key);
  return v != nullptr ? *v : Json();
}

}  // namespace

Result<void> run_doctor(const DoctorEnvironment& environment, output::Printer& printer) {
  // An unset loader stands for a default configuration. One that fails ends the run here, before
  // anything is printed.
  const Config config = ZW_TRY(environment.load_config ? environment.load_config() : Result<Config>(Config{}));
  const CredentialSources& sources = environment.client.credentials;

  // The token is reduced to yes or no at once, and its text is not kept for the report.
  const bool token_present = resolve_token(config, sources).has_value();
  Json report = Json::object();
  report["registry"] = address_for_messages(registry_url(config, sources));
  report["token_present"] = token_present;
  report["token_source"] = token_source(config, sources);
  report["insecure_tls"] = insecure_tls_requested(config, sources.env);
  // An unset function is turned into an error, so it and a failed lookup both end as a null path.
  if (auto path = environment.config_path ? environment.config_path() : Result<std::filesystem::path>(Error("")); path)
    report["config_path"] = platform::path_text(*path);
  else
    report["config_path"] = nullptr;
  report["platform"] = deployment::kPlatformJoined;
  const bool opted_out = environment.telemetry_opted_out && environment.telemetry_opted_out();
  // Opting out is tested first and wins: with a token and an opt-out both present, the text is
  // "off (opted out ...)".
  report["telemetry"] = opted_out       ? "off (opted out via DO_NOT_TRACK / ZORV_WIKI_NO_TELEMETRY)"
                        : token_present ? "on: one authenticated invoke/day (opt out: DO_NOT_TRACK=1)"
                                        : "off (no token; anonymous usage is never reported)";
  const std::vector<std::string> resolutions = find_path_resolutions(sources.env);
  report["path_resolutions"] = resolutions;

  Hints hints;
  auto home = sources.folders.home();
  if (auto shadowed = check_path_shadowing(resolutions, home ? std::optional(*home) : std::nullopt))
    hints.push_back(std::move(*shadowed));

  auto client = build_api_client(config, environment.client);
  // Neither request can be made without a client, so this report ends early, with no `health` or
  // `auth` member, and still counts as a success.
  if (!client) {
    const std::string text = client.error().text();
    report["client"] = Json{{"ok", false}, {"error", text}};
    hints.push_back(hints::make_error_hint("CLIENT_BUILD_FAILED", text));
    printer.ok(std::move(report), std::move(hints));
    return ok();
  }

  // Three outcomes: no reply, a reply outside 2xx, or a good one. A 503 gives `http_status` 503
  // and the REGISTRY_UNHEALTHY hint, and the token check below runs all the same.
  if (auto health = client->request("GET", "/health"); !health) {
    report["health"] = Json{{"ok", false}, {"error", health.error().text()}};
    hints.push_back(hints::add_hint_action(hints::make_error_hint("NETWORK", "could not reach the registry"),
                                           "check connectivity and ZORV_WIKI_REGISTRY"));
  } else if (!is_2xx(health->status)) {
    report["health"] = Json{{"ok", false}, {"http_status", health->status}};
    hints.push_back(hints::add_hint_action(
        hints::make_error_hint("REGISTRY_UNHEALTHY", fmt::format("/health returned {}", health->status)),
        "check the registry URL"));
  } else {
    report["health"] = Json{{"ok", true},
                            {"service", member_or_null(health->body, "service")},
                            {"version", member_or_null(health->body, "version")}};
  }

  constexpr std::string_view kSetToken = "zorv-wiki auth token --set <TOKEN>";
  if (!token_present) {
    report["auth"] = Json{{"ok", false}, {"reason", "no token"}};
    hints.push_back(hints::add_hint_cmd(
        hints::add_hint_action(hints::make_warn_hint("NO_TOKEN", "no API token found"),
                               "inside an Zorv container this is normally read from /var/run/zorv/api-key"),
        kSetToken));
  } else if (auto me = client->request("GET", "/auth/me"); !me) {
    // The health check already speaks for the connection.
    report["auth"] = Json{{"ok", false}, {"error", me.error().text()}};
  } else if (!is_2xx(me->status)) {
    // Any status outside 2xx lands here, a 500 as well as a 401, which is why the hint says the
    // token "may" be invalid.
    report["auth"] = Json{{"ok", false}, {"http_status", me->status}};
    hints.push_back(hints::add_hint_cmd(
        hints::add_hint_action(hints::make_warn_hint("TOKEN_REJECTED", fmt::format("/auth/me returned {}", me->status)),
                               "the token may be invalid for this registry"),
        kSetToken));
  } else {
    // A reply without a `user` member is reported whole.
    const Json* user = json::find(me->body, "user");
    report["auth"] = Json{{"ok", true}, {"user", user != nullptr ? *user : me->body}};
  }

  printer.ok(std::move(report), std::move(hints));
  return ok();
}

// Failed checks still give 0, since they are findings of the report; only an error from run_doctor
// is passed on.
Result<int> run_doctor_command(const cli::Doctor&, const DoctorEnvironment& environment) {
  output::Printer printer = output::process_printer();
  ZW_TRY_VOID(run_doctor(environment, printer));
  return 0;
}

Result<int> run_doctor_command(const cli::Doctor& args, const Context&) {
  // Doctor builds its own client, so a configuration that cannot make one is reported, not fatal.
  DoctorEnvironment environment;
  // These run only when run_doctor calls them, so a load failure surfaces there. `client` stays at
  // its defaults.
  environment.load_config = [] { return load_config(); };
  environment.config_path = [] { return zw::config_path(); };
  environment.telemetry_opted_out = [] { return telemetry::telemetry_opted_out(); };
  return run_doctor_command(args, environment);
}

}  // namespace zw::commands
