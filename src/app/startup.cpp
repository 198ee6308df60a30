#include "app/startup.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "app/cli.h"
#include "app/dispatch.h"
#include "client/credentials.h"
#include "commands/alias/alias_command.h"
#include "commands/discover/auto.h"
#include "help/help.h"
#include "output/output.h"
#include "platform/env.h"
#include "platform/exe_path.h"
#include "support/process_settings.h"
#include "telemetry/telemetry.h"

namespace zw::cli {

void remove_stale_old_exe() {
  auto exe = platform::executable_path();
  if (!exe) return;
  const std::filesystem::path old = platform::side_file(*exe, platform::SideFile::old_exe);
  (void)::unlink(old.c_str());
}

bool json_mode_requested(std::span<const std::string> words, const std::optional<std::string>& env_json) {
  for (const std::string& w : words)
    if (w == "--json") return true;
  return env_json && (*env_json == "true" || *env_json == "1");
}

std::string admin_override_note(const std::string& reason) {
  return fmt::format(
      "note: --admin-override: this run's writes to pages that are not yours go through as an admin change, "
      "recorded with the reason \"{}\"",
      reason);
}

int run_main(int argc, char** argv) {
  remove_stale_old_exe();

  const std::string program = argc > 0 && argv[0] != nullptr ? std::string(argv[0]) : std::string("zorv-wiki");
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);

  words = alias::expand_alias(std::move(words));

  if (help::HelpOutcome h = help::intercept_help(words); h.handled) output::exit_process(h.status);

  settings::set_json_mode(json_mode_requested(words, env::get("ZORV_WIKI_JSON")));

  Cli cli = cli_from_matches(program, words);

  // The prompt hook must never fail, report or wait: it skips the rest of start-up.
  if (const auto* d = std::get_if<Discover>(&cli.command)) {
    if (const auto* s = std::get_if<discover::Suggest>(&d->command); s != nullptr && s->hook) {
      discover::run_suggest_hook();
      output::exit_process(0);
    }
  }

  Result<bool> background = resolve_build_priority(cli.build_priority, env::get("ZORV_WIKI_BUILD_PRIORITY"));
  if (!background) output::exit_with_error(background.error());
  settings::set_build_priority_background(*background);

  Result<std::optional<std::string>> reason = validate_admin_override(cli.admin_override);
  if (!reason) output::exit_with_error(reason.error());
  if (*reason) {
    const std::string line = admin_override_note(**reason) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    settings::set_admin_override_reason(std::move(**reason));
  }

  // The report runs beside the command; its outcome is never looked at.
  const telemetry::TelemetryTask report = telemetry::TelemetryTask::start();

  Result<int> result = dispatch_command(std::move(cli));

  // A command that printed its own failure ends at once, as it always has; a report still
  // under way after the wait is left to end with the process.
  if (!result && result.error().printed_status()) return *result.error().printed_status();
  (void)report.wait_at_most(telemetry::kStartupWait);

  return output::finish(result);
}

}  // namespace zw::cli
