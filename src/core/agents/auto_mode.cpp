/*
 * Rebuilds the `autoMode` block from three sources: the block now in the settings, the region
 * recorded at the last run, and the lines the installed packages want now. Lines found in the old
 * region are taken out, the user's own entries stay, and the current package lines are appended.
 * compose_auto_mode does this inside a guarded edit of the settings file and hands back the new
 * region in its report. Storing that region with write_auto_mode_region is a separate step, and
 * the next composition needs it to recognise package lines.
 */
#include "core/agents/auto_mode.h"

#include <algorithm>

#include <fmt/core.h>

#include "core/agents/agent_paths.h"
#include "core/package/store.h"
#include "platform/atomic_write.h"
#include "platform/temp.h"
#include "platform/fd.h"
#include "support/json_util.h"

namespace zw::agents {

namespace {

constexpr std::string_view kDefaults = "$defaults";

bool holds(const std::vector<std::string>& list, std::string_view line) {
  return std::find(list.begin(), list.end(), line) != list.end();
}

// Returns a reference, so a missing kind needs an object that outlives the call: the static empty
// list.
const std::vector<std::string>& lines_of(const LineMap& map, std::string_view kind) {
  static const std::vector<std::string> none;
  auto it = map.find(kind);
  return it == map.end() ? none : it->second;
}

bool is_string(const Json& e, std::string_view text) {
  return e.is_string() && e.get_ref<const std::string&>() == text;
}

}  // namespace

LineMap merge_posture_lines(const std::vector<std::pair<std::string, LineMap>>& postures) {
  std::vector<const std::pair<std::string, LineMap>*> sorted;
  for (const auto& p : postures) sorted.push_back(&p);
  // Sorts pointers, so the line maps are not copied. Postures with equal keys keep the order they
  // were given in.
  std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
  LineMap merged;
  for (const auto* posture : sorted)
    for (std::string_view kind : kLineKinds)
      for (const std::string& line : lines_of(posture->second, kind)) {
        auto& list = merged[std::string(kind)];
        // The first posture to name a line fixes its place. A kind for which no posture has a line
        // gets no key in the result.
        if (!holds(list, line)) list.push_back(line);
      }
  return merged;
}

Result<void> check_auto_mode_types(const Json& root, std::string_view shown) {
  const Json* block = json::find(root, "autoMode");
  if (block == nullptr || block->is_null()) return ok();
  if (!block->is_object()) return Error::format("{}: autoMode is not an object; refusing to modify it", shown);
  auto check = [&](std::string_view kind) -> Result<void> {
    const Json* value = json::find(*block, kind);
    if (value != nullptr && !value->is_null() && !value->is_array())
      return Error::format("{}: autoMode.{} is not an array; refusing to modify it", shown, kind);
    return ok();
  };
  for (std::string_view kind : kLineKinds) ZW_TRY_VOID(check(kind));
  // Packages add nothing to hard_deny, but the composition rebuilds that list as well and would
  // drop a value that is not an array.
  return check("hard_deny");
}

AutoModeComposition compose_auto_mode_lines(const Json& root, const LineMap& region, const LineMap& package_lines) {
  static const Json empty = Json::object();
  const Json* found = root.is_object() ? json::find(root, "autoMode") : nullptr;
  // Anything but an object counts as an empty block here; compose_auto_mode runs
  // check_auto_mode_types first, so such content is refused before it could be replaced.
  const Json& old = found != nullptr && found->is_object() ? *found : empty;

  AutoModeComposition out;
  for (std::string_view kind : kLineKinds) {
    const Json* current = json::find(old, kind);
    const auto& previous = lines_of(region, kind);
    const auto& packages = lines_of(package_lines, kind);

    // The defaults marker is put first once, and later copies are skipped. With previous lines a,
    // b, package lines b, c and a current list of marker, a, b, u, the result is marker, u, b, c,
    // with one line added (c) and one removed (a).
    Json list = Json::array({std::string(kDefaults)});
    if (current != nullptr && current->is_array())
      for (const Json& e : *current) {
        if (is_string(e, kDefaults)) continue;
        if (e.is_string() && holds(previous, e.get_ref<const std::string&>())) continue;
        list.push_back(e);  // a user entry, whatever its type
      }
    for (const std::string& line : packages) {
      list.push_back(line);
      if (!holds(previous, line)) ++out.added;
    }
    for (const std::string& line : previous)
      if (!holds(packages, line)) ++out.removed;
    out.block[std::string(kind)] = std::move(list);
    // Records the packages' lines as they are now, even when empty, so that the next run can take
    // out exactly these.
    out.region[std::string(kind)] = packages;
  }

  Json hard = Json::array({std::string(kDefaults)});
  if (const Json* old_hard = json::find(old, "hard_deny"); old_hard != nullptr && old_hard->is_array())
    for (const Json& e : *old_hard)
      if (!is_string(e, kDefaults)) hard.push_back(e);
  out.block["hard_deny"] = std::move(hard);

  // Members of the block that are none of the handled kinds are copied over; without this the
  // assignment of the new block would delete them.
  for (auto it = old.begin(); it != old.end(); ++it) {
    const std::string& key = it.key();
    if (key == "hard_deny" || std::find(kLineKinds.begin(), kLineKinds.end(), key) != kLineKinds.end()) continue;
    out.block[key] = it.value();
  }
  return out;
}

Result<bool> compose_auto_mode(const std::filesystem::path& settings, const LineMap& region,
                               const LineMap& package_lines, AutoModeComposition& report, const EditSeams& seams) {
  const std::string shown = platform::path_text(settings);
  auto edit = [&](Json& root) -> Result<EditAnswer> {
    // Has to come before the composition, which treats wrong types as absent.
    ZW_TRY_VOID(check_auto_mode_types(root, shown));
    report = compose_auto_mode_lines(root, region, package_lines);
    // The report is already filled at this point, so it is valid for an unchanged file too. A
    // missing block counts as a change, even if only the defaults marker would be written.
    if (const Json* present = json::find(root, "autoMode"); present != nullptr && json::strict_equal(*present, report.block))
      return EditAnswer::unchanged;
    root["autoMode"] = report.block;
    return EditAnswer::changed;
  };
  return edit_settings_file(settings, edit, seams);
}

Result<std::filesystem::path> auto_mode_region_path(const platform::KnownFolders& folders) {
  return ZW_TRY(agent_home(folders)) / ".zorv" / "automode-region.json";
}

// Tells a damaged record from an empty one, which read_auto_mode_region cannot do because it
// returns an empty map for both.
bool auto_mode_region_healthy(std::string_view bytes) {
  auto parsed = json::parse(bytes);
  if (!parsed || !parsed->is_object()) return false;
  const Json* lines = json::find(*parsed, "lines");
  return lines != nullptr && lines->is_object();
}

LineMap read_auto_mode_region(const std::filesystem::path& path) {
  LineMap region;
  auto text = platform::read_regular_file(path);
  if (!text) return region;
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return region;
  const Json* lines = json::find(*parsed, "lines");
  if (lines == nullptr || !lines->is_object()) return region;
  for (auto it = lines->begin(); it != lines->end(); ++it) {
    // Creates the kind before looking at its value, so a kind whose value is no array still
    // appears, with an empty list.
    auto& list = region[it.key()];
    if (it.value().is_array())
      for (const Json& e : it.value())
        if (e.is_string()) list.push_back(e.get<std::string>());
  }
  return region;
}

Result<void> write_auto_mode_region(const std::filesystem::path& path, const LineMap& region,
                                    const platform::Clock& clock) {
  // A folder that cannot be made shows up as the write's failure.
  (void)platform::create_private_folder(path.parent_path());
  Json lines = Json::object();
  for (const auto& [kind, list] : region) lines[kind] = list;
  Json doc = Json::object();
  doc["lines"] = std::move(lines);
  doc["generatedAt"] = now_iso8601(clock);
  // The mode and temporary suffix are set for the write below; the sweep names the same suffix so
  // that it looks for this writer's leftovers.
  platform::AtomicWriteOptions options;
  options.mode = 0600;
  options.suffix = "tmp";
  // A stopped writer's temporary of this file goes; a running one's is spared.
  (void)platform::sweep_orphan_temps_of(path, "tmp");
  return platform::write_file_atomic(path, json::pretty(doc) + "\n", options);
}

}  // namespace zw::agents
