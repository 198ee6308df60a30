/*
 * Judges a package folder against the model and hero requirements for hardware pages and words the
 * findings as hints. hardware_hero_check drives the work: it returns at once for a page that is
 * not gated, then tests for a .glb, then for the hero, passing each finding to a builder. The
 * model and invalid-hero builders go through gate_hint, where the mode decides between an error
 * and a warning. molecule_wrong_kind_hint stands apart and gives a warning whatever the mode.
 * Nothing here stops a publish; the result is a list for the caller to act on.
 */
#include "hints/hardware_gate_hints.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "core/package_files/package_files.h"
#include "hints/hints.h"
#include "support/numbers.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw {

// The kind is an opt-out: among component pages, an absent, blank or unknown kind is still gated,
// and just the three grouping kinds are let through. Trimming and lower-casing come first, so "
// Group " is exempt too. A missing type is normalized as empty text.
bool is_gated_hardware_page(const std::optional<std::string>& type, const std::optional<std::string>& kind) {
  if (normalize_page_kind(type.value_or("")) != "component") return false;
  if (!kind) return true;
  std::string k = ascii_lower(utf8::trim(*kind));
  return !(k == "group" || k == "equipment" || k == "project");
}

// Sets level, code and message, leaving action, cmd and data to the caller. The noun appears in
// the two warning texts but not in a refusal, and it has to read well after "the" and "A public".
Hint gate_hint(GateMode mode, std::string_view code, std::string_view message, std::string_view noun) {
  Hint h;
  h.code = std::string(code);
  switch (mode) {
    case GateMode::Refuse:
      h.level = HintLevel::error;
      h.message = std::string(message);
      break;
    case GateMode::WarnPrivate:
      h.level = HintLevel::warn;
      h.message = fmt::format(
          "{} This page is private, so the {} goes through; making it public will refuse until this is fixed.",
          message, noun);
      break;
    case GateMode::WarnPublic:
      h.level = HintLevel::warn;
      h.message =
          fmt::format("{} A public {} is refused until this is fixed; a private one lands with this warning.", message, noun);
      break;
  }
  return h;
}

// The file list affects the advice alone; whether a model is missing has been decided by the
// caller.
Hint model_required_hint(std::string_view page_ref, const std::optional<std::string>& kind,
                         std::span<const std::string> files, GateMode mode, std::string_view noun) {
  // A kind that is absent or blank is reported as "component". Any other is reported as written,
  // without trimming.
  std::string shown = kind && !utf8::trim(*kind).empty() ? *kind : std::string("component");
  Hint h = gate_hint(mode, "HARDWARE_3D_MODEL_REQUIRED",
                     "Every public component, molecule and board page carries a .glb: the page's 3D viewer, the grid "
                     "card and the Cloud Library export all read it.",
                     noun);
  // File names are lower-cased but the extensions are not, so these must be passed in lower case.
  // PART.STEP then matches ".step".
  auto any_ends = [&](std::initializer_list<std::string_view> exts) {
    return std::any_of(files.begin(), files.end(), [&](const std::string& f) {
      std::string l = ascii_lower(f);
      return std::any_of(exts.begin(), exts.end(), [&](std::string_view e) { return l.ends_with(e); });
    });
  };
  // STEP is tried before the KiCad board because it is one conversion away from a .glb. A folder
  // with both board.step and board.kicad_pcb therefore gets the shorter advice.
  if (any_ends({".step", ".stp"})) {
    h.action =
        "The repo already carries a STEP file: convert it, `zorv-tolvane <part>.step -o <slug>.glb` (a board: "
        "`--board`; a molecule: `--molecule`), then push the .glb.";
  } else if (any_ends({".kicad_pcb"})) {
    h.action =
        "Export the board from KiCad, `kicad-cli pcb export step --output <slug>.step <slug>.kicad_pcb` (KiCad 8 or "
        "newer; the tolvane service converts STEP), then `zorv-tolvane <slug>.step --board -o <slug>.glb`, then push "
        "the .glb.";
  } else {
    h.action =
        "Export a STEP from your CAD tool, convert it with `zorv-tolvane <part>.step -o <slug>.glb` (a chip: "
        "zorv-chip-thumbnailer renders one from the footprint), then push the .glb.";
  }
  // The reference is quoted for the shell, while <slug>.glb is left for the reader to fill in.
  h.cmd = fmt::format("zorv-wiki repo push {} --files <slug>.glb", hints::quote_cmd_value(page_ref));
  Json data = Json::object();
  data["ref"] = std::string(page_ref);
  data["kind"] = shown;
  data["accepted"] = Json::array({".glb"});
  data["local"] = true;
  h.data = std::move(data);
  return h;
}

// Any check kind other than BadDimensions is worded as "not a PNG", so a passing check must not be
// handed in.
Hint hero_image_hint(std::string_view page_ref, const HeroImageCheck& check, std::string_view image_path,
                     GateMode mode, std::string_view noun) {
  bool bad = check.kind == HeroImageCheck::Kind::BadDimensions;
  std::string reason =
      bad ? fmt::format("{} is {}x{} ({}:1); a hero is 16:10 ({}:1, within {}) and at least {} px wide.", image_path,
                        check.width, check.height, numbers::shortest(check.aspect), numbers::shortest(HERO_ASPECT),
                        numbers::shortest(HERO_ASPECT_TOLERANCE), HERO_MIN_WIDTH)
          : fmt::format("{} is not a PNG.", image_path);
  Hint h = gate_hint(mode, "HARDWARE_HERO_INVALID",
                     fmt::format("{} The hero fills a 16:10 card on the page header, the grid and the homepage; any "
                                 "other shape crops or letterboxes.",
                                 reason),
                     noun);
  // Both sample sizes divide to 1.6, which is 16:10, and exceed the minimum width. The 1600 is
  // plain text here, whereas the reason and the data take HERO_MIN_WIDTH, so a change to that
  // constant has to be carried into this sentence by hand.
  h.action =
      "Render a 16:10 PNG at least 1600 px wide and point the hero at it (1920x1200 or 4000x2500; "
      "zorv-chip-thumbnailer for a chip, the zorv-wiki-hero-image skill or Luma Forge for a board or a molecule).";
  h.cmd = fmt::format("zorv-wiki page hero {} --image <path>", hints::quote_cmd_value(page_ref));
  Json data = Json::object();
  data["ref"] = std::string(page_ref);
  data["path"] = std::string(image_path);
  data["reason"] = bad ? "bad_dimensions" : "not_png";
  data["local"] = true;
  Json required = Json::object();
  required["min_width"] = HERO_MIN_WIDTH;
  required["aspect"] = HERO_ASPECT;
  required["tolerance"] = HERO_ASPECT_TOLERANCE;
  required["format"] = "png";
  data["required"] = std::move(required);
  // The measured values are added for bad dimensions only; for a file that is not a PNG, data
  // holds the reason and the requirements without them.
  if (bad) {
    data["width"] = check.width;
    data["height"] = check.height;
    data["aspect"] = check.aspect;
  }
  h.data = std::move(data);
  return h;
}

// The reason opens the message and should say what marks the page as a molecule. A kind of " board
// " is shown as "kind board", while an absent or blank one falls back to "not kind molecule".
Hint molecule_wrong_kind_hint(std::string_view page_ref, const std::optional<std::string>& kind,
                              std::string_view reason) {
  std::string kind_text = "not kind molecule";
  if (kind) {
    std::string_view t = utf8::trim(*kind);
    if (!t.empty()) kind_text = fmt::format("kind {}", t);
  }
  Hint h;
  h.level = HintLevel::warn;
  h.code = "MOLECULE_WRONG_KIND";
  h.message = fmt::format("{}: this is a molecule, but {} is {}", reason, page_ref, kind_text);
  h.action =
      "publish it as kind molecule with the molecule-publish skill, so the registry builds its model, footprint and "
      "symbol. On any other kind the registry builds nothing and Kestane cannot import it with attach points";
  h.cmd = "zorv-wiki pkg install zorv/molecule-publish";
  return h;
}

Hints hardware_hero_check(const std::filesystem::path& dir, const Manifest& manifest, const PackageFileList& files,
                          const PackageFileOptions& options, std::string_view page_ref,
                          std::span<const std::string> page_files, GateMode mode, std::string_view action_word) {
  Hints out;
  auto type = manifest_str(manifest, "type");
  auto kind = manifest_str(manifest, "kind");
  if (!is_gated_hardware_page(type, kind)) return out;
  // Whether this run is a first publish, which ships the declared hero, is not known yet: the hero
  // is judged as one would ship it.
  PackageFileOptions first_publish = options;
  // Set on a copy, so the caller's options stay as they were.
  first_publish.ship_declared_hero = true;
  const std::vector<PackageEntry> shipped =
      shipped_entries(files.selected, files.declared_heroes, manifest.value, first_publish).shipped;
  std::vector<std::string> paths;
  paths.reserve(shipped.size() + page_files.size());
  for (const PackageEntry& e : shipped) paths.push_back(e.text);
  // The page's files count toward the model test and the conversion advice. The hero is looked up
  // in the shipped entries alone, so a hero found only among page_files is not examined.
  paths.insert(paths.end(), page_files.begin(), page_files.end());
  // The same list that lacked a .glb is passed on, so a STEP file in it changes the suggested
  // action.
  if (!has_glb_file(paths) && !is_molecule_kind(kind))
    out.push_back(model_required_hint(page_ref, kind, paths, mode, action_word));
  std::optional<std::string> hero_path;
  if (manifest.value.is_object()) {
    auto hero = manifest.value.find("hero");
    if (hero != manifest.value.end()) hero_path = hero_image_path(*hero);
  }
  // A declared hero ends the function inside this block, whatever the check finds.
  // HARDWARE_HERO_REQUIRED below is thus limited to pages where no hero path could be read.
  if (hero_path) {
    // The hero is judged as the tarball holds it: the member of that name, read by the bytes the
    // packer opens, never through a link.
    auto member = std::find_if(shipped.begin(), shipped.end(), [&](const PackageEntry& e) { return e.text == *hero_path; });
    std::optional<std::string> head;
    if (member != shipped.end()) {
      // The entry is matched by its text form but opened by its raw form, joined to the package
      // folder.
      const std::filesystem::path file = dir / std::filesystem::path(member->raw);
      struct stat st {};
      // lstat describes a link itself, so a link fails the regular-file test and head stays unset.
      // stat would report the link's target and let it pass.
      if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) head = read_file_head(file);
    }
    if (head) {
      HeroImageCheck check = check_hero_png(*head);
      if (check.kind != HeroImageCheck::Kind::Ok)
        out.push_back(hero_image_hint(page_ref, check, *hero_path, mode, action_word));
    }
    return out;
  }
  // Built without gate_hint, so even under GateMode::Refuse a page that has its model but declares
  // no hero gets a warning and no error.
  Hint h;
  h.level = HintLevel::warn;
  h.code = "HARDWARE_HERO_REQUIRED";
  h.message =
      "no hero declared: a hardware page cannot be made public without a 16:10 PNG hero (at least 1600 px wide), "
      "which fills the page header, the grid card and the homepage";
  h.action =
      "render one, then declare it in package.json as hero: { \"path\": \"docs/hero.png\" } or set it after "
      "publishing";
  h.cmd = fmt::format("zorv-wiki page hero {} --image <path>", hints::quote_cmd_value(page_ref));
  out.push_back(std::move(h));
  return out;
}

}  // namespace zw
