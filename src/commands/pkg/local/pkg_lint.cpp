// `pkg lint [--fix]`: the publish dry run over the package in the current folder. With --fix it
// first repairs what can be repaired mechanically, so the checks see the repaired files.
#include <fmt/core.h>

#include <algorithm>
#include <utility>

#include "commands/pkg/dependency_ranges.h"
#include "hints/hardware_gate_hints.h"
#include "commands/pkg/lint_settings.h"
#include "commands/common/listing_requests.h"
#include "commands/pkg/local/local.h"
#include "commands/pkg/publish/notes.h"
#include "commands/pkg/publish/object_reply.h"
#include "client/page_ref.h"
#include "client/request_path.h"
#include "core/lint/checks.h"
#include "core/lint/frontmatter.h"
#include "core/lint/hero_ops.h"
#include "core/lint/lint.h"
#include "core/package/manifest.h"
#include "core/package/validation.h"
#include "core/package_files/package_files.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/env.h"
#include "platform/fd.h"

namespace zw::pkg {

namespace {

// One entry of the report: `text` goes into the JSON lists and becomes the hint's message, `code`
// becomes the hint's code.
struct Finding {
  std::string text;
  std::string code;
};

// "{org or owner}/{slug}", or the slug alone.
std::string page_reference(const Manifest& manifest, const std::string& slug) {
  auto owner = manifest_str(manifest, "org");
  if (!owner) owner = manifest_str(manifest, "owner");
  return owner ? fmt::format("{}/{}", *owner, slug) : slug;
}

// The page record: only a 2xx reply whose body is a JSON object. A refused reference, a failed
// or cut-off request and any other reply mean no page.
std::optional<Json> fetch_page(const ApiClient& client, std::string_view ref) {
  auto path = request_path("GET", {"/api/pages/", page_segments(ref)});
  if (!path) return std::nullopt;
  return publish::object_reply(client.get_json(*path));
}

// Only the exact value `0` turns the hardware checks off; an unset variable or any other text,
// such as `false`, leaves them on.
bool hardware_precheck_off() { return env::get("ZORV_WIKI_HARDWARE_PRECHECK") == std::optional<std::string>("0"); }

// Joins a gate's message and its action into one text, so "Hero missing." with the action "Add
// one." becomes "Hero missing. Fix: Add one." Two codes pass through unchanged and any other is
// reported as HARDWARE_HERO_REQUIRED.
Finding gate_finding(const Hint& hint) {
  Finding f;
  f.text = hint.action ? fmt::format("{} Fix: {}", hint.message, *hint.action) : hint.message;
  f.code = hint.code == "HARDWARE_HERO_INVALID" || hint.code == "HARDWARE_3D_MODEL_REQUIRED"
               ? hint.code
               : std::string("HARDWARE_HERO_REQUIRED");
  return f;
}

// Starting from an array makes an empty list print as `[]` and not as null.
Json texts(const std::vector<Finding>& findings) {
  Json out = Json::array();
  for (const auto& f : findings) out.push_back(f.text);
  return out;
}

}  // namespace

// Files are rewritten one at a time. When a write fails, the repairs before it stay on disk, but
// the caller gets the error and not the list of them.
Result<std::vector<std::string>> fix_package_files(const std::filesystem::path& dir,
                                                   const platform::AtomicWriteOptions& write) {
  std::vector<std::string> fixed;
  if (auto message = ZW_TRY(rewrite_billboard_hero(dir, write))) fixed.push_back(std::move(*message));
  for (const auto& path : find_skill_files(dir)) {
    const std::string relative = platform::path_text(path.lexically_relative(dir));
    // A SKILL.md that leaves the package through a link, or is not a regular file, is left alone.
    const auto resolved = resolve_package_file(dir, relative);
    if (!resolved) continue;
    // Reading and writing both use the resolved path, so the file that was checked is the one
    // rewritten. A file that cannot be read is skipped, while a failed write below is an error.
    const auto text = platform::read_regular_file(*resolved, kLintReadLimit);
    if (!text) continue;
    const auto repaired = fix_skill_frontmatter(*text);
    // Nothing to repair means no write, so an untouched file does not show up in the result.
    if (!repaired) continue;
    if (auto written = platform::write_file_atomic(*resolved, *repaired, write); !written)
      return Error::format("writing {}: {}", platform::path_text(path), written.error().innermost());
    fixed.push_back(relative);
  }
  return fixed;
}

// Gathers findings from the manifest, the linter, the wiki's page and the hardware gates, then
// splits them by severity. One error makes the run fail; warnings alone still return 0.
Result<int> cmd_pkg_lint(bool fix, const ApiClient& client) {
  const std::filesystem::path dir = ZW_TRY(current_folder());
  std::vector<std::string> fixed;
  // A failed repair ends the run here, before any check has reported.
  if (fix) fixed = ZW_TRY(fix_package_files(dir));

  const Manifest manifest = ZW_TRY(load_manifest(dir));
  std::vector<Finding> errors;
  std::vector<Finding> warnings;
  // Manifest problems do not stop the run as they do in `pkg pack`; they join the errors, so one
  // run shows them together with the linter's findings.
  for (auto& problem : validate_manifest(manifest, dir)) errors.push_back({std::move(problem), "LINT"});

  // One list for the run: the linter and the hardware gates judge the same files.
  const PackageFileList package_files = build_package_file_list(dir, manifest.value);
  std::vector<LintIssue> issues = lint_package(dir, manifest, default_lint_settings(), package_files);
  if (const auto slug = manifest_slug(manifest)) {
    const std::string ref = page_reference(manifest, *slug);
    std::vector<std::string> files;
    // Without a usable reference or a page, the page checks are skipped and `files` stays empty,
    // but the hardware gates below still run.
    if (auto encoded = PathSegment::of_page_ref(ref, "GET")) {
      if (auto page = fetch_page(client, ref)) {
        // The page checks work on the issues found so far, so they must come after lint_package.
        apply_served_hero(issues, *page);
        distributor_numbers_check(issues, *page);
        if (auto issue = license_visibility_check(manifest.value, *page)) issues.push_back(std::move(*issue));
        // A listing that fails counts as no files; it does not fail the lint.
        files = list_page_files_recursive(client, *encoded, std::nullopt).value_or(std::vector<std::string>{});
      }
    }
    if (!hardware_precheck_off()) {
      for (const Hint& hint : hardware_hero_check(dir, manifest, package_files, PackageFileOptions{}, ref, files,
                                                   GateMode::WarnPublic, "publish")) {
        Finding f = gate_finding(hint);
        // Gate findings go in as warnings whatever their code, so they cannot fail the lint by
        // themselves.
        issues.push_back(LintIssue{std::move(f.text), std::move(f.code), LintSeverity::Warning});
      }
    }
  }
  for (auto& issue : issues) {
    Finding f{std::move(issue.message), code_or_lint(issue.code)};
    (issue.severity == LintSeverity::Error ? errors : warnings).push_back(std::move(f));
  }

  // The JSON lists copy the texts here, before the loops below move them out of the findings into
  // hints. Building them later would give empty strings.
  Json data = Json::object();
  data["errors"] = texts(errors);
  data["warnings"] = texts(warnings);
  data["fixed"] = Json(fixed);

  Hints hints;
  if (!fixed.empty()) {
    std::string list;
    for (const auto& entry : fixed) list += (list.empty() ? "" : ", ") + entry;
    hints.push_back(hints::make_info_hint(
        "FRONTMATTER_FIXED", fmt::format("rewrote SKILL.md frontmatter in {} file(s) as `>-` block scalars (text "
                                         "preserved): {}",
                                         fixed.size(), list)));
  }
  // Worked out once, because the note is added to the failing and to the passing report.
  const std::optional<Hint> held_back = publish::credential_files_note(package_files.credentials_left_out);
  if (!errors.empty()) {
    for (auto& e : errors) hints.push_back(hints::make_error_hint(e.code, std::move(e.text)));
    for (auto& w : warnings) hints.push_back(hints::make_warn_hint(w.code, std::move(w.text)));
    if (held_back) hints.push_back(*held_back);
    return output::failure(std::move(data), std::move(hints));
  }
  for (auto& w : warnings) hints.push_back(hints::make_warn_hint(w.code, std::move(w.text)));
  if (held_back) hints.push_back(*held_back);
  // Reached only when there are no errors, so a failing lint leaves the dependency ranges
  // unchecked. These hints do not change the exit code.
  for (auto& h : check_dependency_ranges(manifest, client)) hints.push_back(std::move(h));
  output::print_ok(std::move(data), std::move(hints));
  return 0;
}

}  // namespace zw::pkg
