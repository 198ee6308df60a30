#pragma once
// A package's install scripts: which of them run, the containment of their paths, and running
// one script file with bash (or through sudo) in the package folder.
#include <filesystem>
#include <string_view>

#include "commands/pkg/install_args.h"
#include "output/output.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::pkg {

// Where a script's output goes: `out` takes its standard output unless `json_mode` is on, then
// `err` takes both.
struct ScriptStreams {
  output::Sink& out;
  output::Sink& err;
  bool json_mode = false;
};

// Runs the plan entry's `install` and then `postinstall` script (JSON texts of its `scripts`
// object) in `package_dir`. Without `allow_sudo` a package that needs root has its scripts
// skipped with a line on standard error. The first failure ends the run.
Result<void> run_install_scripts(const Json& plan_entry, const std::filesystem::path& package_dir,
                                 std::string_view name, bool needs_sudo, const InstallOptions& options);
Result<void> run_install_scripts(const Json& plan_entry, const std::filesystem::path& package_dir,
                                 std::string_view name, bool needs_sudo, const InstallOptions& options,
                                 const ScriptStreams& streams);

// Runs one script with bash (`sudo bash` when `use_sudo`) in `package_dir` and waits for it;
// its output is shown after it ends. A missing script is the file system's error; a non-zero
// exit is "script exited with ...".
Result<void> run_package_script(const std::filesystem::path& script, const std::filesystem::path& package_dir,
                                bool use_sudo);
Result<void> run_package_script(const std::filesystem::path& script, const std::filesystem::path& package_dir,
                                bool use_sudo, const ScriptStreams& streams);

}  // namespace zw::pkg
