/*
 * Tests the model a component page declares and returns one line of text per finding. verify_hero
 * first settles what the later checks depend on (page kind, inputs, a readable footprint, a
 * loadable model) and returns a single finding when one of these is missing. After that it
 * collects findings from the model's metadata, the plain model, the node tree and the materials,
 * and last asks hero_is_current whether the inputs have changed. The helpers turn missing or
 * mistyped JSON into null or empty values, so malformed content ends as a finding or is passed
 * over.
 */
#include "core/component_hero/verify.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/component_hero/builder.h"
#include "core/component_hero/inputs.h"
#include "core/component_hero/kicad.h"
#include "core/component_hero/labels.h"
#include "core/component_hero/layers.h"
#include "core/component_hero/pipeline.h"
#include "core/component_hero/label_text.h"
#include "core/package_files/package_files.h"
#include "platform/fd.h"
#include "support/json_util.h"
#include "support/text.h"

namespace zw::hero {

namespace {

struct StandardMaterial {
  std::string_view name;
  std::array<double, 4> rgba;
  bool double_sided;
};

// The labels alone are single-sided: one set is drawn to be read from above and a mirrored set
// from below, and a double-sided material would show each set from behind as well.
constexpr std::array<StandardMaterial, 3> kStandardMaterials{{
    {kPadLayerName, {0, 0.902, 0.863, 0.5}, true},
    {kSilkLayerName, {0.92, 0.96, 1, 0.3}, true},
    {kLabelLayerName, {0.92, 0.96, 1, 0.5}, false},
}};

// Reads the names from the table of standards, so a layer added there is also accepted as a child
// of the artwork root.
bool is_layer_name(std::string_view name) {
  return std::any_of(kStandardMaterials.begin(), kStandardMaterials.end(),
                     [&](const auto& m) { return m.name == name; });
}

// The fallback is a static null that lives as long as the program, so a reference can be returned
// either way. A found member belongs to `value`, which must outlive the result.
const Json& member_or_null(const Json& value, std::string_view key) {
  static const Json null_value;
  const Json* v = json::find(value, key);
  return v != nullptr ? *v : null_value;
}

bool meets_standard(const Json& material, const StandardMaterial& want) {
  const Json* factor = json::at_pointer(material, "/pbrMetallicRoughness/baseColorFactor");
  const auto rgba = factor != nullptr ? json_number_list(*factor) : std::vector<double>{};
  // A missing colour gives an empty list and fails here; this also guards the four reads below.
  if (rgba.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i)
    // Inclusive; the slack keeps a value written exactly 0.001 off from failing on binary rounding.
    if (!(std::fabs(rgba[i] - want.rgba[i]) <= 0.001 + 1e-12)) return false;
  // In glTF an absent alphaMode means opaque, so the key must be present as well as right.
  const Json* mode = json::find(material, "alphaMode");
  if (mode == nullptr || !mode->is_string() || mode->get_ref<const std::string&>() != "BLEND") return false;
  // Compared in both directions: a double-sided label material fails just as a single-sided pad
  // material does.
  if (json::is_true(json::find(material, "doubleSided")) != want.double_sided) return false;
  // Presence is enough, because the glTF unlit extension carries no settings of its own.
  return json::at_pointer(material, "/extensions/KHR_materials_unlit") != nullptr;
}

// Whether the builder's rule finds a pin 1 in the page's footprint: only then does a hero owe a
// pin-1 indicator. A footprint that does not read keeps the check strict.
bool footprint_has_pin1(const HeroInputs& inputs, const Json& page) {
  auto text = platform::read_utf8_file(inputs.footprint, kMaxFootprintBytes);
  if (!text) return true;
  auto footprint = parse_kicad_footprint(*text);
  if (!footprint) return true;
  // Without a pin list the name map is built from an empty array, which leaves the footprint's
  // pads to decide.
  const Json* pins = json::at_pointer(page, "/component/pins");
  return find_pin1_pad(footprint->pads, pin_name_map(pins != nullptr ? *pins : Json::array())) != nullptr;
}

}  // namespace

// A path that does not resolve inside the folder, an unreadable file and a file that is not a GLB
// all give the same empty result, so callers cannot tell them apart.
std::optional<GlbFile> read_glb_at(const std::filesystem::path& folder, std::string_view relative) {
  auto file = resolve_package_file(folder, relative);
  if (!file) return std::nullopt;
  auto bytes = platform::read_file_bytes(*file);
  if (!bytes) return std::nullopt;
  auto glb = read_glb(*bytes);
  if (!glb) return std::nullopt;
  return std::move(*glb);
}

// Elements without a text name are skipped, so positions in the result do not line up with indices
// in the array.
std::vector<std::string> json_names(const Json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const Json& e : array)
    if (auto name = json::string_field(e, "name")) out.push_back(std::move(*name));
  return out;
}

std::vector<std::string> child_node_names(const Json& children, const Json& nodes) {
  std::vector<std::string> out;
  if (!children.is_array() || !nodes.is_array()) return out;
  for (const Json& c : children) {
    auto index = json::non_negative_integer(&c);
    // An index past the end, or one that is not a non-negative integer, is skipped before it can
    // be used on `nodes`.
    if (!index || *index >= nodes.size()) continue;
    if (auto name = json::string_field(nodes[*index], "name")) out.push_back(std::move(*name));
  }
  return out;
}

// Gives indices rather than a count because verify_hero goes on to read the children of the single
// match.
std::vector<std::size_t> nodes_named(const Json& nodes) {
  std::vector<std::size_t> out;
  if (!nodes.is_array()) return out;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (json::string_field(nodes[i], "name") == std::optional<std::string>(std::string(kArtworkRootName)))
      out.push_back(i);
  return out;
}

std::vector<std::string> verify_hero(const std::filesystem::path& folder) {
  if (auto kind = non_component_kind(folder))
    return {fmt::format("not a part: this page's kind is {}; the hero standard covers component pages", *kind)};
  auto found = find_hero_inputs(folder);
  if (!found) return {found.error().text()};
  // The lookup worked but found no usable set of inputs, which is a different finding from a
  // lookup that failed.
  if (!*found) return {"not a component page with a footprint and a GLB"};
  const HeroInputs& inputs = **found;
  // A footprint that does not read cannot stand behind the hero built from it.
  if (auto text = platform::read_utf8_file(inputs.footprint, kMaxFootprintBytes))
    if (auto footprint = read_kicad_footprint(*text); !footprint)
      return {fmt::format("{}: {}", platform::path_text(inputs.footprint), footprint.error())};

  Json page = Json::object();
  if (auto bytes = platform::read_file_bytes(inputs.page_json))
    if (auto parsed = json::parse(skip_byte_order_mark(*bytes))) page = std::move(*parsed);
  const std::string model_3d = json::string_at_pointer(page, "/component/parts/model_3d");
  const std::string model_3d_plain = json::string_at_pointer(page, "/component/parts/model_3d_plain");

  const auto hero = read_glb_at(folder, model_3d);
  if (!hero) return {fmt::format("model_3d ({}) is not a readable GLB", model_3d)};
  const Json* meta_at = json::at_pointer(hero->json, "/asset/extras/zorvHero");
  // Without metadata this stays null, and the checks below then report what they miss one by one.
  const Json meta = meta_at != nullptr ? *meta_at : Json();

  std::vector<std::string> findings;
  // Any 1.x passes here, while hero_is_current compares the full text with kHeroSpec; a hero of
  // another 1.x is therefore reported only as stale.
  const Json* spec = json::find(meta, "spec");
  if (spec == nullptr || !spec->is_string() || !spec->get_ref<const std::string&>().starts_with("zorv-hero 1."))
    findings.emplace_back("1: model_3d carries no zorv-hero 1.x metadata");
  const Json* board_use = json::find(meta, "board_use");
  // The flag must be there as a boolean false; an absent key or the text "false" is a finding.
  if (board_use == nullptr || !board_use->is_boolean() || board_use->get<bool>())
    findings.emplace_back("2: zorvHero.board_use is not false");

  const auto plain = read_glb_at(folder, model_3d_plain);
  // Comparing the declared paths catches a page that names one file for both roles.
  if (!plain || model_3d_plain == model_3d) {
    findings.emplace_back("3: model_3d_plain is missing or the same file as model_3d");
  } else {
    const auto node_names = json_names(member_or_null(plain->json, "nodes"));
    const auto material_names = json_names(member_or_null(plain->json, "materials"));
    // Either trace is enough: the root node by name, or a material named like one of the three
    // layers.
    const bool artwork =
        std::find(node_names.begin(), node_names.end(), kArtworkRootName) != node_names.end() ||
        std::any_of(material_names.begin(), material_names.end(), [](const auto& n) { return is_layer_name(n); });
    if (artwork) findings.emplace_back("3: model_3d_plain carries reference artwork");
  }

  const Json& nodes = member_or_null(hero->json, "nodes");
  const auto roots = nodes_named(nodes);
  // The layer checks need one definite root, so with none or several the finding numbered 5 is not
  // reported either.
  if (roots.size() != 1) {
    findings.push_back(fmt::format("4: {} nodes named {} (want 1)", roots.size(), kArtworkRootName));
  } else {
    const auto children = child_node_names(member_or_null(nodes[roots[0]], "children"), nodes);
    if (std::any_of(children.begin(), children.end(), [](const auto& n) { return !is_layer_name(n); }))
      findings.emplace_back("4: the artwork root has a child that is not one of the three layers");
    if (std::find(children.begin(), children.end(), kPadLayerName) == children.end())
      findings.emplace_back("5: no pad-outline layer");
  }

  const Json& materials = member_or_null(hero->json, "materials");
  // Only the first material of each standard name is judged. A material that is absent gives no
  // finding here.
  for (const auto& standard : kStandardMaterials) {
    if (!materials.is_array()) break;
    for (const Json& m : materials) {
      if (json::string_field(m, "name") != std::optional<std::string>(std::string(standard.name))) continue;
      if (!meets_standard(m, standard))
        findings.push_back(fmt::format("6: material {} is off the standard", standard.name));
      break;
    }
  }

  if (!json::is_true(json::at_pointer(meta, "/align/ok"))) findings.emplace_back("8: alignment guard did not pass");
  const auto pads = json::non_negative_integer(json::at_pointer(meta, "/layers/pad_outlines/pads"));
  // A part with two pads is not asked for an indicator, nor is one whose footprint shows no pin 1.
  // The cheap count is tested before the footprint is read.
  if (pads && *pads >= 3 && footprint_has_pin1(inputs, page)) {
    const Json* pin1 = json::at_pointer(meta, "/layers/silkscreen/pin1");
    if (pin1 == nullptr || pin1->is_null()) findings.emplace_back("9: no pin-1 indicator on a part with 3+ pads");
  }
  const auto labels = json::non_negative_integer(json::at_pointer(meta, "/layers/signal_names/labels"));
  // Zero labels are accepted when the metadata holds an "omitted" entry; a missing count is
  // treated like zero.
  if (!(labels && *labels > 0) && json::at_pointer(meta, "/layers/signal_names/omitted") == nullptr)
    findings.emplace_back("10: no signal names and no recorded reason");
  // This comes last because it loads the model again and hashes the source files.
  if (!hero_is_current(inputs))
    findings.emplace_back(
        "stale: the footprint, the board-use GLB or the pinout changed since the hero was built");
  return findings;
}

}  // namespace zw::hero
