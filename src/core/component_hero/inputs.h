#pragma once
// Recognising a component page and locating its hero's inputs, and the two fingerprints that
// tie a hero to those inputs.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/json.h"

namespace zw::hero {

// A component page's located inputs. Every path is the page folder joined with the name the
// page gives (never a link's target), so names written later are the page's own.
struct HeroInputs {
  std::filesystem::path page_json;
  std::filesystem::path footprint;
  // The model the hero is drawn on: the etched model when the folder has one.
  std::filesystem::path source_glb;
  // `<slug>-hero.glb` in the folder.
  std::filesystem::path hero_glb;
  // The clean board-use model.
  std::optional<std::filesystem::path> plain_glb;
};

// The page's "kind" when it is a string other than exactly "component"; nothing otherwise (also
// when page.json cannot be read or parsed).
std::optional<std::string> non_component_kind(const std::filesystem::path& folder);

// The hero inputs of a component page with a footprint and a model; nothing for any other
// folder. The errors: a page.json that is there but does not read or parse (named with its
// reason), and a slug that cannot stand as a file name.
Result<std::optional<HeroInputs>> find_hero_inputs(const std::filesystem::path& folder);

// SHA-256 of the page's pin list (a JSON array; anything else counts as no pins), independent of
// pin order and of white space around names: 64 lower-case hexadecimal digits.
Result<std::string> pins_fingerprint(const Json& pins);

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits. Fails only without libcrypto.
Result<std::string> sha256_hex(std::string_view bytes);

// The entries of `folder` itself whose extension (as std::filesystem::path::extension gives it,
// after the dot) is exactly `ext`, sorted by file name bytes. Not tested for being files.
std::vector<std::filesystem::path> folder_files_with_extension(const std::filesystem::path& folder,
                                                               std::string_view ext);

// `folder` joined with the string member `key` of `object`, when that names a regular file that
// stays inside the folder (lexically and through links); nothing otherwise.
std::optional<std::filesystem::path> existing_file_from_field(const Json& object, std::string_view key,
                                                              const std::filesystem::path& folder);

}  // namespace zw::hero
