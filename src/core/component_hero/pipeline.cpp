/*
 * Decides whether a page's hero model still matches its inputs, builds a new one when it does not,
 * and records the model names in package.json and page.json. update_component_hero drives the
 * step: it finds the inputs, asks hero_is_current, and then either goes straight to place_hero or
 * builds first and places the result only when the build report says the alignment passed.
 * place_hero works in two phases, preparing the new text of both manifests in memory and then
 * writing. The functions share no state beyond HeroInputs and the files on disk.
 */
#include "core/component_hero/pipeline.h"

#include <vector>

#include "core/component_hero/glb.h"
#include "core/integrity.h"
#include "core/package_files/package_files.h"
#include "platform/atomic_write.h"
#include "platform/fd.h"
#include "support/error_context.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::hero {

namespace fs = std::filesystem;

namespace {

// The result goes into JSON and into messages, so a name that is empty or not UTF-8 gives nothing
// and the caller picks its own fallback.
std::optional<std::string> utf8_text(const fs::path& p) {
  const std::string& s = p.native();
  if (s.empty() || !utf8::is_valid(s)) return std::nullopt;
  return s;
}

// A null pointer counts as unequal, so the result of a JSON lookup can be passed in without a
// check of its own.
bool string_equals(const Json* value, std::string_view want) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == want;
}

// The file's SHA-256 hex, or the empty text when it cannot be read.
// Streamed: a source model of many megabytes is never held whole.
std::string file_sha256(const fs::path& path) {
  auto digest = zw::sha256_file_hex(path);
  if (!digest) return {};
  // The comparison in hero_is_current is plain text against plain text, so the algorithm prefix
  // has to go first.
  if (digest->starts_with(kIntegrityPrefix)) digest->erase(0, kIntegrityPrefix.size());
  return std::move(*digest);
}

// An unreadable or unparsable page counts as an empty object; hero_is_current then fingerprints an
// empty pin list for it.
Json page_or_empty(const fs::path& page_json) {
  auto bytes = platform::read_file_bytes(page_json);
  if (!bytes) return Json::object();
  auto page = json::parse(skip_byte_order_mark(*bytes));
  return page ? std::move(*page) : Json::object();
}

// A copy is needed because place_hero overwrites the member before it compares. An absent key
// differs from a JSON null, so adding a key counts as a change.
std::optional<Json> member_copy(const Json& object, std::string_view key) {
  if (const Json* v = json::find(object, key)) return *v;
  return std::nullopt;
}

// The finished text of one manifest, held back until both manifests have passed their checks.
struct ManifestEdit {
  fs::path path;
  std::string text;
};

}  // namespace

bool hero_is_current(const HeroInputs& inputs) {
  auto bytes = platform::read_file_bytes(inputs.hero_glb);
  if (!bytes) return false;
  auto doc = read_glb_json(*bytes);
  if (!doc) return false;
  const Json* hero = json::at_pointer(*doc, "/asset/extras/zorvHero");
  if (hero == nullptr) return false;

  const Json page = page_or_empty(inputs.page_json);
  const Json* pins = json::at_pointer(page, "/component/pins");
  // The pinout is compared only when the hero recorded a fingerprint for it. A page whose pins are
  // missing or not an array is fingerprinted as having none.
  if (const Json* recorded = json::at_pointer(*hero, "/sources/pins_sha256")) {
    auto fingerprint = pins_fingerprint(pins != nullptr && pins->is_array() ? *pins : Json::array());
    if (!fingerprint || !string_equals(recorded, *fingerprint)) return false;
  }
  if (!string_equals(json::at_pointer(*hero, "/spec"), kHeroSpec)) return false;
  // The two file hashes come last because they read their files in full; a difference found above
  // returns without that cost.
  if (!string_equals(json::at_pointer(*hero, "/sources/glb_sha256"), file_sha256(inputs.source_glb))) return false;
  return string_equals(json::at_pointer(*hero, "/sources/footprint_sha256"), file_sha256(inputs.footprint));
}

Result<HeroPlacement> place_hero(const HeroInputs& inputs) {
  fs::path folder = inputs.page_json.parent_path();
  // A bare "page.json" has an empty parent path, and "." names the same folder explicitly for the
  // joins and the link check below.
  if (folder.empty()) folder = ".";
  const std::string hero_name = utf8_text(inputs.hero_glb.filename()).value_or("");
  const std::string overlay_name = utf8_text(overlay_report_path(inputs.hero_glb).filename()).value_or("");
  // The plain model by its path in the page folder: a model in a sub-folder keeps its folder.
  std::optional<std::string> plain_name;
  if (inputs.plain_glb) plain_name = utf8_text(inputs.plain_glb->lexically_relative(folder));

  HeroPlacement placement;
  std::vector<ManifestEdit> edits;
  // The order matters: index 1 is the page, the one manifest that must have a component block. A
  // manifest that cannot be read is passed over.
  const fs::path manifests[] = {folder / "package.json", inputs.page_json};
  for (std::size_t i = 0; i < 2; ++i) {
    const fs::path& path = manifests[i];
    const bool is_page = i == 1;
    auto bytes = platform::read_file_bytes(path);
    if (!bytes) continue;
    // The user's own files: only the keys set here change, every number stays as written.
    Json doc = ZW_TRY(wrap_parsing(json::parse_user_file(skip_byte_order_mark(*bytes)), platform::path_text(path)));
    auto component = doc.is_object() ? doc.find("component") : doc.end();
    if (component == doc.end() || !component->is_object()) {
      if (is_page) return Error("page.json has no component block");
      continue;
    }
    // The subscript adds a null "parts" when there is none, and the next line turns it into an
    // object. Any other type is refused rather than overwritten.
    Json& parts = (*component)["parts"];
    if (parts.is_null()) parts = Json::object();
    if (!parts.is_object()) return Error::format("{}: component.parts is not an object", platform::path_text(path));

    const auto old_model = member_copy(parts, "model_3d");
    const auto old_plain = member_copy(parts, "model_3d_plain");
    parts["model_3d"] = hero_name;
    if (plain_name) {
      // Only the first differing text is kept, so with "models/a.glb" in package.json and "b.glb"
      // in page.json the pair reports "models/a.glb" as the old value.
      if (old_plain && old_plain->is_string() && old_plain->get_ref<const std::string&>() != *plain_name &&
          !placement.replaced_plain)
        placement.replaced_plain.emplace(old_plain->get<std::string>(), *plain_name);
      parts["model_3d_plain"] = *plain_name;
    }
    bool changed = old_model != member_copy(parts, "model_3d") || old_plain != member_copy(parts, "model_3d_plain");

    // Names are appended only when absent, so a second run adds nothing. A manifest without a
    // "files" array is not given one.
    if (auto files = doc.find("files"); files != doc.end() && files->is_array()) {
      std::vector<std::string> names = {hero_name, overlay_name};
      if (plain_name) names.push_back(*plain_name);
      for (const auto& name : names) {
        bool present = false;
        for (const Json& e : *files) present = present || string_equals(&e, name);
        if (!present) {
          files->push_back(name);
          changed = true;
        }
      }
    }
    // Skipping here leaves an unchanged manifest's layout and modification time alone.
    if (!changed) continue;
    // Writing through a link that leads out of the folder would change a file elsewhere.
    if (!contained_package_path(folder, path.filename().native()))
      return Error::format("'{}' is a link that leads out of the page folder; nothing was written",
                           platform::path_text(path));
    edits.push_back({path, json::pretty_user_file(doc) + "\n"});
  }
  // Writing starts only after both manifests were checked, so an error found above leaves both as
  // they were. Atomicity is per file, not for the pair.
  for (const auto& edit : edits) {
    ZW_TRY_VOID(platform::write_file_atomic(edit.path, edit.text));
    placement.written = true;
  }
  return placement;
}

Result<HeroOutcome> update_component_hero(const fs::path& folder, std::string_view version, env::Lookup lookup) {
  // Just the exact text "0" skips the step; an unset variable or any other value lets it run.
  if (lookup && lookup("ZORV_WIKI_COMPONENT_HERO") == std::optional<std::string>("0")) return HeroOutcome{};
  auto inputs = ZW_TRY(find_hero_inputs(folder));
  if (!inputs) return HeroOutcome{};
  HeroOutcome outcome;
  if (hero_is_current(*inputs)) {
    // Even a current hero is placed, since the manifests may have lost or never had its name; when
    // they already agree, nothing is written.
    outcome.placement = ZW_TRY(place_hero(*inputs));
    return outcome;
  }
  outcome.build = ZW_TRY(build_hero_in_temp(*inputs, version));
  const Json* ok = json::at_pointer(outcome.build->report, "/align/ok");
  // When alignment failed, the build still goes back to the caller for reporting, but the
  // manifests keep what they declared before.
  if (ok != nullptr && ok->is_boolean() && ok->get<bool>()) outcome.placement = ZW_TRY(place_hero(*inputs));
  return outcome;
}

std::string hero_summary_line(const HeroBuild& build) {
  const Json& r = build.report;
  // Renders numbers and other values as JSON. A string would come out in quotes here, which is why
  // `text` below exists.
  auto value = [&](std::string_view pointer, std::string_view absent) {
    const Json* v = json::at_pointer(r, pointer);
    return v != nullptr ? json::compact(*v) : std::string(absent);
  };
  auto text = [&](std::string_view pointer) -> std::optional<std::string> {
    const Json* v = json::at_pointer(r, pointer);
    if (v != nullptr && v->is_string()) return v->get<std::string>();
    return std::nullopt;
  };
  const Json* ok = json::at_pointer(r, "/align/ok");
  const bool passed = ok != nullptr && ok->is_boolean() && ok->get<bool>();
  // A recorded reason for missing labels is appended in brackets, so "labels 0" is followed by "
  // (reason)"; without one nothing is added.
  const auto omitted = text("/layers/signal_names/omitted");
  return fmt::format("{}: pads {}, silk items {}, pin1 {}, labels {}{}; align {} (offset {} mm)",
                     utf8_text(build.hero_path.filename()).value_or("hero.glb"),
                     value("/layers/pad_outlines/pads", "0"), value("/layers/silkscreen/footprint_items", "0"),
                     text("/layers/silkscreen/pin1/source").value_or("none"), value("/layers/signal_names/labels", "0"),
                     omitted ? fmt::format(" ({})", *omitted) : std::string(), passed ? "OK" : "FAIL",
                     value("/align/centre_offset_mm", "null"));
}

}  // namespace zw::hero
