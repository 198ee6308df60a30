#pragma once
// Claude Code's `autoMode` block composed from the user's lines and the installed packages'
// lines, and the region file that remembers which lines the packages contributed last time.
#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/agents/settings_editor.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::agents {

// The kinds packages contribute to, in the order they are handled. `hard_deny` is the user's.
inline constexpr std::array<std::string_view, 3> kLineKinds = {"environment", "allow", "soft_deny"};

// Kind to ordered lines; keys in byte order.
using LineMap = std::map<std::string, std::vector<std::string>, std::less<>>;

// The packages' lines united: by package key in byte order, each line once per kind.
LineMap merge_posture_lines(const std::vector<std::pair<std::string, LineMap>>& postures);

struct AutoModeComposition {
  Json block = Json::object();  // the new autoMode object
  LineMap region;               // all three kinds, empty lists included
  std::size_t added = 0;
  std::size_t removed = 0;
};

// Refuses an `autoMode` that is not an object, or a kind or `hard_deny` that is not an array
// (null counts as absent), instead of replacing the user's content. `shown` names the file.
Result<void> check_auto_mode_types(const Json& root, std::string_view shown);

// The composition over the settings object; pure. Entries that are not strings are user entries.
AutoModeComposition compose_auto_mode_lines(const Json& root, const LineMap& region, const LineMap& package_lines);

// The guarded edit: true when the settings file was rewritten. `report` holds the composition of
// the last attempt whenever the call succeeds.
Result<bool> compose_auto_mode(const std::filesystem::path& settings, const LineMap& region,
                               const LineMap& package_lines, AutoModeComposition& report,
                               const EditSeams& seams = {});

// <home>/.zorv/automode-region.json.
Result<std::filesystem::path> auto_mode_region_path(const platform::KnownFolders& folders);

// Whether region file bytes hold a record: a JSON object whose `lines` is an object.
bool auto_mode_region_healthy(std::string_view bytes);

// The region stored in the file; empty when it is missing, unreadable or holds no `lines` object.
LineMap read_auto_mode_region(const std::filesystem::path& path);

// Writes the region with a `generatedAt` of now: private folder, 0600 file, atomic replace.
Result<void> write_auto_mode_region(const std::filesystem::path& path, const LineMap& region,
                                    const platform::Clock& clock = platform::system_clock());

}  // namespace zw::agents
