/*
 * Locates the files a hero is built from in a component's folder and reduces a page's pins to a
 * fingerprint. find_hero_inputs reads page.json, checks the slug, then picks footprint, source
 * model and plain model, each by trying choices in a fixed order. A missing input gives an empty
 * result, while a page.json that cannot be read or parsed, or a slug that fails its check, gives
 * an error. Folder listings are sorted, so the same files lead to the same choice.
 */
#include "core/component_hero/inputs.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>

#include <fmt/core.h>

#include "core/integrity.h"
#include "core/package_files/package_files.h"
#include "platform/fd.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/safe_name.h"
#include "support/utf8.h"

namespace zw::hero {

namespace {

// The folder's page.json; nothing when there is none. One that is there but does not read or parse
// is an error naming it, never taken for "no page".
Result<std::optional<Json>> read_page_json(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "page.json";
  auto bytes = platform::read_file_bytes(path);
  if (!bytes) {
    // Only a missing file counts as "no page"; a permission failure, for example, is reported.
    if (bytes.error().sys_errno() == ENOENT) return std::optional<Json>();
    return Error(std::move(bytes).error()).push_context(fmt::format("reading {}", platform::path_text(path)));
  }
  auto value = json::parse(skip_byte_order_mark(*bytes));
  if (!value) return Error::format("{} does not parse: {}", platform::path_text(path), value.error().text());
  return std::optional<Json>(std::move(*value));
}

// A page without a `kind` string passes as a component.
std::optional<std::string> kind_other_than_component(const Json& page) {
  auto kind = json::string_field(page, "kind");
  if (kind && *kind != "component") return kind;
  return std::nullopt;
}

// Looks at the last path element only, so a folder's own name cannot match. Case counts.
bool name_ends_with(const std::filesystem::path& p, std::string_view suffix) {
  return p.filename().native().ends_with(suffix);
}

// The folder joined with `relative` when that is a regular file inside the folder.
std::optional<std::filesystem::path> existing_in(const std::filesystem::path& folder, std::string_view relative) {
  // The check serves as a yes or no; the path returned is the plain join, not what the check
  // resolved.
  if (!resolve_package_file(folder, relative)) return std::nullopt;
  return folder / std::filesystem::path(std::string(relative));
}

// Splits a listed path again so that it passes the same check as a name taken from page.json.
std::optional<std::filesystem::path> existing_listed(const std::filesystem::path& listed) {
  return existing_in(listed.parent_path(), listed.filename().native());
}

}  // namespace

std::optional<std::string> non_component_kind(const std::filesystem::path& folder) {
  auto page = read_page_json(folder);
  // Read errors are dropped here, so an empty result can mean a component, no page or an
  // unreadable one.
  if (!page || !*page) return std::nullopt;
  return kind_other_than_component(**page);
}

// `ext` comes without its dot and is matched by case: "glb" does not find A.GLB. A folder that
// cannot be opened gives an empty list. Entries are not checked to be regular files; callers do
// that.
std::vector<std::filesystem::path> folder_files_with_extension(const std::filesystem::path& folder,
                                                               std::string_view ext) {
  std::vector<std::filesystem::path> out;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return out;
  const std::string wanted = "." + std::string(ext);
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (std::filesystem::path(name).extension().native() == wanted) out.push_back(folder / name);
  }
  ::closedir(dir);
  // readdir gives no fixed order, and callers take the first match.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.filename().native() < b.filename().native();
  });
  return out;
}

std::optional<std::filesystem::path> existing_file_from_field(const Json& object, std::string_view key,
                                                              const std::filesystem::path& folder) {
  auto value = json::string_field(object, key);
  if (!value) return std::nullopt;
  return existing_in(folder, *value);
}

Result<std::optional<HeroInputs>> find_hero_inputs(const std::filesystem::path& folder) {
  using None = std::optional<HeroInputs>;
  const std::optional<Json> page = ZW_TRY(read_page_json(folder));
  if (!page || kind_other_than_component(*page)) return None();
  HeroInputs in;
  in.page_json = folder / "page.json";

  const Json* component = json::find(*page, "component");
  if (component == nullptr) return None();
  const Json* parts_member = json::find(*component, "parts");
  // With no `parts` the lookups below find nothing and the searches by file name take over.
  const Json parts = parts_member != nullptr ? *parts_member : Json::object();

  auto slug = json::string_field(*page, "slug");
  if (!slug) return None();
  // The slug becomes file names here and when the hero is written.
  ZW_TRY_VOID(check_safe_name("slug", *slug, platform::path_text(in.page_json)));

  // Footprint: the named one, else the first by name in the folder that stays inside it.
  if (auto named = existing_file_from_field(parts, "footprint", folder)) {
    in.footprint = *named;
  } else {
    for (const auto& p : folder_files_with_extension(folder, "kicad_mod")) {
      if (!contained_package_path(folder, p.filename().native())) continue;
      in.footprint = p;
      break;
    }
    if (in.footprint.empty()) return None();
  }

  const auto glbs = folder_files_with_extension(folder, "glb");
  // Drops names ending in "-hero.glb", the ending of the output path set below, so that a finished
  // hero is not taken as its own source.
  auto not_hero = [](const std::optional<std::filesystem::path>& p) {
    return p && !name_ends_with(*p, "-hero.glb") ? p : std::nullopt;
  };
  auto first_listed = [&](auto&& keep) -> std::optional<std::filesystem::path> {
    for (const auto& p : glbs) {
      if (!keep(p)) continue;
      if (auto found = existing_listed(p)) return found;
    }
    return std::nullopt;
  };

  // For the slug "r1" the order is r1-etched.glb, the page's `model_3d_plain`, its `model_3d`, the
  // first file ending in "-etched.glb", then the first that is not a hero. Each step runs only
  // when those before it found nothing.
  std::optional<std::filesystem::path> source = not_hero(existing_in(folder, *slug + "-etched.glb"));
  if (!source) source = not_hero(existing_file_from_field(parts, "model_3d_plain", folder));
  if (!source) source = not_hero(existing_file_from_field(parts, "model_3d", folder));
  if (!source) source = first_listed([](const auto& p) { return name_ends_with(p, "-etched.glb"); });
  if (!source) source = first_listed([](const auto& p) { return !name_ends_with(p, "-hero.glb"); });
  if (!source) return None();
  in.source_glb = *source;

  auto plain_name = [](const std::filesystem::path& p) {
    return !name_ends_with(p, "-hero.glb") && !name_ends_with(p, "-etched.glb");
  };
  // Unlike the source, this must not be an etched model, and finding none is no failure: the field
  // just stays empty.
  in.plain_glb = existing_file_from_field(parts, "model_3d_plain", folder);
  if (in.plain_glb && !plain_name(*in.plain_glb)) in.plain_glb.reset();
  if (!in.plain_glb) in.plain_glb = existing_in(folder, *slug + ".glb");
  if (!in.plain_glb) in.plain_glb = first_listed(plain_name);

  // Only the path is formed; the file need not exist yet.
  in.hero_glb = folder / (*slug + "-hero.glb");
  return std::optional<HeroInputs>(std::move(in));
}

Result<std::string> sha256_hex(std::string_view bytes) {
  // The zw:: is needed: without it the name would mean this function, which would call itself.
  std::string digest = ZW_TRY(zw::sha256_hex(bytes));
  if (digest.starts_with(kIntegrityPrefix)) digest.erase(0, kIntegrityPrefix.size());
  return digest;
}

// Each pin becomes "number=name", and the sorted lines are hashed, so the order of pins in the
// page does not matter. Pins 2 " GND " and "1" "VCC" give "1=VCC", a newline, then "2=GND". Any
// change to this text changes the fingerprint of unchanged pins.
Result<std::string> pins_fingerprint(const Json& pins) {
  std::vector<std::string> lines;
  if (pins.is_array()) {
    lines.reserve(pins.size());
    for (const Json& pin : pins) {
      // Stands in for a missing or null number. A number given as 1 or as "1" yields the same
      // text.
      std::string number = "None";
      if (const Json* n = json::find(pin, "number"); n != nullptr && !n->is_null())
        number = n->is_string() ? n->get<std::string>() : json::compact(*n);
      std::string name;
      if (auto text = json::string_field(pin, "name")) name = std::string(utf8::trim(*text));
      lines.push_back(number + "=" + name);
    }
  }
  // Sorted as text, so "10=" comes before "2="; only a stable order is needed.
  std::sort(lines.begin(), lines.end());
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined += lines[i];
  }
  return sha256_hex(joined);
}

}  // namespace zw::hero
