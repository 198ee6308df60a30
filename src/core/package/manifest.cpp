/*
 * Finds and parses a package directory's manifest and gives text access to its top-level keys.
 * load_manifest returns the document together with the bare name of the file it came from; the
 * accessors and manifest_set then work on that value in memory, and nothing here writes it back to
 * disk.
 */
#include "core/package/manifest.h"

#include <sys/stat.h>

#include "core/package/file_text.h"
#include "support/json_util.h"

namespace zw {

Result<Manifest> load_manifest(const std::filesystem::path& dir) {
  for (const char* name : {"package.json", "page.json"}) {
    std::filesystem::path path = dir / name;
    struct stat st {};
    // stat follows links, so a link whose target is gone counts as absent and the next name is
    // tried.
    if (::stat(path.c_str(), &st) != 0) continue;
    auto text = pkg_detail::read_utf8_file(path);
    if (!text) return Result<Manifest>(std::move(text).error()).context("reading {}", name);
    auto value = json::parse(*text);
    if (!value) {
      return Result<Manifest>(std::move(value).error())
          .context("failed to parse {} in {}", name, dir.string());
    }
    return Manifest{name, std::move(*value)};
  }
  return Error::format("no package.json or page.json in {}. Run `zorv-wiki pkg init <slug>` to scaffold one.",
                       dir.string());
}

Error package_json_parse_error(std::string_view message) {
  return Error::format("failed to parse package.json: {}", message);
}

std::optional<std::string> manifest_str(const Manifest& manifest, std::string_view key) {
  return json::string_field(manifest.value, key);
}

std::optional<std::string> manifest_slug(const Manifest& manifest) { return manifest_str(manifest, "slug"); }

std::optional<std::string> manifest_version(const Manifest& manifest) { return manifest_str(manifest, "version"); }

void manifest_set(Manifest& manifest, std::string_view key, std::string_view text) {
  // Without this check, operator[] would throw on an array or a text and would turn a null
  // document into an object.
  if (!manifest.value.is_object()) return;
  // ordered_json's operator[] replaces in place and appends new keys last.
  manifest.value[std::string(key)] = std::string(text);
}

}  // namespace zw
