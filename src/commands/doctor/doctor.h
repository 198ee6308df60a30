#pragma once
// `doctor`: one report on the local set-up and the connection to the wiki. It builds its own
// client, so a configuration that cannot make one is reported instead of ending the run, and it
// shows only whether there is a token and where it comes from, never the token.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/doctor/doctor_args.h"
#include "commands/common/path_shadowing.h"
#include "commands/common/context.h"
#include "client/api_client.h"
#include "config/config.h"
#include "output/output.h"
#include "platform/env.h"
#include "support/error.h"
#include "support/hint.h"

namespace zw::commands {

// What the doctor reads beside the wiki. The configuration module and telemetry provide the
// three functions; the credential sources (environment, known folders, key file) are the
// process's unless a test hands in its own.
struct DoctorEnvironment {
  std::function<Result<Config>()> load_config;
  std::function<Result<std::filesystem::path>()> config_path;
  std::function<bool()> telemetry_opted_out;
  ClientEnvironment client;
};

// Prints the report through `printer`; fails only when the configuration cannot be loaded.
Result<void> run_doctor(const DoctorEnvironment& environment, output::Printer& printer);

// The report through the process printer, reading the machine through `environment`.
Result<int> run_doctor_command(const cli::Doctor& args, const DoctorEnvironment& environment);

// The dispatcher's entry (no client is built for it): the process's configuration and telemetry setting.
Result<int> run_doctor_command(const cli::Doctor& args, const Context& context);

}  // namespace zw::commands
