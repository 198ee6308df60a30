#include "config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/core.h>

#include "platform/atomic_write.h"
#include "platform/fd.h"
#include "platform/lock.h"
#include "platform/regular_file.h"
#include "support/utf8.h"

namespace zw {
namespace {

std::filesystem::path lock_path_for(const std::filesystem::path& path) {
  std::filesystem::path lock = path;
  lock += ".lock";
  return lock;
}

Result<void> make_folder(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) return ok();
  // The folder holds the token: owner only.
  return platform::create_private_folder(folder);
}

// Writes the bytes; the caller holds the lock.
Result<void> write_config(const std::filesystem::path& path, const Config& config) {
  platform::AtomicWriteOptions options;
  options.mode = 0600;  // the file holds the token in plain text
  options.force_mode = true;
  options.sweep_orphans = true;  // every writer holds config.json.lock
  return platform::write_file_atomic(path, serialize_config(config), options);
}

// Opened without blocking and read only when it is a regular file: a FIFO or a device at the
// file's place is refused instead of holding up every command at start-up.
Result<std::optional<std::string>> read_whole(const std::filesystem::path& path) {
  std::optional<std::string> text = ZW_TRY(platform::read_regular_file_checked(path));
  if (text && !utf8::is_valid(*text)) return Error(std::string("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace

Result<std::filesystem::path> config_path() { return config_path(platform::KnownFolders{}); }

Result<std::filesystem::path> config_path(const platform::KnownFolders& folders) {
  auto folder = folders.roaming_program_folder();
  if (!folder) return Error(std::string("Could not determine config directory"));
  return *folder / std::string(kConfigFileName);
}

Result<Config> load_config() {
  std::filesystem::path path = ZW_TRY(config_path());
  return load_config_at(path);
}

Result<Config> load_config_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Config{};
  auto text = read_whole(path);
  if (!text) {
    Error e = std::move(text.error());
    e.push_context(fmt::format("Failed to read config at {}", platform::path_text(path)));
    return e;
  }
  if (!*text) return Config{};  // gone since the check above
  Result<Config> config = deserialize_config(**text);
  if (!config) {
    // The reader's words say where in the file; these say which file.
    const bool wrong_type = config.error().outermost().starts_with("invalid type");
    const std::string shown = platform::path_text(path);
    config.error().push_context(wrong_type ? fmt::format("{} does not hold a valid configuration", shown)
                                           : fmt::format("{} is not valid JSON", shown));
  }
  return config;
}

Result<void> save_config_at(const std::filesystem::path& path, const Config& config) {
  ZW_TRY_VOID(make_folder(path));
  platform::FileLock lock = ZW_TRY(platform::FileLock::acquire(lock_path_for(path)));
  return write_config(path, config);
}

Result<Config> update_config_at(const std::filesystem::path& path, const ConfigChange& change) {
  ZW_TRY_VOID(make_folder(path));
  platform::FileLock lock = ZW_TRY(platform::FileLock::acquire(lock_path_for(path)));
  Config config = ZW_TRY(load_config_at(path));
  ZW_TRY_VOID(change(config));
  ZW_TRY_VOID(write_config(path, config));
  return config;
}

void alias_map_insert(Config& config, std::string name, std::string expansion) {
  if (!config.aliases) config.aliases.emplace();
  (*config.aliases)[std::move(name)] = std::move(expansion);
}

}  // namespace zw
