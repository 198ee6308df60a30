/*
 * Finds, reads and parses the file in turn and folds a failure of each step into the same empty
 * result, so callers cannot tell a missing package.json from a broken one.
 */
#include "commands/pkg/install/package_json.h"

#include "core/package_files/package_files.h"
#include "platform/fd.h"
#include "support/json_util.h"

namespace zw::pkg {

std::optional<Json> read_installed_package_json(const std::filesystem::path& package_dir) {
  auto file = resolve_package_file(package_dir, "package.json");
  if (!file) return std::nullopt;
  auto text = platform::read_utf8_file(*file);
  if (!text) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace zw::pkg
