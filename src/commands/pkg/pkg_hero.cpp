/*
 * Checks, re-declares or builds the hero of one component page and prints the outcome. Check mode
 * verifies the folder and returns before any build or placement code runs. Otherwise the page kind
 * and then the inputs are tested, and a current hero goes straight to place_hero unless force is
 * set. A rebuild goes to a temporary place first and reaches place_hero only when its report says
 * the model is aligned, so a misaligned build ends in a refusal with nothing placed.
 */
#include "commands/pkg/pkg_hero.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>

#include <fmt/core.h>

#include "client/deployment.h"
#include "core/component_hero/hero.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/fd.h"
#include "support/json_util.h"

namespace zw::pkg {

namespace {

// A path that does not fit the PATH_MAX buffer makes getcwd fail like any other error, and errno
// is read at once, before another call can change it.
Result<std::filesystem::path> current_folder() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return Error::from_errno(errno);
  return std::filesystem::path(buf);
}

void add_plain_note(Hints& hints, const hero::HeroPlacement& placement) {
  if (placement.replaced_plain)
    hints.push_back(plain_model_changed_note(placement.replaced_plain->first, placement.replaced_plain->second));
}

// Each finding becomes its own HERO_CHECK error hint, in the order given, beside the JSON data the
// caller has already filled.
Error check_failed(Json data, const std::vector<std::string>& findings) {
  Hints hints;
  for (const auto& f : findings) hints.push_back(hints::make_error_hint("HERO_CHECK", f));
  return output::failure(std::move(data), std::move(hints));
}

}  // namespace

// The text grows by one clause when the former name ends in "-etched.glb": "r1-etched.glb" gets
// the explanation of the etched model, "r1.glb" leaves `etched` empty and the sentence ends after
// the former name.
Hint plain_model_changed_note(std::string_view former, std::string_view now) {
  std::string etched;
  if (former.ends_with("-etched.glb"))
    etched = fmt::format(
        " ({} is the etched model, which carries the part-number mark and is the hero's source, not the clean "
        "board-use model)",
        former);
  Hint hint = hints::make_warn_hint("PLAIN_MODEL_CHANGED",
                                    fmt::format("component.parts.model_3d_plain is now {}; it said {}{}", now, former,
                                                etched));
  hint.action = fmt::format(
      "if {} was right, set it back in page.json and package.json and publish again; the hero build keeps a declared "
      "plain model that exists and is neither the hero nor an -etched GLB",
      former);
  return hint;
}

Result<int> cmd_pkg_hero(const std::optional<std::string>& path, bool check, bool force) {
  // A given path is used unchanged, so a relative one stays relative in the printed `dir`; ZW_TRY
  // leaves the command if the current folder cannot be read.
  const std::filesystem::path folder = path ? std::filesystem::path(*path) : ZW_TRY(current_folder());
  const std::string dir = platform::path_text(folder);

  // `force` has no effect here, because this branch returns on both outcomes.
  if (check) {
    const auto findings = hero::verify_hero(folder);
    Json data = Json::object();
    data["dir"] = dir;
    data["ok"] = findings.empty();
    if (!findings.empty()) {
      // The findings are copied into the JSON, since check_failed still needs the list to make its
      // hints.
      data["failures"] = findings;
      return check_failed(std::move(data), findings);
    }
    output::print_ok(std::move(data),
                     {hints::make_info_hint("HERO_OK", fmt::format("the hero meets {}", hero::kHeroSpec))});
    return 0;
  }

  // Tested before the inputs, so a molecule or board page is told its kind rather than getting the
  // more general refusal below.
  if (auto kind = hero::non_component_kind(folder)) {
    Json data = Json::object();
    data["dir"] = dir;
    data["kind"] = *kind;
    return output::failure(
        std::move(data),
        {hints::make_error_hint("HERO_NOT_COMPONENT",
                                fmt::format("this page's kind is {}: the component hero is for parts (kind "
                                            "\"component\" or unset), not molecule or board pages",
                                            *kind))});
  }
  // Two outcomes are kept apart: an error while looking is returned to the caller, while an empty
  // optional means the folder lacks what a component page needs and is refused with a hint.
  const auto inputs = ZW_TRY(hero::find_hero_inputs(folder));
  if (!inputs) {
    Json data = Json::object();
    data["dir"] = dir;
    return output::failure(
        std::move(data), {hints::make_error_hint("HERO_NOT_COMPONENT",
                                                 "no component page here: needs page.json with a component block, a "
                                                 ".kicad_mod and a .glb (the clean board-use model)")});
  }

  // Even without a rebuild the hero is placed again, and that can still replace a declared plain
  // model, so the note is added on this path too.
  if (!force && hero::hero_is_current(*inputs)) {
    const auto placement = ZW_TRY(hero::place_hero(*inputs));
    Json data = Json::object();
    data["hero"] = platform::path_text(inputs->hero_glb);
    data["built"] = false;
    Hints hints{hints::make_info_hint("HERO_CURRENT",
                                      "the hero is current for this footprint, model and pinout (--force rebuilds)")};
    add_plain_note(hints, placement);
    output::print_ok(std::move(data), std::move(hints));
    return 0;
  }

  hero::HeroBuild build = ZW_TRY(hero::build_hero_in_temp(*inputs, deployment::kVersion));
  // Taken before build.report is moved into the output below, because the summary is made from the
  // build as a whole.
  const std::string summary = hero::hero_summary_line(build);
  const Json* ok = json::at_pointer(build.report, "/align/ok");
  // A missing or non-boolean /align/ok counts as not aligned. The value is copied into a bool here
  // because `ok` points into the report that is moved next.
  const bool aligned = ok != nullptr && ok->is_boolean() && ok->get<bool>();
  Json data = Json::object();
  data["hero"] = platform::path_text(build.hero_path);
  data["built"] = true;
  data["zorvHero"] = std::move(build.report);
  if (!aligned)
    return output::failure(
        std::move(data),
        {hints::make_error_hint("HERO_ALIGN_FAILED",
                                fmt::format("{}. The 3D model is offset or turned relative to the footprint: fix its "
                                            "placement; the hero was not written or declared",
                                            summary))});
  // Reached only with an aligned build; the refusal above has already returned otherwise.
  const auto placement = ZW_TRY(hero::place_hero(*inputs));
  Hints hints{hints::make_info_hint(
      "HERO_BUILT", fmt::format("{}. page.json: model_3d = the hero, model_3d_plain = the clean model", summary))};
  add_plain_note(hints, placement);
  output::print_ok(std::move(data), std::move(hints));
  return 0;
}

}  // namespace zw::pkg
