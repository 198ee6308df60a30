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
#include "core/package_files/package_files.h"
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
// What ships is the run's one package list under the packer's options, with the declared hero
// shipped as on a first publish, so the gates judge the tarball's own files: a declared hero the
// tarball does not hold as a regular file (a link, a file in dev-skills/, a path that is not
// there) adds nothing, and a .glb it leaves out counts for nothing. Empty for a page that is not
// gated.
Hints hardware_hero_check(const std::filesystem::path& dir, const Manifest& manifest, const PackageFileList& files,
                          const PackageFileOptions& options, std::string_view page_ref,
                          std::span<const std::string> page_files, GateMode mode, std::string_view action_word);

}  // namespace zw
