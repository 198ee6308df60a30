#include "core/package/key_pin.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/core.h>

#include "core/package/store.h"
#include "platform/atomic_write.h"
#include "platform/fd.h"
#include "platform/file_reader.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw {

namespace {

Error not_valid_json(std::string_view shown_path) {
  return Error::format("{} is not valid JSON; fix or delete it", shown_path);
}
Error not_valid_json(const std::filesystem::path& path) {
  return not_valid_json(std::string_view(platform::path_text(path)));
}

// The pin file's object: empty when the file is missing. A file that is there but cannot be
// read or is not a JSON object stops the caller, so a damaged pin never silently resets to
// trusting whichever key is offered next.
// A pin file holds one short entry per registry.
constexpr platform::ReadCap kPinFileCap{"registry key pins", 4 * platform::kMiB};

Result<Json> read_pins(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Json::object();
    return not_valid_json(path);
  }
  // Only a regular file is read, so a FIFO or device in its place stops the caller at once.
  std::optional<std::string> bytes = ZW_TRY(platform::read_own_file(path, kPinFileCap));
  if (!bytes) return Json::object();
  return parse_registry_keys(*bytes, platform::path_text(path));
}

std::optional<RegistryKeyPin> pinned_entry(const Json& pins, std::string_view registry) {
  const Json* entry = json::find(pins, registry);
  if (!entry) return std::nullopt;
  auto key_id = json::string_field(*entry, "key_id");
  auto public_key = json::string_field(*entry, "public_key");
  if (!key_id || !public_key) return std::nullopt;
  return RegistryKeyPin{std::move(*key_id), std::move(*public_key)};
}

}  // namespace

Result<Json> parse_registry_keys(std::string_view bytes, std::string_view shown_path) {
  if (!utf8::is_valid(bytes)) return not_valid_json(shown_path);
  auto doc = json::parse(bytes);
  if (!doc || !doc->is_object()) return not_valid_json(shown_path);
  return std::move(*doc);
}

std::filesystem::path registry_keys_path() { return store_root() / ".cache" / "registry-keys.json"; }

Result<std::optional<RegistryKeyPin>> pin_registry_key(std::string_view registry,
                                                       const std::optional<RegistryKeyPin>& fetched,
                                                       const KeyPinSeams& seams) {
  ZW_TRY_VOID(open_store());
  const auto path = registry_keys_path();
  Json pins = ZW_TRY(read_pins(path));
  auto pinned = pinned_entry(pins, registry);

  if (pinned && fetched) {
    if (pinned->key_id == fetched->key_id) return pinned;
    return Error::format(
        "registry signing key for {} changed (pinned {}, now {}). If this is intentional, delete {}; otherwise you "
        "may be under attack.",
        registry, pinned->key_id, fetched->key_id, platform::path_text(path));
  }
  if (pinned) return pinned;
  if (!fetched) return std::optional<RegistryKeyPin>{};

  Json entry = Json::object();
  entry["key_id"] = fetched->key_id;
  entry["public_key"] = fetched->public_key;
  // An unusable entry of this registry is replaced where it stands.
  pins[std::string(registry)] = std::move(entry);

  (void)store_cache_dir();  // a failure shows in the write
  platform::AtomicWriteOptions options;
  options.mode = 0600;
  options.writer = seams.writer;
  ZW_TRY_VOID(platform::write_file_atomic(path, json::pretty(pins), options)
                  .context("writing key pin {}", platform::path_text(path)));
  return fetched;
}

}  // namespace zw
