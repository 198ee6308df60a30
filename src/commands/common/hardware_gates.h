#pragma once
// The hardware gates that need the page-kind alias and build hints: whether a page is gated,
// and the hints HARDWARE_3D_MODEL_REQUIRED, HARDWARE_HERO_INVALID and MOLECULE_WRONG_KIND.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/hardware_gates.h"
#include "core/package/manifest.h"
#include "support/hint.h"

namespace zw {

bool is_gated_hardware_page(const std::optional<std::string>& type, const std::optional<std::string>& kind);

Hint gate_hint(GateMode mode, std::string_view code, std::string_view message, std::string_view noun);

Hint model_required_hint(std::string_view page_ref, const std::optional<std::string>& kind,
                         std::span<const std::string> files, GateMode mode, std::string_view noun);

// `check` is NotPng or BadDimensions.
Hint hero_image_hint(std::string_view page_ref, const HeroImageCheck& check, std::string_view image_path,
                     GateMode mode, std::string_view noun);

Hint molecule_wrong_kind_hint(std::string_view page_ref, const std::optional<std::string>& kind,
                              std::string_view reason);

// The local publish gates of a hardware page over a package folder: the model hint when neither
// the shipped files nor `page_files` hold a .glb (molecules excepted), then the hero hint: an
// invalid hero PNG, or HARDWARE_HERO_REQUIRED (always a warning) when no hero is declared.
// A declared hero that cannot be read adds nothing. Empty for a page that is not gated.
Hints hardware_hero_check(const std::filesystem::path& dir, const Manifest& manifest, std::string_view page_ref,
                          std::span<const std::string> page_files, GateMode mode, std::string_view action_word);

}  // namespace zw
