/*
 * Turns a source model, a KiCad footprint and page.json into a hero GLB plus a JSON overlay
 * report, and swaps the pair into the page folder when the alignment passed. build_hero_in_temp
 * drives the work: build_hero_glb writes both files into a working folder, then place_built_files
 * stages and renames them. Inside build_hero_glb the order matters: alignment is measured on the
 * loaded model, draw_hero_layers then adds the artwork to it, the hero block goes into its JSON,
 * and only then is it serialised. That one block is also the base of the overlay report and the
 * caller's result.
 */
#include "core/component_hero/builder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "core/component_hero/align.h"
#include "core/component_hero/geom.h"
#include "core/component_hero/glb.h"
#include "core/component_hero/kicad.h"
#include "core/component_hero/layers.h"
#include "core/package_files/package_files.h"
#include "platform/atomic_write.h"
#include "platform/disk_sync.h"
#include "platform/fd.h"
#include "platform/temp.h"
#include "platform/unicode.h"
#include "support/error_context.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::hero {

namespace fs = std::filesystem;

namespace {

// A measure: always a floating-point JSON number; the writer spells a non-finite one null.
Json measure(double v) { return Json(v); }

// JSON strings must be UTF-8, but a file name on disk can hold other bytes; such a name is
// recorded as an empty string.
std::string utf8_file_name(const fs::path& p) {
  std::string name = p.filename().native();
  return utf8::is_valid(name) ? name : std::string();
}

// The page's "mpn" comes first. Without a component object or that member, the part number is
// derived from the output file's name.
std::string part_number(const Json* component, const fs::path& output) {
  if (component != nullptr)
    if (auto mpn = json::string_field(*component, "mpn")) return *mpn;
  const std::string name = utf8_file_name(output);
  // The suffix is cut wherever it occurs, not just at the end, and what remains is upper-cased:
  // "lm358-hero.glb" gives "LM358". A name that is not UTF-8 arrives empty and gives an empty part
  // number.
  constexpr std::string_view suffix = "-hero.glb";
  std::string rest;
  for (std::size_t pos = 0; pos < name.size();) {
    if (name.compare(pos, suffix.size(), suffix) == 0) {
      pos += suffix.size();
    } else {
      rest.push_back(name[pos++]);
    }
  }
  return utf8::to_upper(rest);
}

// Position and radius are reported only for an added dot, since silkscreen that already marks pin
// 1 has no drawn dot to measure. With no marker the value is null, so the "pin1" key is still
// present.
Json pin1_json(const Pin1Marker& pin1) {
  switch (pin1.kind) {
    case Pin1Marker::Kind::none:
      return nullptr;
    case Pin1Marker::Kind::silkscreen:
      return Json{{"source", "footprint silkscreen"}, {"pad", pin1.pad}};
    case Pin1Marker::Kind::added_dot:
      break;
  }
  Json out = Json::object();
  out["source"] = "added dot (AI)";
  out["pad"] = pin1.pad;
  out["center_mm"] = Json::array({rounded_number(pin1.center_mm.x), rounded_number(pin1.center_mm.y)});
  out["r_mm"] = rounded_number(pin1.r_mm);
  return out;
}

// Takes the alignment and source records by value and moves them in. The style figures come from
// pad_dash_style for the whole footprint; a small pad may be drawn with shorter dashes than
// "dash_mm" says.
Json hero_block(const std::string& mpn, const Footprint& fp, const PadDashStyle& style, const HeroLayers& layers,
                Json align, Json sources, std::string_view version) {
  Json pads = Json::object();
  pads["material"] = kPadLayerName;
  pads["rgba"] = Json::array({0.0, 0.902, 0.863, 0.5});
  pads["pads"] = static_cast<std::uint64_t>(fp.pads.size());
  pads["span_mm"] = measure(style.span_mm);
  pads["dash_mm"] = measure(style.dash_mm);
  pads["gap_mm"] = measure(style.gap_mm);
  pads["pad_stroke_mm"] = measure(style.pad_stroke_mm);

  Json silk = Json::object();
  silk["material"] = kSilkLayerName;
  silk["rgba"] = Json::array({0.92, 0.96, 1.0, 0.3});
  silk["footprint_items"] = static_cast<std::uint64_t>(fp.silk.size());
  silk["pin1"] = pin1_json(layers.pin1);

  Json names = Json::object();
  names["material"] = kLabelLayerName;
  names["rgba"] = Json::array({0.92, 0.96, 1.0, 0.5});
  names["font"] = "DejaVu Sans Mono";
  names["labels"] = static_cast<std::uint64_t>(layers.labels.labels.size());
  names["sides"] = "top + mirrored underside (single-sided)";
  // "omitted" appears only when the label step set it, so a reader must treat the key as optional.
  if (layers.labels.omitted) names["omitted"] = *layers.labels.omitted;
  names["fallback_to_pad_number"] = static_cast<std::uint64_t>(layers.fallback_to_pad_number);

  Json block = Json::object();
  block["spec"] = kHeroSpec;
  block["mpn"] = mpn;
  block["kind"] = "component + footprint reference art";
  block["board_use"] = false;
  block["plane_z_mm"] = -0.02;
  block["units"] = "metre";
  block["upAxis"] = "Z";
  block["layers"] = Json::object();
  block["layers"]["pad_outlines"] = std::move(pads);
  block["layers"]["silkscreen"] = std::move(silk);
  block["layers"]["signal_names"] = std::move(names);
  block["align"] = std::move(align);
  block["sources"] = std::move(sources);
  block["generator"] = fmt::format("zorv-wiki {} (component_hero)", version);
  return block;
}

// Copies the hero block and adds two top-level lists, so the block embedded in the model stays
// without them. Label positions are rounded to thousandths, while pad figures keep the footprint's
// full precision.
Json overlay_report(const Json& block, const Footprint& fp, const SignalLabels& labels) {
  Json out = block;
  Json label_list = Json::array();
  for (const auto& l : labels.labels) {
    Json e = Json::object();
    e["pad"] = l.pad;
    e["text"] = l.text;
    e["x"] = rounded_number(l.x);
    e["y"] = rounded_number(l.y);
    e["align"] = l.align;
    e["vertical"] = l.vertical;
    e["h"] = rounded_number(l.h);
    label_list.push_back(std::move(e));
  }
  Json pad_list = Json::array();
  for (const auto& p : fp.pads) {
    Json e = Json::object();
    e["number"] = p.number;
    e["shape"] = p.shape;
    e["center_mm"] = Json::array({measure(p.x), measure(p.y)});
    e["size_mm"] = Json::array({measure(p.width), measure(p.height)});
    e["rot"] = measure(p.angle);
    pad_list.push_back(std::move(e));
  }
  out["labels"] = std::move(label_list);
  out["pads"] = std::move(pad_list);
  return out;
}

// An error about an input, said once with the path before it.
Error about(const fs::path& path, const Error& e) {
  return Error(fmt::format("{}: {}", platform::path_text(path), e.text()));
}

// A placement target inside the page folder: the resolved path, checked to be a regular file
// when it exists, and the mode its replacement takes.
struct Target {
  // The path as the page names it, used in messages; `resolved` is the one that is written, so a
  // link inside the folder stays a link and its target is replaced.
  fs::path page_path;
  fs::path resolved;
  unsigned mode = 0;
};

// Only checks and records; nothing is written here, which lets place_built_files vet both targets
// before it touches either.
Result<Target> placement_target(const fs::path& folder, const fs::path& name) {
  Target t;
  t.page_path = folder / name;
  auto resolved = contained_package_path(folder, name.native());
  if (!resolved)
    return Error::format("'{}' is a link that leads out of the page folder; nothing was written",
                         platform::path_text(t.page_path));
  t.resolved = *resolved;
  struct stat st {};
  if (::stat(t.resolved.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode))
      return Error("not a regular file").push_context(fmt::format("writing {}", platform::path_text(t.page_path)));
    // A replaced file keeps its permission bits. A new one gets what an ordinary create would
    // give: with a umask of 022, 0666 becomes 0644.
    t.mode = st.st_mode & 0777;
  } else if (const int err = errno; err == ENOENT) {
    t.mode = 0666 & ~platform::current_umask();
  } else {
    return Error::from_errno(err).push_context(fmt::format("writing {}", platform::path_text(t.page_path)));
  }
  return t;
}

// The built file's bytes in a flushed temporary file beside the target.
Result<platform::TempFile> stage(const fs::path& built, const Target& target) {
  const std::string bytes = ZW_TRY(platform::read_file_bytes(built));
  // The temporary file sits beside the resolved target because a rename replaces a file in one
  // step only within a single filesystem.
  auto temp = ZW_TRY(platform::TempFile::create_beside(target.resolved, "tmp"));
  ZW_TRY_VOID(temp.write(bytes));
  ZW_TRY_VOID(temp.set_mode(target.mode));
  // The flush has to come before the rename; otherwise a crash could leave the final name on a
  // file whose contents never reached the disk.
  if (const int err = platform::sync_to_disk(temp.fd()); err != 0) {
    return Error::from_errno(err, fmt::format("flushing {}", platform::path_text(temp.path())));
  }
  return temp;
}

// Relies on build_hero_in_temp having given the built file the same file name as the page's hero,
// and on overlay_report_path deriving both report names the same way.
Result<void> place_built_files(const fs::path& built_hero, const HeroInputs& inputs) {
  fs::path folder = inputs.hero_glb.parent_path();
  // A bare file name has an empty parent path, which means the current folder.
  if (folder.empty()) folder = ".";
  const fs::path hero_name = inputs.hero_glb.filename();
  const fs::path overlay_name = overlay_report_path(hero_name);
  // Both targets are checked, and both files staged, before either is renamed into place.
  const Target hero = ZW_TRY(placement_target(folder, hero_name));
  const Target overlay = ZW_TRY(placement_target(folder, overlay_name));
  auto hero_temp = ZW_TRY(wrap_writing_hero_file(stage(built_hero, hero), platform::path_text(hero.page_path)));
  auto overlay_temp = ZW_TRY(stage(overlay_report_path(built_hero), overlay));
  ZW_TRY_VOID(wrap_writing_hero_file(hero_temp.commit_to(hero.resolved), platform::path_text(hero.page_path)));
  ZW_TRY_VOID(overlay_temp.commit_to(overlay.resolved));
  return {};
}

}  // namespace

// A number written as a JSON string is used as it stands and other values by their compact JSON
// text, so 3 and "3" share one key. A pin without "number" is skipped; one without a text "name"
// is kept with an empty name.
PinNames pin_name_map(const Json& pins) {
  PinNames names;
  if (!pins.is_array()) return names;
  for (const Json& pin : pins) {
    const Json* number = json::find(pin, "number");
    if (number == nullptr) continue;
    std::string key = number->is_string() ? number->get<std::string>() : json::compact(*number);
    std::string name;
    if (auto text = json::string_field(pin, "name")) name = std::string(utf8::trim(*text));
    names[std::move(key)] = std::move(name);
  }
  return names;
}

// Replaces just the last extension: "lm358-hero.glb" becomes "lm358-hero.overlay.json".
fs::path overlay_report_path(const fs::path& hero) {
  fs::path out = hero;
  out.replace_extension("overlay.json");
  return out;
}

// Reads and checks every input before drawing, and writes nothing until the whole model is ready,
// so an input error leaves no output behind.
Result<HeroBuild> build_hero_glb(const fs::path& source, const fs::path& footprint, const fs::path& page_json,
                                 const fs::path& output, std::string_view version) {
  const std::string fp_path = platform::path_text(footprint);
  const std::string fp_text =
      ZW_TRY(wrap_reading_hero_input(platform::read_utf8_file(footprint, kMaxFootprintBytes), fp_path));
  auto parsed = read_kicad_footprint(fp_text);
  if (!parsed) return Error::format("{}: {}", fp_path, parsed.error());
  const Footprint& fp = *parsed;
  if (fp.pads.empty()) return Error::format("{}: no copper pads", fp_path);
  if (fp.pads.size() > kMaxCopperPads) return Error::format("{}: more than {} copper pads", fp_path, kMaxCopperPads);

  const std::string page_bytes = ZW_TRY(platform::read_file_bytes(page_json));
  const Json page = ZW_TRY(json::parse(skip_byte_order_mark(page_bytes)));
  const Json* component = json::find(page, "component");
  // A "component" that is not an object counts as absent, and "pins" that are not an array count
  // as an empty list. The hero is then still built, with no signal names from the page.
  if (component != nullptr && !component->is_object()) component = nullptr;
  const Json* pins_member = component != nullptr ? json::find(*component, "pins") : nullptr;
  const Json pins = pins_member != nullptr && pins_member->is_array() ? *pins_member : Json::array();
  const PinNames names = pin_name_map(pins);
  const std::string mpn = part_number(component, output);
  const PadDashStyle style = pad_dash_style(fp.pads);

  const std::string model_path = platform::path_text(source);
  const std::string model_bytes = ZW_TRY(wrap_reading_hero_input(platform::read_file_bytes(source), model_path));
  GlbFile glb = ZW_TRY(read_glb(model_bytes));
  if (!glb.json.is_object()) return Error::format("{}: the model's JSON is not an object", model_path);
  // Artwork is appended to the BIN chunk that buffer 0 must be.
  if (const Json* buffers = json::find(glb.json, "buffers"))
    if (const Json* first = json::element(*buffers, 0); first && (!first->is_object() || first->contains("uri")))
      return Error::format("{}: the model's first buffer is not its BIN chunk", model_path);

  // Measured before draw_hero_layers receives the model, so that the result describes the part's
  // own geometry and not the artwork. A poor alignment is a result in the block, not an error
  // here.
  auto align = check_model_alignment(glb, fp.pads, fp.model);
  if (!align) return about(source, align.error());

  ArtworkBudget budget;
  auto layers = draw_hero_layers(glb, fp, names, style, budget);
  if (!layers) return about(footprint, layers.error());

  Json sources = Json::object();
  sources["glb"] = utf8_file_name(source);
  // The hashes cover the model bytes and footprint text as they were read, not the altered model,
  // so the record identifies the inputs.
  sources["glb_sha256"] = ZW_TRY(sha256_hex(model_bytes));
  sources["footprint"] = utf8_file_name(footprint);
  sources["footprint_sha256"] = ZW_TRY(sha256_hex(fp_text));
  sources["pins"] = "page.json component.pins";
  sources["pins_sha256"] = ZW_TRY(pins_fingerprint(pins));

  Json block = hero_block(mpn, fp, style, *layers, std::move(*align), std::move(sources), version);

  // Other members of "extras" are kept, but an "extras" that is not an object is replaced. Without
  // an "asset" object nothing is embedded, though the report and the result still carry the block.
  if (auto asset = glb.json.find("asset"); asset != glb.json.end() && asset->is_object()) {
    Json& extras = (*asset)["extras"];
    if (!extras.is_object()) extras = Json::object();
    extras["zorvHero"] = block;
  }

  // Must follow the artwork and the "extras" change, as the pieces are made from the model in its
  // present state.
  const GlbPieces hero_bytes = ZW_TRY(wrap_writing_hero(glb_pieces(glb), platform::path_text(output)));
  // Working files: build_hero_in_temp copies them beside the page and flushes them there.
  const platform::AtomicWriteOptions unflushed{.flush = false};
  const std::string_view pieces[] = {hero_bytes.head, hero_bytes.bin, hero_bytes.padding};
  ZW_TRY_VOID(platform::write_file_atomic(output, pieces, unflushed));
  const std::string report = json::pretty(overlay_report(block, fp, layers->labels)) + "\n";
  ZW_TRY_VOID(platform::write_file_atomic(overlay_report_path(output), report, unflushed));
  return HeroBuild{output, std::move(block)};
}

// Succeeds even when the alignment failed: the page is then left alone, and the caller has to read
// "/align/ok" in the report to tell the two outcomes apart.
Result<HeroBuild> build_hero_in_temp(const HeroInputs& inputs, std::string_view version) {
  const fs::path name = inputs.hero_glb.filename();
  if (name.empty()) return Error("hero path has no file name");
  auto work = ZW_TRY(platform::TempFolder::create("zorv-hero-"));
  // Keeping the page's file name matters, because the part number may be derived from it.
  const fs::path built = work.path() / name;
  HeroBuild build = ZW_TRY(build_hero_glb(inputs.source_glb, inputs.footprint, inputs.page_json, built, version));
  // Only a boolean true places the files; a missing or differently typed value counts as not
  // passed.
  const Json* ok = json::at_pointer(build.report, "/align/ok");
  if (ok != nullptr && ok->is_boolean() && ok->get<bool>()) ZW_TRY_VOID(place_built_files(built, inputs));
  // The working folder goes with `work`; a failure to remove it is not the build's.
  (void)work.remove();
  return HeroBuild{inputs.hero_glb, std::move(build.report)};
}

}  // namespace zw::hero
