#pragma once
// The local copies of the wiki's rules for hardware pages: pure decisions about pages, hero
// images and board files. The hints they lead to are built in hints/hardware_gate_hints.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.h"

namespace zw {

// How severe a gate's hint is, chosen by the caller from the page's visibility.
enum class GateMode { Refuse, WarnPrivate, WarnPublic };

inline constexpr std::uint32_t HERO_MIN_WIDTH = 1600;
inline constexpr double HERO_ASPECT = 1.6;
inline constexpr double HERO_ASPECT_TOLERANCE = 0.03;

struct HeroImageCheck {
  enum class Kind { NotPng, Ok, BadDimensions };
  Kind kind = Kind::NotPng;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double aspect = 0;  // BadDimensions only: rounded to three decimals
};

bool page_is_public(const Json& page_or_reply);
bool publish_is_public(const std::optional<std::string>& manifest_visibility,
                       const std::optional<std::string>& page_visibility, bool manifest_names_org);
bool is_molecule_kind(const std::optional<std::string>& kind);
bool is_glb_name(std::string_view name);
bool has_glb_file(std::span<const std::string> paths);
std::optional<std::string> hero_image_path(const Json& hero);
// Up to the first 24 bytes of the file; nothing when it cannot be opened or read.
std::optional<std::string> read_file_head(const std::filesystem::path& path);
// Whether width / height is within HERO_ASPECT_TOLERANCE of HERO_ASPECT, both ends included,
// computed exactly.
bool hero_aspect_within_tolerance(std::uint32_t width, std::uint32_t height);
HeroImageCheck check_hero_png(std::string_view bytes);
// The distinct machine-pin names (MP1 to MP4) of a KiCad or Eagle board file, sorted.
std::vector<std::string> find_machine_pins(std::string_view file_name, std::string_view text);

struct GateFile {
  std::string path;
  std::string content;
};
// Why these files show a molecule, or nothing.
std::optional<std::string> molecule_evidence(std::span<const GateFile> files);

}  // namespace zw
