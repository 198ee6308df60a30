#pragma once
// The host label sent as X-Zorv-Host and the background-run marker sent as X-Zorv-Run.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace zw {

// HOST_IDENTITY: computed on first use, once per process.
const std::string& host_identity();

// The label by precedence: the environment value, the host file's first line, "cloud" when the
// key file exists, else the platform word.
std::string host_identity_from_sources(const std::optional<std::string>& env_value,
                                       const std::optional<std::filesystem::path>& host_file,
                                       const std::filesystem::path& key_file, std::string_view platform_word);

// Trim, sanitize, trim again.
std::string clean_host_value(std::string_view text);
// Keeps ASCII letters, digits, space and "+-./_", at most 80 of them.
std::string sanitize_host_label(std::string_view text);

// ZORV_RUN, trimmed, is "background" in any ASCII case. Read afresh on every call.
bool run_in_background();
bool run_in_background(const env::Lookup& env);

}  // namespace zw
