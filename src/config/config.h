#pragma once
// The configuration record stored as config.json: where it lives, its strict reader, its
// byte-exact writer, and the locked read-change-write that every setter uses.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folders.h"
#include "support/error.h"

namespace zw {

struct Config {
  std::optional<std::string> registry_url;
  std::optional<std::string> api_token;
  std::optional<bool> insecure;  // only an explicit true turns insecure mode on
  // Ordered by name bytes; absent (never defined) differs from present but empty.
  std::optional<std::map<std::string, std::string>> aliases;
  bool operator==(const Config&) const = default;
};

inline constexpr std::string_view kConfigFileName = "config.json";

// <roaming app data>/zorv-wiki/config.json, or "Could not determine config directory".
Result<std::filesystem::path> config_path();
Result<std::filesystem::path> config_path(const platform::KnownFolders& folders);

// Parses the text of config.json. Strict: a byte-order mark, text after the value, a key given
// twice, a value of the wrong type are errors naming the line and column.
Result<Config> deserialize_config(std::string_view text);

// The file's exact bytes: pretty JSON, two-space indentation, the three scalar keys always,
// `aliases` only when present, no line break after the closing brace.
std::string serialize_config(const Config& config);

// A missing file is an empty Config; an unreadable one is "Failed to read config at {path}";
// a malformed one is the reader's error. Never creates anything.
Result<Config> load_config();
Result<Config> load_config_at(const std::filesystem::path& path);

Result<void> save_config_at(const std::filesystem::path& path, const Config& config);

// Read, change and write under one hold of the lock, so concurrent writers never lose each
// other's change. A load or change failure writes nothing and leaves the file as it was.
using ConfigChange = std::function<Result<void>(Config&)>;
Result<Config> update_config_at(const std::filesystem::path& path, const ConfigChange& change);

// Puts one alias into the map, creating the map when it is absent.
void alias_map_insert(Config& config, std::string name, std::string expansion);

}  // namespace zw
