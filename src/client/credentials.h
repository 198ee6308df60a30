#pragma once
// Where the wiki is, which token to present and where it came from, whether certificate checks
// are off, and the two per-run request settings of start-up.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "support/error.h"

namespace zw {

inline constexpr std::string_view kContainerKeyFile = "/var/run/zorv/api-key";

// What the credential readers look at: the environment, the known folders and the container key
// file. The default reads the process; tests hand in their own.
struct CredentialSources {
  env::Lookup env = env::process_lookup();
  platform::KnownFolders folders;
  std::filesystem::path key_file{std::string(kContainerKeyFile)};
};

// The base address: ZORV_WIKI_REGISTRY, ZORVPKG_REGISTRY (each when not blank), the stored
// registry_url, or the built-in address; trailing "/" removed.
std::string registry_url(const Config& config);
std::string registry_url(const Config& config, const CredentialSources& sources);

std::optional<std::string> resolve_token(const Config& config);
std::optional<std::string> resolve_token(const Config& config, const CredentialSources& sources);

// The label of the source resolve_token would use now ("env:ZORV_WIKI_TOKEN", ... or "none").
std::string token_source(const Config& config);
std::string token_source(const Config& config, const CredentialSources& sources);

// ZORV_WIKI_INSECURE exactly "true" or "1" (untrimmed, case-sensitive).
bool insecure_env_requested(const env::Lookup& env);
// The stored insecure flag when explicitly true, or the environment's request.
bool insecure_tls_requested(const Config& config);
bool insecure_tls_requested(const Config& config, const env::Lookup& env);

std::optional<std::filesystem::path> ambient_session_path();
std::optional<std::filesystem::path> ambient_session_path(const platform::KnownFolders& folders);
std::optional<std::string> platform_cli_token();
std::optional<std::string> platform_cli_token(const platform::KnownFolders& folders);
// The `session_token` member of the JSON file at `path`, trimmed; nothing when absent or blank.
std::optional<std::string> read_session_token(const std::filesystem::path& path);

// Whether this run asks for background build priority.
Result<bool> resolve_build_priority(const std::optional<std::string>& option, const std::optional<std::string>& env_value);

// The accepted (trimmed) admin-override reason, or nothing without the option.
Result<std::optional<std::string>> validate_admin_override(const std::optional<std::string>& option);

}  // namespace zw
