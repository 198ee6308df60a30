/*
 * Checks a brand guide's JSON and finds the files it names. validate_brand_json walks the document
 * section by section and collects all its findings, errors apart from warnings, instead of
 * stopping at the first. When a directory is given, it also asks locate_guide_file whether each
 * font or logo is a regular file there, missing, or outside, and a missing one may still be
 * covered by the files already on the page. The hint builders then turn the findings into
 * printable advice.
 */
#include "commands/brand/brand_guide.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fmt/core.h>

#include "hints/hints.h"
#include "platform/atomic_write.h"
#include "platform/real_path.h"
#include "support/safe_name.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::brand {
namespace {

constexpr std::array<std::string_view, 3> kRoles = {"display", "body", "mono"};
constexpr std::array<std::string_view, 4> kFontExtensions = {"woff2", "woff", "ttf", "otf"};
constexpr std::array<std::string_view, 5> kLogoExtensions = {"svg", "png", "webp", "jpg", "jpeg"};
constexpr std::array<std::string_view, 14> kSystemFontFamilies = {
    "ui-monospace", "ui-sans-serif", "ui-serif", "system-ui",  "monospace", "sans-serif",  "serif",
    "-apple-system", "BlinkMacSystemFont", "Segoe UI", "Helvetica", "Arial", "Courier New", "Georgia"};
// A key not listed here only draws a warning, so a new top-level section must be added to this
// list as well.
constexpr std::array<std::string_view, 12> kTopLevelKeys = {"brand_manifest", "owner",        "name",
                                                            "status",         "source",       "colors",
                                                            "typography",     "logos",        "voice",
                                                            "hero",           "confirmed_by", "confirmed_at"};

// Gives null for a null parent, a missing key or a value that is not an object, so lookups can be
// chained without a test at each step.
const Json* object_at(const Json* object, std::string_view key) {
  if (object == nullptr) return nullptr;
  const Json* v = json::find(*object, key);
  return v != nullptr && v->is_object() ? v : nullptr;
}

bool blank(const std::string* text) { return text == nullptr || utf8::trim(*text).empty(); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_colour(std::string_view text) {
  // Four characters is #rgb and seven is #rrggbb. The length test comes first, which also keeps
  // front() away from an empty string.
  if ((text.size() != 4 && text.size() != 7) || text.front() != '#') return false;
  return std::all_of(text.begin() + 1, text.end(), is_hex);
}

template <std::size_t N>
bool ends_with_extension(std::string_view path, const std::array<std::string_view, N>& extensions) {
  const std::string lower = ascii_lower(path);
  return std::any_of(extensions.begin(), extensions.end(), [&](std::string_view ext) {
    // The character before the extension must be a dot: "logo.SVG" passes after lower-casing,
    // while "logosvg" does not. The length test keeps that index from going below zero.
    return lower.size() > ext.size() && lower.ends_with(ext) && lower[lower.size() - ext.size() - 1] == '.';
  });
}

bool is_system_family(std::string_view family) {
  const std::string lower = ascii_lower(family);
  // The whole name must match, ignoring case: "arial" counts, "Arial Narrow" does not.
  return std::any_of(kSystemFontFamilies.begin(), kSystemFontFamilies.end(),
                     [&](std::string_view f) { return ascii_lower(f) == lower; });
}

Json issue(std::string field, std::string message) {
  Json j = Json::object();
  j["field"] = std::move(field);
  j["message"] = std::move(message);
  return j;
}

}  // namespace

bool is_safe_guide_path(std::string_view path) {
  // A drive ("C:") would leave the folder where such paths mean one.
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    return false;
  return is_safe_relative_path(path);
}

// Tells three cases apart: a regular file inside the directory, nothing usable there, and a path
// that leads outside. Links are followed before the decision, so a harmless-looking name that
// links elsewhere counts as outside.
GuideFile locate_guide_file(const std::filesystem::path& directory, std::string_view path) {
  using Place = GuideFile::Place;
  if (!is_safe_guide_path(path)) return {Place::outside, {}};
  // The root is resolved as well, because comparing a resolved file with an unresolved root would
  // fail when the directory is itself reached through a link.
  const std::optional<std::string> root = platform::real_path(directory);
  if (!root) return {Place::absent, {}};
  const std::filesystem::path full = directory / std::filesystem::path(std::string(path));
  if (const std::optional<std::string> real = platform::real_path(full)) {
    if (!platform::real_path_inside(*root, *real)) return {Place::outside, {}};
    // A folder or other special file under the name counts as absent.
    struct stat st {};
    if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {Place::absent, {}};
    return {Place::file, *real};
  }
  // Nothing there (or a link to nothing): the nearest folder on its way that exists, found
  // after the links at the name itself, tells whether the path would lead outside.
  const Result<std::filesystem::path> target = platform::resolve_links(full);
  if (!target) return {Place::absent, {}};
  // Climbs to the nearest existing folder. If guide/fonts/new/a.woff2 is missing along with both
  // its folders, guide itself is the one tested. For a dangling link it is the folder the link
  // points into, so a link to a missing file elsewhere is still outside.
  for (std::filesystem::path up = target->parent_path(); !up.empty(); up = up.parent_path()) {
    if (const std::optional<std::string> real = platform::real_path(up))
      return {platform::real_path_inside(*root, *real) ? Place::absent : Place::outside, {}};
    // The root folder is its own parent, so without this test the climb would never end.
    if (up == up.parent_path()) break;
  }
  return {Place::absent, {}};
}

std::vector<std::string> referenced_files(const Json& guide) {
  std::vector<std::string> paths;
  if (const Json* logos = object_at(&guide, "logos"))
    for (const auto& [name, value] : logos->items())
      if (value.is_string()) paths.push_back(value.get<std::string>());
  const Json* typography = object_at(&guide, "typography");
  for (std::string_view role : kRoles)
    if (const std::string* file = json::string_ref(object_at(typography, role), "file")) paths.push_back(*file);
  // std::unique removes only neighbouring repeats, so the sort must come first. A file used for
  // two logos is then listed once.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

BrandCheck validate_brand_json(const Json& guide, const std::optional<std::filesystem::path>& directory,
                               std::string_view owner, const std::set<std::string>& page_files) {
  BrandCheck check;
  // Records the finding and carries on, so one run shows every problem.
  auto error = [&](std::string field, std::string message) {
    check.errors.push_back(issue(std::move(field), std::move(message)));
  };
  // A guide that is not an object is checked as null, so it goes through the same required-field
  // tests as an empty one.
  const Json* doc = guide.is_object() ? &guide : nullptr;
  // A referenced file is there when it is a regular file in the directory or already on the page;
  // a path that leads outside the directory is neither.
  auto present = [&](const std::string& path) {
    const GuideFile::Place place = locate_guide_file(*directory, path).place;
    return place == GuideFile::Place::file || (place == GuideFile::Place::absent && page_files.contains(path));
  };
  // Why a referenced file is missing: a safe path that is a link out of the folder says so.
  auto missing = [&](const std::string& path) {
    if (is_safe_guide_path(path) && locate_guide_file(*directory, path).place == GuideFile::Place::outside)
      return fmt::format("{} is a link that leads out of this directory", path);
    return fmt::format("{} is neither in this directory nor already on {}/brand", path, owner);
  };

  const std::string* manifest = json::string_ref(doc, "brand_manifest");
  if (manifest == nullptr || *manifest != "1.0") error("brand_manifest", "must be \"1.0\"");

  const std::string* guide_owner = json::string_ref(doc, "owner");
  if (guide_owner == nullptr || guide_owner->empty())
    error("owner", "required");
  else if (*guide_owner != owner)
    error("owner", fmt::format("must equal the page owner ({}), not {}", owner, *guide_owner));

  if (blank(json::string_ref(doc, "name"))) error("name", "required");

  const std::string* status = json::string_ref(doc, "status");
  if (status == nullptr || (*status != "starter" && *status != "confirmed"))
    error("status", "must be \"starter\" or \"confirmed\"");
  // The two confirmation members are required only in this state; a starter guide may leave them
  // out.
  if (status != nullptr && *status == "confirmed")
    for (std::string_view key : {"confirmed_by", "confirmed_at"})
      if (blank(json::string_ref(doc, key))) error(std::string(key), "required when status is \"confirmed\"");

  const Json* colors = object_at(doc, "colors");
  for (std::string_view key : {"primary", "background", "text"}) {
    const std::string* value = json::string_ref(colors, key);
    const std::string field = fmt::format("colors.{}", key);
    if (value == nullptr || value->empty())
      error(field, "required");
    else if (!is_colour(*value))
      error(field, fmt::format("must be #rgb or #rrggbb, got {}", *value));
  }
  if (colors != nullptr) {
    for (const auto& [key, value] : colors->items()) {
      // The three required colours were checked above, and the gradient, which is a list, is
      // checked below; without this skip a bad primary would be reported twice.
      if (key == "text" || key == "primary" || key == "gradient" || key == "background") continue;
      if (value.is_string() && !is_colour(value.get_ref<const std::string&>()))
        error("colors." + key, fmt::format("must be #rgb or #rrggbb, got {}", value.get_ref<const std::string&>()));
    }
    if (const Json* gradient = json::find(*colors, "gradient")) {
      if (!gradient->is_array()) {
        error("colors.gradient", "must be an array of 2 to 4 colors");
      } else {
        // The count and the entries are checked separately, so five colours with a bad second one
        // give two errors, the latter under colors.gradient[1].
        if (gradient->size() < 2 || gradient->size() > 4)
          error("colors.gradient", fmt::format("must be 2 to 4 colors, got {}", gradient->size()));
        for (std::size_t i = 0; i < gradient->size(); ++i) {
          const Json& e = (*gradient)[i];
          if (!e.is_string() || !is_colour(e.get_ref<const std::string&>()))
            error(fmt::format("colors.gradient[{}]", i), "must be #rgb or #rrggbb");
        }
      }
    }
  }

  const Json* typography = object_at(doc, "typography");
  for (std::string_view role : {"display", "body"})
    if (blank(json::string_ref(object_at(typography, role), "family")))
      error(fmt::format("typography.{}.family", role), "required");
  // Goes over mono as well, which the loop above leaves out because it is optional.
  for (std::string_view role : kRoles) {
    const Json* entry = object_at(typography, role);
    const std::string* family_p = json::string_ref(entry, "family");
    const std::string* file_p = json::string_ref(entry, "file");
    const std::string family = family_p != nullptr ? *family_p : std::string();
    const std::string file = file_p != nullptr ? *file_p : std::string();
    // A role without a family gets no file check here.
    if (family.empty()) continue;
    const std::string field = fmt::format("typography.{}.file", role);
    // A named file must pass three independent tests, and each failure is reported: "logo.png"
    // breaks both the folder rule and the extension rule. With no directory given, only the
    // presence test is skipped.
    if (!file.empty()) {
      if (!file.starts_with("fonts/")) error(field, fmt::format("font files live under fonts/, got {}", file));
      if (!ends_with_extension(file, kFontExtensions)) error(field, "must be .woff2, .woff, .ttf or .otf");
      if (directory && !present(file)) error(field, missing(file));
    } else if (!is_system_family(family)) {
      check.warnings.push_back(fmt::format(
          "typography.{}.family \"{}\" has no file, so it is assumed to be on Google Fonts", role, family));
    }
  }

  const Json* logos = object_at(doc, "logos");
  if (blank(json::string_ref(logos, "mark"))) error("logos.mark", "required");
  if (logos != nullptr) {
    for (const auto& [name, value] : logos->items()) {
      // Values that are not strings or are blank are passed over here; for the mark, the required
      // check above has already reported them.
      if (!value.is_string() || blank(&value.get_ref<const std::string&>())) continue;
      const std::string& path = value.get_ref<const std::string&>();
      if (!ends_with_extension(path, kLogoExtensions))
        error("logos." + name, fmt::format("must be svg, png, webp or jpg, got {}", path));
      if (directory && !present(path)) error("logos." + name, missing(path));
    }
  }

  if (doc != nullptr)
    for (const auto& [key, value] : doc->items())
      if (std::find(kTopLevelKeys.begin(), kTopLevelKeys.end(), key) == kTopLevelKeys.end())
        check.warnings.push_back(fmt::format("unknown top-level key \"{}\" is ignored", key));
  return check;
}

// Makes one hint per finding, in the order found. The fallbacks keep an entry that lacks a member
// from dereferencing null.
Hints brand_error_hints(const std::vector<Json>& errors) {
  Hints out;
  for (const Json& e : errors) {
    const std::string* field = json::string_ref(&e, "field");
    const std::string* message = json::string_ref(&e, "message");
    out.push_back(hints::make_error_hint(
        "BRAND_JSON_INVALID", fmt::format("{}: {}", field != nullptr ? *field : "?", message != nullptr ? *message : "")));
  }
  return out;
}

Hints brand_warning_hints(const std::vector<std::string>& warnings) {
  Hints out;
  for (const std::string& w : warnings) out.push_back(hints::make_warn_hint("BRAND_JSON_WARNING", w));
  return out;
}

}  // namespace zw::brand
