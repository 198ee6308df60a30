// Component and molecule sources, 3D viewer settings, schematic sheets and heavy GLB models.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <fmt/core.h>

#include "core/hardware_gates.h"
#include "core/lint/checks.h"
#include "core/lint/rules.h"
#include "platform/fd.h"
#include "platform/unicode.h"
#include "support/json_util.h"
#include "support/numbers.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw {

namespace {

// The middle field stays empty for issues built by these two helpers; the one issue here that
// carries a code there is built by hand in molecule_checks.
LintIssue error(std::string message) { return {std::move(message), std::nullopt, LintSeverity::Error}; }
LintIssue warning(std::string message) { return {std::move(message), std::nullopt, LintSeverity::Warning}; }

// The comparison is case-sensitive. Callers pass paths already lowered by lint_component_sources,
// so the suffixes must be written in lower case too.
bool ends_with_any(std::string_view p, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return p.ends_with(s); });
}

bool any_path(std::span<const std::string> paths, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return ends_with_any(p, suffixes); });
}

std::string_view last_component(std::string_view p) {
  std::size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// Splits on every slash and keeps empty pieces, so the result has at least one element even for an
// empty path and parts[0] can be read without a check. "a/b.step" gives "a" and "b.step".
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (true) {
    std::size_t j = p.find('/', i);
    out.push_back(p.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

bool is_circuit_file(std::string_view p) {
  std::string_view name = last_component(p);
  // The dot before "circuit.json" matters: "amp.circuit.json" is accepted and "mycircuit.json" is
  // not.
  return name == "circuit.json" || name.ends_with(".circuit.json");
}

bool is_usable_circuit_file(std::string_view p) {
  auto parts = components(p);
  // A node_modules folder at any depth rules the file out, not just one at the root.
  return std::find(parts.begin(), parts.end(), "node_modules") == parts.end();
}

// Where the molecule recipes look: the package root, or a folder that is neither a top-level
// 3d/, render/ or viewer/ nor any library folder.
bool is_placed(std::string_view p) {
  auto parts = components(p);
  if (parts.size() == 1) return true;
  // Only the first component is tested, so "3d/a.step" is not placed while "hw/3d/a.step" is.
  if (parts[0] == "3d" || parts[0] == "render" || parts[0] == "viewer") return false;
  // The bound stops before the last component: library names are looked for among the folders, and
  // a file that is itself called "lib" does not count.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string_view c = parts[i];
    if (c == "lib" || c == "libs" || c == "library" || c == "libraries" || c.ends_with(".3dshapes")) return false;
  }
  return true;
}

// As macros the lists expand inside the call, so the array behind the initializer_list lives until
// the call returns. Entries are lower case to fit the lowered paths.
#define ZW_STEP_SUFFIXES {".step", ".stp"}
#define ZW_MOLECULE_BOARD_SUFFIXES {".kicad_pcb", ".brd", ".fbrd", ".pcbdoc"}

// Suffix and place must hold for the same path; a STEP in lib/ together with some other file at
// the root does not satisfy it.
bool placed_with(std::span<const std::string> paths, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(paths.begin(), paths.end(),
                     [&](const std::string& p) { return ends_with_any(p, suffixes) && is_placed(p); });
}

// Runs once molecule_checks has found a STEP in a place the recipes read. It returns at most one
// warning: a missing board comes first, and the fabrication pair is looked at only when a placed
// board exists.
std::vector<LintIssue> molecule_board_check(std::span<const std::string> paths, const std::optional<std::string>& slug) {
  if (!placed_with(paths, ZW_MOLECULE_BOARD_SUFFIXES))
    return {warning(
        "molecule has a STEP but no board file (.kicad_pcb, .brd, .fbrd or .PcbDoc) beside it: the registry builds a "
        "3D-only model (no footprint or symbol JSON, no pin census); add the board to get the full molecule")};
  // Any name ending in "-fab.zip" counts, in whatever folder; the slug is used only to word the
  // message.
  bool fab = std::any_of(paths.begin(), paths.end(),
                         [](const std::string& p) { return last_component(p).ends_with("-fab.zip"); });
  // An export.json below the root render/ or viewer/ is not taken as half of the pair, though one
  // in another folder is.
  bool exported = std::any_of(paths.begin(), paths.end(), [](const std::string& p) {
    return last_component(p) == "export.json" && !p.starts_with("render/") && !p.starts_with("viewer/");
  });
  if (fab && exported) return {};
  std::string bundle = slug && !slug->empty() ? fmt::format("{}-fab.zip", *slug) : std::string("<slug>-fab.zip");
  std::string detail;
  if (!fab && !exported)
    detail = fmt::format("{} and export.json are both missing", bundle);
  else if (!fab)
    detail = fmt::format("{} is missing beside export.json (the build fails a lone export.json)", bundle);
  else
    detail = "export.json is missing beside the fab zip (the build fails a lone fab zip)";
  return {warning(fmt::format(
      "molecule has a board, but {}: the registry checks the fabrication bundle from that pair; export the board "
      "again with the molecule exporter, which writes both",
      detail))};
}

// Looks at the selected JSON files and sorts them into valid layouts, near misses and unrelated
// files. One valid layout settles the check; otherwise the near misses are joined into a single
// warning, and the tags are consulted only if there were none.
std::vector<LintIssue> workcell_layout_check(LintContext& ctx) {
  std::vector<std::string> records;
  bool valid = false;
  for (const auto& entry : ctx.files().selected) {
    const std::string& path = entry.text;
    std::string lower = utf8::to_lower(utf8::decode_lossy(path));
    if (!lower.ends_with(".json")) continue;
    auto bytes = ctx.read_bytes(entry);
    if (!bytes) continue;
    auto doc = json::parse(*bytes);
    if (!doc) {
      // Broken JSON has no keys to judge by, so the path decides: "layouts/a.json" is recorded as
      // a failed layout, "data.json" is passed over.
      if (lower.find("layout") != std::string::npos) records.push_back(fmt::format("{}: unparseable JSON", path));
      continue;
    }
    const Json* molecules = nullptr;
    const Json* wires = nullptr;
    if (doc->is_object()) {
      if (auto it = doc->find("molecules"); it != doc->end()) molecules = &*it;
      if (auto it = doc->find("wires"); it != doc->end()) wires = &*it;
    }
    // A document with neither key is unrelated JSON. One key alone is enough to be treated as an
    // attempted layout and reported below.
    if (!molecules && !wires) continue;
    if (molecules && wires && molecules->is_object() && wires->is_array()) {
      valid = true;
    } else if (molecules && molecules->is_array()) {
      records.push_back(fmt::format(
          "{}: molecules must be a JSON object keyed by instance name (the 3D editor format), not an array", path));
    } else if (molecules && wires) {
      records.push_back(fmt::format(
          "{}: molecules must be an object keyed by instance name and wires an array (the 3D editor format)", path));
    } else {
      records.push_back(
          fmt::format("{}: a layout needs BOTH molecules (object keyed by instance name) and wires (array)", path));
    }
  }
  // A good layout discards the records gathered from other files, so an old broken copy beside it
  // causes no warning.
  if (valid) return {};
  if (!records.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < records.size(); ++i) joined += (i ? "; " : "") + records[i];
    return {warning(fmt::format(
        "found layout-like file(s) that failed shape validation: {} -- the server will warn PROJECT_MISSING_LAYOUT "
        "with the same diagnosis; re-export from the 3D editor",
        joined))};
  }
  // Reached when nothing looked like a layout. Without one of the two workcell tags the project is
  // not expected to have one, and nothing is said.
  const Json* tags = ctx.member("tags");
  if (tags && tags->is_array())
    for (const auto& t : *tags) {
      if (!t.is_string()) continue;
      std::string l = ascii_lower(t.get_ref<const std::string&>());
      if (l == "workcell" || l == "workcell-build")
        return {warning(
            "workcell project ships no layout JSON (the 3D-editor molecules-and-wires shape, under layouts/): the "
            "server will warn PROJECT_MISSING_LAYOUT; export the layout from the 3D editor and include it.")};
    }
  return {};
}

// Each byte is widened to 32 unsigned bits before its shift, because a high byte of 0x80 or more
// shifted by 24 would not fit a signed int. The bytes 10 02 00 00 give 0x210, which is 528.
std::uint32_t le32(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// pread may return fewer bytes than asked for, so the loop goes on until `n` are in. The result is
// true only for a full read; end of file before that is a failure, and `out` may then be partly
// filled.
bool read_exact_at(int fd, char* out, std::size_t n, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

constexpr std::uint64_t kGlbBudgetBytes = 8'388'608;
constexpr std::uint64_t kGlbBudgetVertices = 4'000'000;
// Bounds the memory taken for a JSON chunk at 64 MiB, since its length comes from the file itself.
constexpr std::uint64_t kGlbChunkLimit = 67'108'864;

}  // namespace

// Adds up the `count` of the POSITION accessor of every primitive. An accessor shared by two
// primitives counts twice, so a count of 1000 used by both adds 2000. Malformed entries are
// skipped, while a document without the two arrays gives no number at all.
std::optional<std::uint64_t> glb_declared_vertices(std::string_view json_chunk) {
  auto doc = json::parse(json_chunk);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto acc = doc->find("accessors");
  auto meshes = doc->find("meshes");
  if (acc == doc->end() || meshes == doc->end() || !acc->is_array() || !meshes->is_array()) return std::nullopt;
  std::uint64_t total = 0;
  for (const auto& mesh : *meshes) {
    if (!mesh.is_object()) continue;
    auto prims = mesh.find("primitives");
    if (prims == mesh.end() || !prims->is_array()) continue;
    for (const auto& prim : *prims) {
      auto index = json::non_negative_integer(json::at_pointer(prim, "/attributes/POSITION"));
      // The index comes from the file and must be checked against the array before it is used.
      if (!index || *index >= acc->size()) continue;
      const Json& accessor = (*acc)[static_cast<std::size_t>(*index)];
      if (!accessor.is_object()) continue;
      auto count_it = accessor.find("count");
      if (count_it == accessor.end()) continue;
      auto count = json::non_negative_integer(&*count_it);
      if (!count) continue;
      // A sum that no longer fits 64 bits is reported as unknown rather than wrapped to a small
      // number that would pass the budget.
      if (__builtin_add_overflow(total, *count, &total)) return std::nullopt;
    }
  }
  return total;
}

// Each kind of source is tested independently, so one package can collect several warnings. The
// paths must be lowered beforehand.
std::vector<LintIssue> plain_component_checks(std::span<const std::string> paths) {
  std::vector<LintIssue> out;
  if (!any_path(paths, {".kicad_sym"}))
    out.push_back(warning("component has no schematic symbol (.kicad_sym): the wiki page won't show the symbol viewer."));
  if (!any_path(paths, {".kicad_mod"}))
    out.push_back(
        warning("component has no PCB footprint (.kicad_mod): the wiki page won't show the footprint viewer."));
  // A .glb satisfies the 3D rule outright. A STEP alone lowers the result to a warning, and having
  // neither is the one error this function raises.
  if (!any_path(paths, {".glb"})) {
    if (any_path(paths, ZW_STEP_SUFFIXES))
      out.push_back(warning(
          "component has a STEP model but no .glb: the wiki 3D viewer needs GLB. Convert it (e.g. via tolvane) before "
          "publishing."));
    else
      out.push_back(error("component has no 3D source (.glb or .step/.stp): components must ship a 3D model."));
  }
  if (!any_path(paths, {".kicad_pcb", ".brd"}))
    out.push_back(warning(
        "component has no board/layout (.kicad_pcb or .brd): nobody can reproduce or re-fab the design from this "
        "page."));
  if (!any_path(paths, {".kicad_sch", ".sch"}))
    out.push_back(warning(
        "component has no schematic (.kicad_sch or .sch): the design can't be reviewed or reused, only the "
        "symbol/footprint can."));
  if (!any_path(paths, {"_footprint.json", "_symbol.json"}))
    out.push_back(warning(
        "component has no footprint/symbol metadata (<name>_footprint.json / <name>_symbol.json): per-pad "
        "wire-attach data rides this, so importers can't place it programmatically."));
  return out;
}

// Returns at most one issue, taking the first case that fits. Without a circuit.json, the STEP and
// its place decide. With a usable one, any model file ends the check; with one only under
// node_modules/, the package is judged by its STEP as if the circuit were absent.
std::vector<LintIssue> molecule_checks(std::span<const std::string> paths, const std::optional<std::string>& slug) {
  bool step = any_path(paths, ZW_STEP_SUFFIXES);
  bool glb = any_path(paths, {".glb"});
  bool circuit = std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return is_circuit_file(p); });
  if (!circuit) {
    if (!step && !glb)
      return {error(
          "molecule has no source the registry builds from: ship circuit.json (tscircuit), or the STEP with its board "
          "(.kicad_pcb, .brd, .fbrd or .PcbDoc), with <slug>-fab.zip and export.json when the exporter writes "
          "them")};
    if (!step)
      return {warning(
          "molecule has a .glb but no source a molecule recipe reads (circuit.json, or a STEP with its board): the "
          "registry builds no model for it, and no footprint or symbol JSON")};
    // `step` says that a STEP exists somewhere; this asks whether one lies where the recipes look,
    // which separates a board question from a misplaced file.
    if (placed_with(paths, ZW_STEP_SUFFIXES)) return molecule_board_check(paths, slug);
    return {warning(
        "molecule's STEP sits only under lib/, libs/, library/, libraries/, a *.3dshapes folder, or the root 3d/, "
        "render/ or viewer/, where the molecule recipes do not look: the registry builds no model from it; put the "
        "board's STEP at the package root")};
  }
  bool usable = std::any_of(paths.begin(), paths.end(),
                            [](const std::string& p) { return is_circuit_file(p) && is_usable_circuit_file(p); });
  if (usable) {
    if (step || glb) return {};
    // Carries a code as well as a message, so this case can be told apart from the other molecule
    // warnings without reading the text.
    return {LintIssue{
        "molecule ships circuit.json and no .step, .stp or .glb: a server whose registry builds molecules builds the "
        "model from circuit.json (zorv-wiki model status shows a policy block that says it builds this page), but a "
        "server without one refuses a molecule package that has no .step, .stp or .glb",
        std::string("MOLECULE_CIRCUIT_ONLY"), LintSeverity::Warning}};
  }
  if (placed_with(paths, ZW_STEP_SUFFIXES)) return molecule_board_check(paths, slug);
  return {warning(
      "molecule's circuit.json sits only under node_modules/, which the molecule-circuit recipe does not read: the "
      "registry builds no model from it; put circuit.json at the package root")};
}

// Picks the rule set from the package kind. Groups have no sources to check, and projects and
// boards are judged by their layout; other kinds go through the molecule or the plain component
// checks.
std::vector<LintIssue> lint_component_sources(LintContext& ctx) {
  const auto& kind = ctx.kind();
  if (kind == "group") return {};
  if (kind == "project" || kind == "board") return workcell_layout_check(ctx);
  const Json* partial = ctx.member("confirmed_partial_component");
  // Only a JSON true opts out; the string "true" does not. The test comes after the project
  // branch, so the flag has no effect on projects and boards.
  if (partial && partial->is_boolean() && partial->get<bool>()) return {};
  std::vector<std::string> lower;
  // Lowering once here lets the helpers above compare suffixes and folder names directly, so
  // "Board.STEP" is found as ".step".
  for (const auto& p : ctx.publish_tree()) lower.push_back(utf8::to_lower(utf8::decode_lossy(p)));
  if (is_molecule_kind(kind)) return molecule_checks(lower, ctx.slug());
  return plain_component_checks(lower);
}

std::vector<LintIssue> lint_viewer_settings(LintContext& ctx) {
  std::vector<LintIssue> out;
  const Json* comp = ctx.member("component");
  if (!comp || !comp->is_object()) return out;
  auto it = comp->find("viewer_3d");
  if (it == comp->end() || !it->is_object()) return out;
  const Json& v = *it;
  if (v.contains("shadow"))
    out.push_back(warning(
        "component.viewer_3d.shadow is not a supported key and is ignored; the key is `shadows` (plural). The "
        "supported set is: ground, animate, loop, repeat, shadows."));
  for (std::string_view key : {"ground", "animate", "loop", "shadows"}) {
    auto k = v.find(key);
    // Only strings are reported here. A number or null under one of these keys passes without a
    // word.
    if (k == v.end() || !k->is_string()) continue;
    out.push_back(warning(fmt::format(
        "component.viewer_3d.{} is the string \"{}\", not a boolean -- a non-empty string is truthy, so this "
        "silently does the opposite of \"false\". Use a real JSON boolean.",
        key, k->get_ref<const std::string&>())));
  }
  if (auto r = v.find("repeat"); r != v.end()) {
    auto n = json::non_negative_integer(&*r);
    // 0 and 10 are accepted; 11 or -1 is reported.
    if (!n || *n > 10)
      out.push_back(warning(
          "component.viewer_3d.repeat must be an integer 0-10 (0 means loop forever); anything else is ignored."));
  }
  return out;
}

// Compares the `sheets` array with the numbered SVG files in both directions: entries without a
// file, then files past the last entry. A package without the manifest, or with no sheets listed,
// has nothing to compare.
std::vector<LintIssue> lint_schematic_sheets(LintContext& ctx) {
  std::vector<LintIssue> out;
  auto text = ctx.read_named_text("render/manifest.json");
  if (!text) return out;
  auto doc = json::parse(*text);
  if (!doc) {
    out.push_back(warning(
        "SHEETS_MANIFEST_MISMATCH: render/manifest.json is not valid JSON; the schematic viewer cannot read it."));
    return out;
  }
  if (!doc->is_object()) return out;
  auto sheets = doc->find("sheets");
  if (sheets == doc->end() || !sheets->is_array() || sheets->empty()) return out;
  // Numbering starts at 0 with at least three digits, so sheets[0] belongs to
  // render/sheet-000.svg. The index and the file number are the same value.
  auto sheet_path = [](std::size_t n) { return fmt::format("render/sheet-{:03}.svg", n); };
  auto exists = [&](std::size_t n) {
    struct stat st;
    return ::stat((ctx.dir() / sheet_path(n)).c_str(), &st) == 0;
  };
  for (std::size_t i = 0; i < sheets->size(); ++i) {
    if (exists(i)) continue;
    const Json& el = (*sheets)[i];
    out.push_back(warning(fmt::format(
        "SHEETS_MANIFEST_MISMATCH: render/manifest.json sheets[{}] (\"{}\") has no matching {}; the Schematics "
        "section will render a gap there.",
        i, el.is_string() ? el.get<std::string>() : std::string("?"), sheet_path(i))));
  }
  // Goes on from the first number past the array and stops at the first gap. With 3 entries and
  // files 003, 004 and 006 on disk, 003 and 004 are reported and 006 is not reached.
  for (std::size_t n = sheets->size(); exists(n); ++n)
    out.push_back(warning(fmt::format(
        "SHEETS_MANIFEST_MISMATCH: render/sheet-{:03}.svg exists but sheets[] has only {} entries; it will not be "
        "labeled or shown.",
        n, sheets->size())));
  return out;
}

std::vector<LintIssue> lint_heavy_glb(LintContext& ctx) {
  std::vector<LintIssue> out;
  std::vector<std::filesystem::path> files;
  // Walks the package folder itself rather than the publish list, so a model that is not going to
  // ship is measured as well.
  walk_for_lint(ctx.dir(), 0, files);
  const std::string root = ctx.dir().native();
  for (const auto& file : files) {
    // A view into the path's own string; it stays valid because `file` outlives this pass of the
    // loop.
    std::string_view shown = file.native();
    if (shown.starts_with(root)) {
      shown.remove_prefix(root.size());
      while (shown.starts_with('/')) shown.remove_prefix(1);
    }
    // Only the header and the JSON chunk are read: a model of any size costs two small reads.
    auto opened = platform::open_regular_file(file);
    if (!opened) continue;
    const std::uint64_t size = opened->size;
    std::optional<std::uint64_t> vertices;
    // A GLB begins with a 12-byte header, then the first chunk's 4-byte length and 4-byte type.
    // The length therefore sits at offset 12, the type at 16 and the chunk's data at 20.
    unsigned char head[20];
    if (size >= 20 && read_exact_at(opened->fd.get(), reinterpret_cast<char*>(head), 20, 0) &&
        std::memcmp(head, "glTF", 4) == 0 && std::memcmp(head + 16, "JSON", 4) == 0) {
      std::uint64_t length = le32(head + 12);
      // The sum is made in 64 bits and cannot wrap. Testing against the file size first keeps a
      // false length from causing a large allocation for data that is not there.
      if (length <= kGlbChunkLimit && length + 20 <= size) {
        std::string chunk(static_cast<std::size_t>(length), '\0');
        if (read_exact_at(opened->fd.get(), chunk.data(), chunk.size(), 20)) vertices = glb_declared_vertices(chunk);
      }
    }
    // An unknown vertex count does not warn by itself, so a small file with an unreadable header
    // passes. Exactly 8,388,608 bytes is still within the budget.
    if (size <= kGlbBudgetBytes && !(vertices && *vertices > kGlbBudgetVertices)) continue;
    out.push_back(warning(fmt::format(
        "HEAVY_GLB: {} is {} MB with {} declared vertices, over the web budget (8 MB / 4M vertices); the page will "
        "render it click-to-load instead of inline. Decimate or compress it for an inline viewer.",
        utf8::decode_lossy(shown), numbers::fixed(static_cast<double>(size) / 1'048'576.0, 1),
        vertices ? std::to_string(*vertices) : std::string("unknown"))));
  }
  return out;
}

}  // namespace zw
