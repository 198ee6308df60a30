#pragma once
// `pkg install` (and `pkg add`): the verb's arguments, the options of one install run with
// their environment switches, and the names the user pinned to an exact version.
#include <optional>
#include <string>
#include <vector>

#include "args/args.h"
#include "platform/env.h"
#include "support/error.h"

namespace zw::pkg {

struct InstallArgs {
  std::vector<std::string> refs;  // empty: reinstall what the installed index lists
  std::optional<std::string> org;
  bool dev = false;
  bool allow_unsigned = false;
  bool allow_sudo = false;
  bool ignore_scripts = false;
  std::optional<std::string> platform;  // not checked here; the registry receives it
  bool operator==(const InstallArgs&) const = default;
};

struct InstallOptions {
  std::optional<std::string> org;
  bool dev = false;
  bool allow_unsigned = false;
  bool allow_sudo = false;
  bool ignore_scripts = false;
  std::optional<std::string> platform;
  bool operator==(const InstallOptions&) const = default;
};

// Adds the verb's arguments to a fresh `install` or `add` definition.
void install_args_grammar(cli::args::Command& verb);

// Reads the matches of that verb.
Result<InstallArgs> read_install_args(const cli::args::Matches& verb);

// The run's options: a switch is on when its flag is given, else when its environment
// variable is exactly "1" (a value that is not UTF-8 counts as unset). A variable is read only
// when its flag is off.
InstallOptions install_options(const InstallArgs& args);
InstallOptions install_options(const InstallArgs& args, const env::Lookup& lookup);

// The sorted, distinct package names whose spec is an exact version.
std::vector<std::string> pinned_names(const std::vector<std::string>& refs);

}  // namespace zw::pkg
