/*
 * Turns the wiki's JSON replies about models, builds and plans into text lines and hints; it sends
 * no request and prints nothing itself. Small readers return an empty result for a member that is
 * missing or of the wrong type, and the builders then show "?" or leave the part out, so an
 * incomplete reply still gives a readable report. ReportPage supplies the page name in two forms,
 * one for text and one for suggested commands. The pin census is extracted separately from the
 * build report, which lets a caller supply it from another source.
 */
#include "commands/model/report.h"

#include <cstdint>
#include <utility>

#include <fmt/core.h>

#include "commands/model_build/readers.h"
#include "hints/hints.h"
#include "support/json_util.h"
#include "support/numbers.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::model {

namespace {

// Separator with its own spaces on both sides, so parts are joined without adding more.
constexpr std::string_view kDot = " \u00b7 ";

// This reader and the next turn a missing or mistyped member into an empty optional, which the
// callers resolve with value_or or by skipping the part.
std::optional<std::string> text(const Json& value, std::string_view name) { return json::string_field(value, name); }
std::optional<std::uint64_t> integer(const Json& value, std::string_view name) {
  return json::non_negative_integer(json::find(value, name));
}

// Returns a pointer into the given value, not a copy, so the reply must outlive its use. Null
// stands for both a missing member and one that is not an array.
const Json* array_member(const Json& value, std::string_view name) {
  const Json* m = json::find(value, name);
  return m != nullptr && m->is_array() ? m : nullptr;
}

bool is_object(const Json* value) { return value != nullptr && value->is_object(); }

// The compact JSON text with every leading and trailing double quote removed.
std::string unquoted_compact(const Json& value) {
  // A version may arrive as a string or as a number. The string "1.4" has compact text with quotes
  // and becomes 1.4; the number 3 has none and stays 3. The two loops stop at each other, so a
  // text of nothing but quotes ends up empty.
  std::string s = json::compact(value);
  std::size_t begin = 0, end = s.size();
  while (begin < end && s[begin] == '"') ++begin;
  while (end > begin && s[end - 1] == '"') --end;
  return s.substr(begin, end - begin);
}

// A member shown as it is when it is a string, else as compact JSON text.
std::string value_text(const Json& value) { return value.is_string() ? value.get<std::string>() : json::compact(value); }

std::string one_decimal_seconds(std::uint64_t ms) { return numbers::fixed(static_cast<double>(ms) / 1000.0, 1); }

// The first element of `models` whose slot is `slot`.
const Json* first_in_slot(const Json& models_reply, std::string_view slot) {
  // The result points into the reply. An entry without a slot never matches, because an empty
  // optional differs from one that holds a name.
  const Json* models = array_member(models_reply, "models");
  if (models == nullptr) return nullptr;
  for (const Json& m : *models)
    if (text(m, "slot") == std::optional<std::string>(slot)) return &m;
  return nullptr;
}

// Builds one table row with fixed widths for slot, path and size. An unknown size leaves its eight
// columns blank instead of showing 0, and an unknown build shows "-", so neither can be mistaken
// for a real value.
std::string model_row(const Json& m) {
  auto size = integer(m, "size");
  auto digest = text(m, "sha256");
  auto build = integer(m, "build");
  const Json* warnings = array_member(m, "warnings");
  std::string row = "  ";
  row += utf8::pad_right(text(m, "slot").value_or("?"), 9);
  row += ' ';
  row += utf8::pad_right(text(m, "path").value_or("(no repo path)"), 30);
  row += ' ';
  row += utf8::pad_left(size ? numbers::format_byte_size(*size) : std::string(), 8);
  row += "  ";
  row += digest ? std::string(utf8::take_chars(*digest, 12)) : std::string();
  row += "  build ";
  row += build ? std::to_string(*build) : std::string("-");
  row += "  ";
  row += text(m, "origin").value_or("?");
  if (warnings != nullptr && !warnings->empty()) row += fmt::format("{}{} warning(s)", kDot, warnings->size());
  return row;
}

// "error CODE: text" when the error begins with an upper-case code and ": ", else "error: text".
std::string error_line(const std::string& error) {
  // The part before the first ": " counts as a code if it starts with a capital and holds just
  // capitals, digits and underscores. "BAD_FILE: no board" becomes "error BAD_FILE: no board".
  // "Bad file: no board" fails at the lower-case "a" and becomes "error: Bad file: no board".
  const std::size_t colon = error.find(": ");
  if (colon != std::string::npos && colon > 0 && error[0] >= 'A' && error[0] <= 'Z') {
    bool code = true;
    for (std::size_t i = 0; i < colon; ++i) {
      const char c = error[i];
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) code = false;
    }
    if (code)
      return fmt::format("error {}: {}", error.substr(0, colon), shorten_for_terminal(error.substr(colon + 2)));
  }
  return fmt::format("error: {}", shorten_for_terminal(error));
}

std::string recipe_headline_text(const Json& recipe) {
  const Json* version = json::find(recipe, "version");
  std::string recipe_text =
      fmt::format("{}/{}", text(recipe, "name").value_or("?"), version != nullptr ? unquoted_compact(*version) : "");
  const Json* pipeline = json::find(recipe, "pipeline");
  if (pipeline == nullptr) return fmt::format("{}recipe {}", kDot, recipe_text);
  const Json* pipeline_version = json::find(*pipeline, "version");
  std::string pipeline_text = fmt::format("{}@{}", text(*pipeline, "name").value_or("?"),
                                          pipeline_version != nullptr ? value_text(*pipeline_version) : "");
  return fmt::format("{}{} (recipe {})", kDot, pipeline_text, recipe_text);
}

// Entries that are not strings are left out, so the count printed above the list equals the number
// of lines shown below it.
std::vector<std::string> warning_lines(const Json& build) {
  std::vector<std::string> lines;
  if (const Json* warnings = array_member(build, "warnings"))
    for (const Json& w : *warnings)
      if (w.is_string()) lines.push_back("  " + w.get<std::string>());
  return lines;
}

std::vector<std::string> failed_check_lines(const Json* stages) {
  std::vector<std::string> lines;
  if (stages == nullptr) return lines;
  for (const Json& stage : *stages) {
    const Json* checks = array_member(stage, "checks");
    if (checks == nullptr) continue;
    const std::string name = text(stage, "name").value_or("?");
    for (const Json& check : *checks) {
      const Json* pass = json::find(check, "pass");
      // A check is treated as passed only when `pass` is the boolean true. A missing `pass`, or
      // one such as the string "true", puts the check on the failed list.
      if (pass != nullptr && pass->is_boolean() && pass->get<bool>()) continue;
      std::string detail;
      // An absent, null or empty detail adds nothing, which avoids a dangling colon. Objects and
      // numbers are shown as compact JSON.
      if (const Json* d = json::find(check, "detail"); d != nullptr && !d->is_null()) {
        if (!d->is_string())
          detail = ": " + json::compact(*d);
        else if (!d->get_ref<const std::string&>().empty())
          detail = ": " + d->get<std::string>();
      }
      lines.push_back(fmt::format("  {}: {}{}", name, text(check, "id").value_or("?"), detail));
    }
  }
  return lines;
}

// Gives, for example, "render 1.5 s 2/3" for 1500 ms and two passed checks out of three. The pass
// test is the same as in failed_check_lines, so that stage contributes exactly one failed line.
std::string stage_summary(const Json& stage) {
  std::string s = text(stage, "name").value_or("?");
  if (auto ms = integer(stage, "ms")) s += fmt::format(" {} s", one_decimal_seconds(*ms));
  if (const Json* checks = array_member(stage, "checks"); checks != nullptr && !checks->empty()) {
    std::size_t passed = 0;
    for (const Json& c : *checks)
      if (const Json* p = json::find(c, "pass"); p != nullptr && p->is_boolean() && p->get<bool>()) ++passed;
    s += fmt::format(" {}/{}", passed, checks->size());
  }
  return s;
}

// Null covers a build without a report as well as a report without a stage array; callers test for
// it once.
const Json* report_stages(const Json& build) {
  const Json* report = json::find(build, "report");
  return report != nullptr ? array_member(*report, "stages") : nullptr;
}

// The items of a plan's `sources` or `missing`.
std::vector<std::string> plan_items(const Json* value) {
  std::vector<std::string> items;
  if (value == nullptr) return items;
  // Accepts three shapes. A string in an array is taken as it is, an array element with role
  // "main" and path "a.txt" gives "main a.txt", and an object member "main" with value "a.txt"
  // gives the same text. Other values yield no items.
  if (value->is_array()) {
    for (const Json& e : *value)
      items.push_back(e.is_string() ? e.get<std::string>()
                                    : fmt::format("{} {}", text(e, "role").value_or("?"), text(e, "path").value_or("?")));
  } else if (value->is_object()) {
    for (const auto& [name, member] : value->items()) items.push_back(fmt::format("{} {}", name, value_text(member)));
  }
  return items;
}

}  // namespace

ReportPage ReportPage::from_reply(const Json& reply, std::string_view typed) {
  ReportPage page;
  // The reference in the reply wins over the typed one. The quoted form must be made first,
  // because the next statement moves the label away.
  if (auto label = reply_page_ref(reply)) {
    page.in_cmd = hints::quote_cmd_value(*label);
    page.shown = std::move(*label);
  } else {
    page.shown = std::string(typed);
    page.in_cmd = std::string(typed);
  }
  return page;
}

std::string policy_line(const Json& policy) {
  // Tells "no" apart from "not reported": false gives "no", while a missing or non-boolean member
  // gives "?". The returned views refer to string literals, so they stay valid after the call.
  auto word = [&](std::string_view name) -> std::string_view {
    const Json* m = json::find(policy, name);
    if (m == nullptr || !m->is_boolean()) return "?";
    return m->get<bool>() ? "yes" : "no";
  };
  return fmt::format(
      "policy: builds on push {} \u00b7 serves models {} \u00b7 refuses generated files {} \u00b7 builds this page {}",
      word("buildOnPush"), word("serveModels"), word("refuseMoleculeModels"), word("buildsThisPage"));
}

ReportText print_model_status(const ReportPage& page, const ModelsReply& models, const BuildsPage& builds) {
  ReportText report;
  auto& lines = report.lines;
  const Json* policy = json::find(models, "policy");
  // Three headlines are possible: no policy reported, a policy that builds this page, and a policy
  // that does not. A missing or non-boolean `buildsThisPage` falls under the last.
  if (!is_object(policy)) {
    lines.push_back(fmt::format(
        "{} \u00b7 the registry serves this page's models; the server reports no build policy (builds are not on)",
        page.shown));
  } else if (const Json* b = json::find(*policy, "buildsThisPage"); b != nullptr && b->is_boolean() && b->get<bool>()) {
    lines.push_back(fmt::format("{} \u00b7 the registry builds and serves this page's models", page.shown));
  } else {
    lines.push_back(fmt::format("{} \u00b7 the registry serves this page's models; it does not build this page", page.shown));
  }

  auto updated = text(models, "updatedAt");
  lines.push_back(updated ? fmt::format("models (updated {})", format_timestamp(*updated)) : std::string("models"));
  const Json* served_models = array_member(models, "models");
  if (served_models == nullptr || served_models->empty()) {
    lines.emplace_back("  (the registry serves no model for this page)");
  } else {
    for (const Json& m : *served_models) lines.push_back(model_row(m));
  }

  const Json* model_slot = first_in_slot(models, "model");
  // Stays empty when there is no "model" slot or when that slot names no build. The comparisons
  // and texts below depend on this value.
  const std::optional<std::uint64_t> served = model_slot != nullptr ? integer(*model_slot, "build") : std::nullopt;
  const std::string served_text =
      served ? fmt::format("the page serves build {}", *served) : std::string("the page serves no registry model");

  const Json* listed = array_member(builds, "builds");
  if (listed == nullptr || listed->empty()) {
    lines.emplace_back("no builds yet");
  } else {
    // The first entry is taken as the latest build, so the list has to arrive newest first;
    // nothing here sorts it.
    const Json& newest = listed->front();
    const std::uint64_t id = build_id_or_zero(newest);
    // A build that is still running has no finish time, so its creation time is shown instead.
    std::string when;
    if (auto finished = text(newest, "finishedAt"))
      when = format_timestamp(*finished);
    else if (auto created = text(newest, "createdAt"))
      when = format_timestamp(*created);
    lines.push_back(fmt::format("latest build {}{}{}{}{}", id, kDot, build_progress_line(newest), kDot, when));
    if (auto error = text(newest, "error"); error && !error->empty()) lines.push_back("  " + shorten_for_terminal(*error));
    // The outcome is declared in the switch so that the shared case for failed and cancelled can
    // still tell the two apart in its hint.
    switch (const BuildOutcome outcome = build_outcome(newest)) {
      case BuildOutcome::open:
        lines.push_back(fmt::format("{}; build {} replaces it if it passes (zorv-wiki model wait {})", served_text, id,
                                    page.in_cmd));
        break;
      case BuildOutcome::passed:
        // An empty `served` is unequal to any id. With build 12 listed, served 12 gives "the page
        // serves build 12", while served 9 gives "the page serves build 9; build 12 moved no model
        // pointer".
        lines.push_back(served == id ? fmt::format("the page serves build {}", id)
                                     : fmt::format("{}; build {} moved no model pointer", served_text, id));
        break;
      // The braces limit the local variable to this case; without them the later case labels would
      // jump over its initialization, which does not compile.
      case BuildOutcome::superseded: {
        auto successor = superseding_build_id(newest);
        lines.push_back(fmt::format("build {} was superseded{}; {}", id,
                                    successor ? fmt::format(" by build {}", *successor) : std::string(), served_text));
        break;
      }
      case BuildOutcome::failed:
      case BuildOutcome::cancelled: {
        lines.push_back(served_text + " (a failed build moves no pointer)");
        Hint h = hints::make_warn_hint(
            "MODEL_BUILD_FAILED",
            fmt::format("build {} {}, so the page keeps {}", id,
                        outcome == BuildOutcome::failed ? "failed" : "was cancelled",
                        served ? fmt::format("the model from build {}", *served) : std::string("no registry model")));
        h = hints::add_hint_action(std::move(h), "read the failed checks and the sources that build used");
        // Names the build explicitly, so the suggested command still shows this failure after a
        // newer build has been queued.
        h.cmd = fmt::format("zorv-wiki model report {} {}", page.in_cmd, hints::quote_cmd_value(std::to_string(id)));
        report.hints.push_back(std::move(h));
        break;
      }
    }
  }

  if (is_object(policy)) lines.push_back(policy_line(*policy));

  const Json* web_slot = first_in_slot(models, "web");
  const auto model_build = model_slot != nullptr ? integer(*model_slot, "build") : std::nullopt;
  const auto web_build = web_slot != nullptr ? integer(*web_slot, "build") : std::nullopt;
  // Warns when both slots name a build and the numbers differ, such as model 12 and web 9. If
  // either is unknown there is nothing to compare. This check sits outside the builds section, so
  // it also runs when no builds are listed.
  if (model_build && web_build && *model_build != *web_build) {
    Hint h = hints::make_warn_hint(
        "MODEL_SLOTS_SPLIT",
        fmt::format("the model slot comes from build {} and the web slot from build {}: the viewer shows web, "
                    "downloads and importers take model, so they can show different models",
                    *model_build, *web_build));
    h = hints::add_hint_action(std::move(h), "a build of the current sources writes both slots again (page managers)");
    h.cmd = fmt::format("zorv-wiki model rebuild {}", page.in_cmd);
    report.hints.push_back(std::move(h));
  }
  return report;
}

// Each section is added only if its data is present, so the length of the report varies with the
// build. The census is a separate argument because it may not be part of the build.
ReportText print_build_report(const ReportPage& page, const ModelBuild& build, const std::optional<Json>& census) {
  ReportText report;
  auto& lines = report.lines;

  std::string headline = fmt::format("{} build {}{}{}", page.shown, build_id_or_zero(build), kDot,
                                     build_progress_line(build));
  if (const Json* recipe = json::find(build, "recipe"); is_object(recipe)) headline += recipe_headline_text(*recipe);
  lines.push_back(std::move(headline));

  if (auto error = text(build, "error"); error && !error->empty()) lines.push_back(error_line(*error));

  if (const Json* result = json::find(build, "result"); is_object(result)) {
    std::vector<std::string> parts;
    if (auto route = text(*result, "route")) parts.push_back("route " + *route);
    // A `metadataComplete` that is missing or not boolean says nothing, rather than being reported
    // as incomplete.
    if (const Json* complete = json::find(*result, "metadataComplete"); complete != nullptr && complete->is_boolean())
      parts.emplace_back(complete->get<bool>() ? "metadata complete"
                                               : "metadata incomplete (3D only: no footprint or symbol JSON)");
    if (!parts.empty()) lines.push_back(join(parts, kDot));
  }

  {
    std::optional<std::string> commit;
    if (auto c = text(build, "sourceCommit")) commit = fmt::format("source commit {}", utf8::take_chars(*c, 8));
    std::vector<std::string> items;
    if (const Json* sources = array_member(build, "sources"))
      for (const Json& s : *sources)
        items.push_back(fmt::format("{} {}", text(s, "role").value_or("?"), text(s, "path").value_or("?")));
    // Commit and sources are independent: with both they share a line, with one that one stands
    // alone, and with neither no line is added. The commit is cut to its first 8 characters.
    if (commit && !items.empty())
      lines.push_back(fmt::format("{}{}{} source(s): {}", *commit, kDot, items.size(), join(items, kDot)));
    else if (commit)
      lines.push_back(*commit);
    else if (!items.empty())
      lines.push_back(fmt::format("{} source(s): {}", items.size(), join(items, kDot)));
  }

  if (const Json* outputs = array_member(build, "outputs"); outputs != nullptr && !outputs->empty()) {
    std::vector<std::string> items;
    for (const Json& o : *outputs)
      items.push_back(fmt::format("{} {}", text(o, "slot").value_or("?"), text(o, "path").value_or("(no path)")));
    lines.push_back("outputs: " + join(items, kDot));
  }

  const Json* stages = report_stages(build);
  // `stages` may be null here and is still passed on below; failed_check_lines takes null as no
  // stages.
  if (stages != nullptr && !stages->empty()) {
    std::vector<std::string> items;
    for (const Json& s : *stages) items.push_back(stage_summary(s));
    lines.push_back("stages: " + join(items, kDot));
  }

  if (std::vector<std::string> failed = failed_check_lines(stages); !failed.empty()) {
    lines.push_back(fmt::format("failed checks ({})", failed.size()));
    lines.insert(lines.end(), failed.begin(), failed.end());
  }

  const std::vector<std::string> warnings = warning_lines(build);
  if (!warnings.empty()) {
    lines.push_back(fmt::format("warnings ({})", warnings.size()));
    lines.insert(lines.end(), warnings.begin(), warnings.end());
  }

  if (census) {
    const Json* applies = json::find(*census, "applies");
    // Only an explicit false means the census was not taken. If `applies` is missing or of another
    // type, the counts are shown when present, and with neither the line is left out.
    if (applies != nullptr && applies->is_boolean() && !applies->get<bool>()) {
      lines.push_back(fmt::format("pin census: not taken ({})",
                                  text(*census, "reason").value_or("no board file the build can read")));
    } else if (const Json* counts = json::find(*census, "counts")) {
      lines.push_back(fmt::format(
          "pin census: {} machine pins \u00b7 {} machine contacts \u00b7 {} legacy contacts \u00b7 {} test points "
          "\u00b7 {} groups \u00b7 {} ignored \u00b7 {} refused",
          count_text(*counts, "machinePins"), count_text(*counts, "machineContacts"),
          count_text(*counts, "legacyContacts"), count_text(*counts, "testPoints"), count_text(*counts, "groups"),
          count_text(*counts, "ignored"), count_text(*counts, "refused")));
    }
  }

  // Restricted to builds that passed, because the hint states that the model is served; a failed
  // build with warnings lists them above without this claim.
  if (build_outcome(build) == BuildOutcome::passed && !warnings.empty())
    report.hints.push_back(hints::make_info_hint(
        "MODEL_WARNINGS", fmt::format("build {} passed with {} warning(s); the model is served",
                                      build_id_or_zero(build), warnings.size())));
  return report;
}

std::vector<std::string> print_model_plan(const ReportPage& page, const ModelPlan& plan) {
  std::vector<std::string> lines;
  std::optional<std::string> recipe_text;
  // The recipe may be a plain string or an object: name "r" with version 3 gives "r/3". An object
  // without a name, or a null, leaves the text empty and selects the "no recipe applies" line.
  if (const Json* recipe = json::find(plan, "recipe")) {
    if (recipe->is_string()) {
      recipe_text = recipe->get<std::string>();
    } else if (auto name = text(*recipe, "name")) {
      recipe_text = *name;
      if (const Json* version = json::find(*recipe, "version")) *recipe_text += "/" + unquoted_compact(*version);
    }
  }
  lines.push_back(recipe_text ? fmt::format("{} plan{}recipe {}", page.shown, kDot, *recipe_text)
                              : fmt::format("{} plan{}no recipe applies, so a write builds nothing", page.shown, kDot));

  if (auto items = plan_items(json::find(plan, "sources")); !items.empty())
    lines.push_back("sources: " + join(items, kDot));
  if (auto items = plan_items(json::find(plan, "missing")); !items.empty())
    lines.push_back("missing: " + join(items, kDot));

  if (const Json* ambiguous = json::find(plan, "ambiguous"); is_object(ambiguous)) {
    std::vector<std::string> paths;
    // Entries that are not strings are skipped, so the line may name fewer paths than the reply
    // holds.
    if (const Json* p = array_member(*ambiguous, "paths"))
      for (const Json& e : *p)
        if (e.is_string()) paths.push_back(e.get<std::string>());
    lines.push_back(fmt::format("ambiguous: the {} source of {} matches {} at the same depth",
                                text(*ambiguous, "role").value_or("?"), text(*ambiguous, "recipe").value_or("?"),
                                join(paths, ", ")));
  }

  if (const Json* overflow = json::find(plan, "overflow"); is_object(overflow)) {
    // Both numbers are shown as compact JSON and not checked, so the line repeats what the server
    // sent, with "?" for a missing one.
    const Json* cap = json::find(*overflow, "cap");
    const Json* count = json::find(*overflow, "count");
    lines.push_back(fmt::format("over cap: {} reads at most {} {} files; the page has {}",
                                text(*overflow, "recipe").value_or("?"), cap != nullptr ? json::compact(*cap) : "?",
                                text(*overflow, "role").value_or("?"), count != nullptr ? json::compact(*count) : "?"));
  }

  // The heading is added only when at least one reason follows. Reasons that are not strings
  // appear as compact JSON.
  if (const Json* reasons = array_member(plan, "reasons"); reasons != nullptr && !reasons->empty()) {
    lines.emplace_back("reasons:");
    for (const Json& r : *reasons) lines.push_back("  " + value_text(r));
  }
  return lines;
}

// Brings the measurements of the "names" stage into the form print_build_report reads: `counts`
// with `applies`, or `applies` false with a `reason`. An empty result means no census was
// recognised, and the caller may then look elsewhere.
std::optional<PinCensus> pin_census_of(const ModelBuild& build) {
  const Json* stages = report_stages(build);
  if (stages == nullptr || stages->empty()) return std::nullopt;
  const Json* names = nullptr;
  // The first stage with this name decides; the pointer stays valid because the build is not
  // changed here.
  for (const Json& s : *stages)
    if (text(s, "name") == std::optional<std::string>("names")) {
      names = &s;
      break;
    }
  if (names == nullptr) return std::nullopt;
  const Json* measurements = json::find(*names, "measurements");
  if (measurements == nullptr) return std::nullopt;

  PinCensus census = Json::object();
  const Json* counts = json::find(*measurements, "counts");
  const Json* applies = json::find(*measurements, "applies");
  // A nested `counts` object is tried first. `applies` is copied along with it, so a false there
  // still makes the report say "not taken"; when it is missing, true is assumed.
  if (is_object(counts)) {
    census["counts"] = *counts;
    census["applies"] = applies != nullptr ? *applies : Json(true);
    return census;
  }
  // Here the counts lie directly among the measurements, and one of these two members is enough to
  // recognise that. The whole object is copied as `counts`, since its members are later read by
  // name. With machinePins 4 alone, the line starts with 4 and shows "?" for the rest.
  if (json::find(*measurements, "machinePins") != nullptr || json::find(*measurements, "machineContacts") != nullptr) {
    census["counts"] = *measurements;
    census["applies"] = true;
    return census;
  }
  // Reached when there are no counts in either place. An explicit false is still a result, so it
  // is returned with its reason, or with null, for which the report prints its default wording.
  if (applies != nullptr && applies->is_boolean() && !applies->get<bool>()) {
    const Json* reason = json::find(*measurements, "reason");
    census["applies"] = false;
    census["reason"] = reason != nullptr ? *reason : Json(nullptr);
    return census;
  }
  return std::nullopt;
}

// Keeps a count of zero apart from one that was not reported: 0 gives "0", while a missing or
// negative value gives "?".
std::string count_text(const Json& object, std::string_view name) {
  auto n = integer(object, name);
  return n ? std::to_string(*n) : std::string("?");
}

}  // namespace zw::model
