#pragma once
// The brand guide document (`brand.json`): its local check before a push, the hints of its
// findings, and which file paths it may name.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/hint.h"
#include "support/json.h"

namespace zw::brand {

// The check's result: error findings ({"field", "message"} objects) stop a push; warnings don't.
struct BrandCheck {
  std::vector<Json> errors;
  std::vector<std::string> warnings;
};

// Checks `guide` for a push to `<owner>/brand`. With a directory, each referenced file must be a
// regular file below it or among `page_files` (the referenced paths the page already holds).
// Reads only file metadata; never fails.
BrandCheck validate_brand_json(const Json& guide, const std::optional<std::filesystem::path>& directory,
                               std::string_view owner, const std::set<std::string>& page_files);

// One BRAND_JSON_INVALID error hint per finding, "{field}: {message}".
Hints brand_error_hints(const std::vector<Json>& errors);
// One BRAND_JSON_WARNING hint per warning.
Hints brand_warning_hints(const std::vector<std::string>& warnings);

// The logo paths (text values, document order) then the font files of display, body and mono;
// sorted by bytes, repeats dropped.
std::vector<std::string> referenced_files(const Json& guide);

// Whether a referenced path stays inside the guide's folder: relative (no leading "/" or "\", no
// drive such as "C:"), each "/" segment not empty, "." or "..", and free of "\", NUL and controls.
// A path that fails is never stat'ed, read, asked for or written.
bool is_safe_guide_path(std::string_view path);

// Where a referenced path leads in the guide's folder on this disk.
struct GuideFile {
  enum class Place : unsigned char {
    outside,  // unsafe as written, or it leaves the folder through a link: never read or asked for
    absent,   // inside, but no regular file stands there (missing, a folder, a device)
    file,     // a regular file inside the folder, at `real` (links resolved)
  };
  Place place = Place::absent;
  std::filesystem::path real;
};
GuideFile locate_guide_file(const std::filesystem::path& directory, std::string_view path);

}  // namespace zw::brand
