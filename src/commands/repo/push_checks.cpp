/*
 * These checks look at a push's changed files and at the page's current state before anything is
 * uploaded. The hardware precheck runs first and alone can stop the push; when it finds no gate,
 * the trigger and molecule checks follow and yield at most one hint each. All three take the
 * pushed page.json from the changed files and compare it with replies from the page API. A failed
 * request ends the check or skips the part that needed it, so an unreachable registry never blocks
 * a push here.
 */
#include "commands/repo/push_checks.h"

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "hints/hardware_gate_hints.h"
#include "commands/common/listing_requests.h"
#include "commands/repo/push_select.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/text.h"

namespace zw::repo {

using namespace hints;

namespace {

// The bytes of a changed file the checks read; one that cannot be read reads as empty (its
// upload then refuses with the reason).
std::string checked_bytes(const PushFile& f) { return push_file_bytes(f).value_or(std::string()); }

// The first changed page.json that parses; a file that does not parse counts as absent.
std::optional<Json> pushed_manifest(std::span<const PushFile> changed) {
  // The first page.json settles it: when that one does not parse, no later entry is tried. The
  // path is compared without its leading "./", so "./page.json" matches but "docs/page.json" does
  // not.
  for (const auto& f : changed) {
    if (strip_dot_slash(f.path) != "page.json") continue;
    auto parsed = json::parse(checked_bytes(f));
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }
  return std::nullopt;
}

// The page object of a page reply, or nothing when the read fails.
std::optional<Json> read_page(const ApiClient& client, const PathSegment& page_ref) {
  const auto path = request_path("GET", {"/api/pages/", page_ref});
  if (!path) return std::nullopt;
  auto reply = client.request("GET", *path);
  if (!reply || !is_2xx(reply->status)) return std::nullopt;
  const Json* page = json::find(reply->body, "page");
  return page ? *page : reply->body;
}

}  // namespace

// Hints are gathered in a fixed order, the model gate before the hero image gate, and one push can
// earn both. Each early return hands back the still empty list, which the caller reads as
// permission to go on.
Hints hardware_precheck(const ApiClient& client, std::string_view reference, const PathSegment& page_ref,
                        std::span<const PushFile> changed, const env::Lookup& env) {
  Hints gates;
  // Tested before the first request, so a precheck that is switched off costs no network read. An
  // unset variable or another value such as "false" leaves it on.
  if (env && env("ZORV_WIKI_HARDWARE_PRECHECK") == std::optional<std::string>("0")) return gates;
  const auto path = request_path("GET", {"/api/pages/", page_ref});
  if (!path) return gates;
  auto reply = client.request("GET", *path);
  if (!reply || !is_2xx(reply->status)) return gates;
  // The page's fields may sit under "page" or at the top of the reply. The reference points into
  // `reply`, which must therefore outlive every use of `page`.
  const Json* page_member = json::find(reply->body, "page");
  const Json& page = page_member ? *page_member : reply->body;
  const std::optional<Json> manifest = pushed_manifest(changed);

  std::optional<std::string> kind;
  // A "kind" key in the pushed page.json decides as soon as it is present, because this push would
  // change the page to it. The page's stored kind counts only when the manifest leaves the key
  // out.
  if (manifest && json::find(*manifest, "kind")) kind = json::string_field(*manifest, "kind");
  else kind = json::string_field(page, "kind");
  const std::optional<std::string> type = json::string_field(page, "type");
  if (!is_gated_hardware_page(type, kind) || !page_is_public(reply->body)) return gates;

  std::vector<std::string> pushed;
  for (const auto& f : changed) pushed.push_back(f.path);

  // The model may already be in the repo or arrive with this push, so the listing and the pushed
  // paths are searched together. When the listing cannot be read the gate is skipped, since a
  // missing model could not be proved.
  if (!is_molecule_kind(kind)) {
    if (auto listed = list_page_files_recursive(client, page_ref, std::nullopt)) {
      std::vector<std::string> all = std::move(*listed);
      all.insert(all.end(), pushed.begin(), pushed.end());
      if (!has_glb_file(all)) gates.push_back(model_required_hint(reference, kind, all, GateMode::Refuse, "push"));
    }
  }

  std::optional<std::string> declared;
  bool manifest_declares = false;
  if (manifest) {
    if (const Json* hero = json::find(*manifest, "hero")) {
      declared = hero_image_path(*hero);
      manifest_declares = declared.has_value();
    }
  }
  std::optional<std::string> page_hero = json::string_field(page, "hero_path");
  if (page_hero) page_hero = strip_dot_slash(*page_hero);
  // The manifest's hero wins; the page's stored path fills in only when the manifest names none.
  if (!declared && page_hero && !page_hero->empty()) declared = page_hero;
  if (declared) {
    bool in_push = false;
    for (const auto& p : pushed) in_push |= p == *declared;
    // With "img/b.png" stored on the page and "img/a.png" in the manifest this is true. A declared
    // hero that came from the page itself never counts as changed.
    const bool changed_hero = manifest_declares && (!page_hero || page_hero->empty() || *page_hero != *declared);
    if (in_push || changed_hero) {
      for (const auto& f : changed) {
        // Only bytes in this push can be checked, so a hero that is named but not among the
        // changed files adds no hint.
        if (strip_dot_slash(f.path) != *declared) continue;
        const HeroImageCheck check = check_hero_png(checked_bytes(f));
        if (check.kind != HeroImageCheck::Kind::Ok)
          gates.push_back(hero_image_hint(reference, check, *declared, GateMode::Refuse, "push"));
        break;
      }
    }
  }
  return gates;
}

std::optional<Hint> trigger_check(const ApiClient& client, std::string_view reference, const PathSegment& page_ref,
                                  std::span<const PushFile> changed) {
  const std::optional<Json> manifest = pushed_manifest(changed);
  if (!manifest) return std::nullopt;
  const Json* declared = json::find(*manifest, "discovery_triggers");
  if (declared == nullptr || !declared->is_array()) return std::nullopt;
  const auto path = request_path("GET", {"/api/pages/", page_ref, "/triggers"});
  if (!path) return std::nullopt;
  auto reply = client.request("GET", *path);
  if (!reply || !is_2xx(reply->status)) return std::nullopt;
  const Json* current = json::find(reply->body, "triggers");
  // A page without a trigger list counts as having 0, and no declared number is below that, so no
  // warning follows.
  return warn_triggers_reduced(reference, declared->size(), current && current->is_array() ? current->size() : 0);
}

std::optional<Hint> molecule_check(const ApiClient& client, std::string_view reference, const PathSegment& page_ref,
                                   std::span<const PushFile> changed) {
  std::vector<GateFile> files;
  files.reserve(changed.size());
  // For a path without "/", rfind gives npos and adding 1 wraps to 0, so the whole path is the
  // name.
  for (const auto& f : changed) {
    // Only the manifests and the board files are read for the evidence.
    const std::string name = f.path.substr(f.path.rfind('/') + 1);
    const std::string lower = ascii_lower(name);
    const bool read = name == "page.json" || name == "package.json" || lower.ends_with(".kicad_pcb") ||
                      lower.ends_with(".brd");
    files.push_back(GateFile{f.path, read ? checked_bytes(f) : std::string()});
  }
  // The local evidence comes first, so the page is requested only when the files already look like
  // a molecule's.
  const std::optional<std::string> reason = molecule_evidence(files);
  if (!reason) return std::nullopt;
  const std::optional<Json> page = read_page(client, page_ref);
  if (!page) return std::nullopt;
  const std::optional<std::string> kind = json::string_field(*page, "kind");
  if (normalize_page_kind(json::string_field(*page, "type").value_or("")) != "component" || is_molecule_kind(kind))
    return std::nullopt;
  return molecule_wrong_kind_hint(reference, kind, *reason);
}

Result<PushCheckHints> run_push_checks(const ApiClient& client, std::string_view reference,
                                       const PathSegment& page_ref, std::span<const PushFile> changed) {
  Hints gates = hardware_precheck(client, reference, page_ref, changed);
  if (!gates.empty()) {
    gates.push_back(make_info_hint(
        "HARDWARE_PRECHECK",
        "refused locally, nothing was uploaded: the registry refuses this push to a public hardware page with the "
        "same code. Make the page private to build it up first, or set ZORV_WIKI_HARDWARE_PRECHECK=0 only while the "
        "registry's own hardware valves are open"));
    return output::failure(Json{{"stage", "hardware_precheck"}, {"ref", reference}, {"pushed", 0}},
                           std::move(gates));
  }
  PushCheckHints out;
  out.triggers = trigger_check(client, reference, page_ref, changed);
  out.molecule = molecule_check(client, reference, page_ref, changed);
  // Only the trigger warning is printed here; the molecule hint is just returned to the caller.
  if (out.triggers) {
    output::process_printer().line(fmt::format("warning [{}]: {}", out.triggers->code, out.triggers->message), true);
  }
  return out;
}

}  // namespace zw::repo
