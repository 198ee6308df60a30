/*
 * Carries an install request from the command line to the settings of one run. The grammar
 * declares arguments under ids that the reader looks up again as the same strings, so both must
 * change together. The options step then merges the flags with environment switches and leaves the
 * references behind; those are read separately to find exact pins.
 */
#include "commands/pkg/install_args.h"

#include <algorithm>

#include "client/page_ref.h"
#include "core/semver.h"
#include "support/utf8.h"

namespace zw::pkg {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Matches;

void install_args_grammar(Command& verb) {
  verb.arg(Arg::positional("refs", "Packages to install (owner/slug[@spec]); empty reinstalls from .installed.json")
               .named("REFS")
               .many());
  verb.arg(Arg::option("org", "org", "Resolve bare slugs under this org's namespace first, by HANDLE").named("ORG"));
  verb.arg(Arg::flag("dev", "dev", "Include root packages' devDependencies").short_flag('D'));
  verb.arg(Arg::flag("allow_unsigned", "allow-unsigned", "Install even when integrity/signature can't be verified"));
  verb.arg(Arg::flag("allow_sudo", "allow-sudo", "Permit a package's install script to run as root"));
  verb.arg(Arg::flag("ignore_scripts", "ignore-scripts", "Skip running install/postinstall scripts"));
  verb.arg(Arg::option("platform", "platform", "Resolve for a specific platform (windows|macos|linux|any)")
               .named("PLATFORM"));
}

Result<InstallArgs> read_install_args(const Matches& verb) {
  InstallArgs a;
  a.refs = verb.get_texts("refs");
  a.org = verb.get_text("org");
  a.dev = verb.get_flag("dev");
  a.allow_unsigned = verb.get_flag("allow_unsigned");
  a.allow_sudo = verb.get_flag("allow_sudo");
  a.ignore_scripts = verb.get_flag("ignore_scripts");
  a.platform = verb.get_text("platform");
  return a;
}

InstallOptions install_options(const InstallArgs& args) { return install_options(args, env::process_lookup()); }

// Only the three permission switches have environment variables; org, dev and platform come from
// the arguments alone.
InstallOptions install_options(const InstallArgs& args, const env::Lookup& lookup) {
  const auto on = [&](const char* name) {
    const std::optional<std::string> value = lookup(name);
    // A value such as "true" or "01" leaves the switch off.
    return value && utf8::is_valid(*value) && *value == "1";
  };
  InstallOptions o;
  o.org = args.org;
  o.dev = args.dev;
  o.allow_unsigned = args.allow_unsigned || on("ZORVPKG_ALLOW_UNSIGNED");
  // Either variable is enough, and the second is read only when the first is not "1".
  o.allow_sudo = args.allow_sudo || on("ZORVPKG_ALLOW_SUDO") || on("ZORV_WIKI_ALLOW_SUDO");
  o.ignore_scripts = args.ignore_scripts || on("ZORVPKG_IGNORE_SCRIPTS");
  o.platform = args.platform;
  return o;
}

std::vector<std::string> pinned_names(const std::vector<std::string>& refs) {
  std::vector<std::string> out;
  for (const std::string& ref : refs) {
    PackageSpec spec = split_package_spec(ref);
    if (parse_semver(spec.version)) out.push_back(std::move(spec.name));
  }
  // std::unique drops only neighbouring duplicates, so the sort must come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace zw::pkg
