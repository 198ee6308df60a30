/*
 * Settles, from environment variables, the config and files on disk, which wiki address, token,
 * TLS leniency, build priority and admin reason a run uses. Token lookups go through one ordered
 * search, which tries each source in turn and stops at the first usable one; the token and the
 * name of its source are two views of that search's result. Sources that are absent, unreadable or
 * malformed count as empty, so the search moves on without an error. The build priority and the
 * admin reason are instead validated strictly and return an error. Overloads without sources or
 * folders fill in defaults and forward to the full ones.
 */
#include "client/credentials.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "client/deployment.h"
#include "platform/regular_file.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw {

namespace {

// A variable as text: nothing when absent or not valid UTF-8.
std::optional<std::string> text_var(const env::Lookup& env, const char* name) {
  auto v = env(name);
  if (!v || !utf8::is_valid(*v)) return std::nullopt;
  return v;
}

std::optional<std::string> non_blank_trimmed(std::string_view text) {
  auto t = utf8::trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Only a regular file is read (a FIFO at its place must not hold up start-up).
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  // Three outcomes collapse into "nothing" here: a read error, a result holding no text, and bytes
  // that are not UTF-8.
  Result<std::optional<std::string>> data = platform::read_regular_file_checked(path);
  if (!data || !*data || !utf8::is_valid(**data)) return std::nullopt;
  return std::move(**data);
}

// Unparsable JSON, a missing member and a blank value all give nothing, so a damaged file cannot
// stop the token search.
std::optional<std::string> json_string_member(const std::filesystem::path& path, std::string_view member) {
  auto text = read_text_file(path);
  if (!text) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed) return std::nullopt;
  auto value = json::string_field(*parsed, member);
  if (!value) return std::nullopt;
  return non_blank_trimmed(*value);
}

// The label views a string literal, so it stays valid after the search returns; the token is an
// owned copy.
struct Found {
  std::string token;
  std::string_view label;
};

// The six sources in order; the first non-empty trimmed token wins.
std::optional<Found> find_token(const Config& config, const CredentialSources& s) {
  // A variable that is set but blank does not end the search: with ZORV_WIKI_TOKEN as "  " and
  // ZORVPKG_TOKEN as " abc ", the result is "abc" labelled env:ZORVPKG_TOKEN.
  if (auto v = text_var(s.env, "ZORV_WIKI_TOKEN"))
    if (auto t = non_blank_trimmed(*v)) return Found{*t, "env:ZORV_WIKI_TOKEN"};
  if (auto v = text_var(s.env, "ZORVPKG_TOKEN"))
    if (auto t = non_blank_trimmed(*v)) return Found{*t, "env:ZORVPKG_TOKEN"};
  if (config.api_token)
    if (auto t = non_blank_trimmed(*config.api_token)) return Found{*t, "config"};
  // The label is fixed text and does not follow s.key_file when that points elsewhere.
  if (auto text = read_text_file(s.key_file))
    if (auto t = non_blank_trimmed(*text)) return Found{*t, "container:/var/run/zorv/api-key"};
  if (auto t = platform_cli_token(s.folders)) return Found{*t, "zorv-cli:~/.config/zorv-cli/config.json"};
  if (auto path = ambient_session_path(s.folders))
    if (auto t = read_session_token(*path)) return Found{*t, "ambient:~/.zorv/session.json"};
  return std::nullopt;
}

}  // namespace

std::string registry_url(const Config& config) { return registry_url(config, CredentialSources{}); }

std::string registry_url(const Config& config, const CredentialSources& s) {
  std::string base;
  auto from_env = [&](const char* name) -> bool {
    auto v = text_var(s.env, name);
    if (!v || utf8::trim(*v).empty()) return false;
    base = *v;
    return true;
  };
  // The second variable is looked up only when the first is absent, blank or not UTF-8; the config
  // and then the built-in address come last.
  if (!from_env("ZORV_WIKI_REGISTRY") && !from_env("ZORVPKG_REGISTRY")) {
    base = config.registry_url ? *config.registry_url : std::string(deployment::kPublicBaseUrl);
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Trailing slashes are gone by now: a base ending in "//" loses both.
  return base;
}

std::optional<std::string> resolve_token(const Config& config) { return resolve_token(config, CredentialSources{}); }

std::optional<std::string> resolve_token(const Config& config, const CredentialSources& sources) {
  auto found = find_token(config, sources);
  if (!found) return std::nullopt;
  return std::move(found->token);
}

std::string token_source(const Config& config) { return token_source(config, CredentialSources{}); }

// Runs the search afresh and reports only the label, so the token itself never appears in the
// result.
std::string token_source(const Config& config, const CredentialSources& sources) {
  auto found = find_token(config, sources);
  return found ? std::string(found->label) : std::string("none");
}

// The match is exact, with no trimming or case folding: "TRUE" or " 1" leaves checking on.
bool insecure_env_requested(const env::Lookup& env) {
  auto v = env("ZORV_WIKI_INSECURE");
  return v && (*v == "true" || *v == "1");
}

bool insecure_tls_requested(const Config& config) { return insecure_tls_requested(config, env::process_lookup()); }

// Either source is enough, so an explicit false in the config does not cancel the variable.
bool insecure_tls_requested(const Config& config, const env::Lookup& env) {
  return config.insecure.value_or(false) || insecure_env_requested(env);
}

std::optional<std::filesystem::path> ambient_session_path() { return ambient_session_path(platform::KnownFolders{}); }

std::optional<std::filesystem::path> ambient_session_path(const platform::KnownFolders& folders) {
  auto home = folders.home();
  if (!home) return std::nullopt;
  return *home / ".zorv" / "session.json";
}

std::optional<std::string> platform_cli_token() { return platform_cli_token(platform::KnownFolders{}); }

std::optional<std::string> platform_cli_token(const platform::KnownFolders& folders) {
  auto roaming = folders.roaming_app_data();
  if (!roaming) return std::nullopt;
  return json_string_member(*roaming / "zorv-cli" / "config.json", "api_token");
}

std::optional<std::string> read_session_token(const std::filesystem::path& path) {
  return json_string_member(path, "session_token");
}

// The option wins by being present; its text is not examined, and the variable is then not
// validated either. Without it, a blank variable counts as unset, " Background " is accepted, and
// any other value is an error.
Result<bool> resolve_build_priority(const std::optional<std::string>& option,
                                    const std::optional<std::string>& env_value) {
  if (option) return true;
  if (!env_value) return false;
  auto value = utf8::trim(*env_value);
  if (value.empty()) return false;
  if (ascii_iequals(value, "background")) return true;
  return Error::format("ZORV_WIKI_BUILD_PRIORITY must be \"{}\" or unset, not {}. Nothing was sent.", "background",
                       debug_quoted(value));
}

Result<std::optional<std::string>> validate_admin_override(const std::optional<std::string>& option) {
  if (!option) return std::optional<std::string>{};
  auto reason = utf8::trim(*option);
  // Length is counted in characters after trimming, both ends inclusive: "  fix typo  " counts as
  // 8 and is refused.
  auto count = utf8::char_count(reason);
  if (count < 10 || count > 300)
    return Error::format(
        "--admin-override needs a reason of 10 to 300 characters (got {}): say why this admin change is needed. "
        "Nothing was sent.",
        count);
  // Rejecting bytes outside 0x20 to 0x7E also keeps out CR and LF, which would end the header line
  // early.
  for (char c : reason) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E)
      return Error(
          "--admin-override: the reason travels as an HTTP header, so use plain ASCII letters, digits and "
          "punctuation. Nothing was sent.");
  }
  return std::optional<std::string>(std::string(reason));
}

}  // namespace zw
