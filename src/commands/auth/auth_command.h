#pragma once
// `auth`: show or store the token, clear it, and turn an identity the client already has into
// a single-use browser sign-in link (optionally opened in a workspace IDE webview tab through
// the maker's other command-line tool).
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "args/args.h"
#include "client/api_client.h"
#include "client/credentials.h"
#include "output/output.h"
#include "support/error.h"
#include "commands/common/context.h"

namespace zw::auth {

struct Token {
  std::optional<std::string> set;
  bool operator==(const Token&) const = default;
};
struct Login {
  std::optional<std::string> next{};
  std::optional<std::string> page{};
  bool open = false;
  std::string tab = "Wiki";
  bool operator==(const Login&) const = default;
};
struct Logout {
  bool operator==(const Logout&) const = default;
};

using AuthCommand = std::variant<Token, Login, Logout>;

// Adds `token`, `login` and `logout` to the `auth` definition (and makes one required).
void build_auth_command(cli::args::Command& auth);

// Reads the parse result of the `auth` level into its record.
Result<AuthCommand> auth_login_from_matches(const cli::args::Matches& auth);

// Runs the subcommand; prints through the output layer and returns the exit status (1 after a
// failed wiki reply); configuration and transport errors are returned.
Result<int> run_auth_command(const AuthCommand& command, const commands::Context& context);

// The same on given sources and printer; returns the exit status the caller must end with
// (0: done; 1: a failed reply has been printed).
Result<int> run_auth_command(const AuthCommand& command, const ApiClient& client, const CredentialSources& sources,
                             output::Printer& printer);

// The shown form of a token: never more than its first and last four characters.
std::string mask_token(std::string_view token);

// The same-origin path of a --next or --page value.
std::string login_return_path(std::string_view text);

// Runs `zorv-cli` with `args` (found on `path_value`, or this program's PATH); its standard
// output, or the error text.
struct PlatformCliResult {
  std::optional<std::string> out;
  std::string error;
};
PlatformCliResult run_platform_cli(const std::vector<std::string>& args, const std::optional<std::string>& path_value);

// Opens `url` in a webview tab named `tab`: "reused" or "created", or the error text.
struct WebviewResult {
  std::optional<std::string> word;
  std::string error;
};
WebviewResult open_in_ide_webview(const std::string& url, const std::string& tab,
                                  const std::optional<std::string>& path_value);

}  // namespace zw::auth
