// `pkg publish`, first half: the checks that run before the tarball is built, in a fixed order.
// Each refusal ends the run at once with nothing uploaded.
#include "commands/pkg/publish/publish.h"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

#include "client/page_ref.h"
#include "client/request_path.h"
#include "client/url.h"
#include "hints/hardware_gate_hints.h"
#include "commands/pkg/lint_settings.h"
#include "commands/model_build/model_step.h"
#include "commands/common/owner.h"
#include "commands/pkg/pack_notes.h"
#include "commands/common/listing_requests.h"
#include "commands/common/query_string.h"
#include "commands/pkg/local/local.h"
#include "commands/pkg/publish/hero_step.h"
#include "commands/pkg/publish/notes.h"
#include "commands/pkg/publish/object_reply.h"
#include "core/hardware_gates.h"
#include "core/lint/checks.h"
#include "core/lint/lint.h"
#include "core/package/validation.h"
#include "core/semver.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/env.h"
#include "support/json_util.h"

namespace zw::publish {

namespace {

constexpr std::string_view kNoToken =
    "not authenticated: inside an Zorv container the token is read from /var/run/zorv/api-key automatically; "
    "otherwise run `zorv-wiki auth token --set <TOKEN>`";

// `/page/{key}` of a record, else its top-level `key`, when a string.
std::optional<std::string> page_field(const Json& record, std::string_view key) {
  if (const Json* page = json::find(record, "page"); page != nullptr && page->is_object())
    if (auto text = json::string_field(*page, key)) return text;
  return json::string_field(record, key);
}

// Builds the end of a run stopped by the publish-target answer. The hints keep a fixed order:
// those mapped from status and body, then the write-grant note, then the ignored-owner note.
Error refuse_target(const PublishRun& run, const Refused& refused) {
  Hints hints = hints::map_error_to_hints(refused.status, refused.body);
  // publish_conflict_reply lets a 404 through as a refusal only with --owner and the code
  // PAGE_NOT_FOUND, so this note speaks of that one page.
  if (refused.status == 404 && run.args.owner)
    hints.push_back(write_grant_needed_note(trim_owner_handle(*run.args.owner), run.slug));
  std::optional<std::string> body_owner;
  // The destination is taken from the refusal body itself, since no Target exists on this path.
  // When the body names no owner, body_owner stays empty and manifest_owner_ignored_note yields
  // nothing.
  if (const Json* owner = json::at_pointer(refused.body, "/data/owner"); owner != nullptr && owner->is_string())
    body_owner = owner->get<std::string>();
  if (auto note = manifest_owner_ignored_note(run.manifest, body_owner, run.slug)) hints.push_back(std::move(*note));
  Json data = Json::object();
  data["stage"] = "target";
  // For a conflict carried inside a 2xx answer this is 409, the status publish_conflict_reply puts
  // in place of the one received.
  data["http_status"] = refused.status;
  data["response"] = refused.body;
  return output::failure(std::move(data), std::move(hints));
}

// Step 4: the option edits, in memory only.
Result<void> edit_manifest(PublishRun& run) {
  // Must run before validate_manifest and read_target, because both read run.manifest and have to
  // see the options. The same edited manifest later becomes the form's `manifest` part.
  const pkg::PublishArgs& a = run.args;
  if (a.version) manifest_set(run.manifest, "version", *a.version);
  // Tested ahead of both visibility writes: with the two flags together the later write would win
  // and the package would silently become public.
  if (a.private_ && a.public_) return Error("--private and --public are mutually exclusive");
  if (a.private_) manifest_set(run.manifest, "visibility", "private");
  if (a.public_) manifest_set(run.manifest, "visibility", "public");
  if (a.org) manifest_set(run.manifest, "org", *a.org);
  if (a.tag) manifest_set(run.manifest, "tag", *a.tag);
  return ok();
}

// Asks where the package would land and stores the class of the answer in run.target. Only an
// answer classed as Refused ends the run; a request that fails, or an answer of no use, leaves
// None and the run goes on.
Result<void> read_target(PublishRun& run, const ApiClient& client, const PathSegment& slug_segment) {
  const RequestPath path = request_path("GET", {"/api/packages/", slug_segment, "/publish-target"})
                               .value()
                               .with_query(publish_target_query(run.manifest, run.args.owner, run.args.allow_fork));
  auto reply = client.get_json(path);
  if (!reply) {
    // With None, page_owner falls back to --owner and the manifest, and the visibility of the
    // hardware check is worked out locally.
    run.target = None{};
    return ok();
  }
  // Whether --owner was given changes the class of a 404, so the flag travels with the reply.
  run.target = publish_conflict_reply(reply->status, reply->body, run.args.owner.has_value());
  if (const auto* refused = std::get_if<Refused>(&run.target)) return refuse_target(run, *refused);
  return ok();
}

// Fills page_record and page_kind when the page can be read. Both stay empty otherwise, and the
// later steps treat that as nothing known about the page, not as an error.
void read_page(PublishRun& run, const ApiClient& client) {
  // Only a Target that says the page does not exist saves the request. With None the page may
  // still be there, so it is asked for.
  if (const auto* t = std::get_if<Target>(&run.target); t != nullptr && !t->exists) return;
  // The reference already passed the segment check when page_path was made.
  auto path = request_path("GET", {"/api/pages/", page_segments(run.page_reference)});
  if (!path) return;
  run.page_record = object_reply(client.get_json(*path));
  if (run.page_record) run.page_kind = page_field(*run.page_record, "kind");
}

// Needs page_kind, so it follows read_page. The reply feeds two fields: `policy`, which
// adjust_findings and the model wait read, and generated_paths, which the packer's options carry.
void read_models(PublishRun& run, const ApiClient& client) {
  const bool molecule = is_molecule_kind(run.page_kind);
  // A page of another kind costs no request here unless --wait needs its policy.
  if (!molecule && !run.args.wait) return;
  model::PageModels models = model::get_page_models(client, *run.page_path);
  const auto* got = std::get_if<model::PageModelsReply>(&models);
  // A failed read is not fatal: policy and generated_paths stay empty.
  if (got == nullptr) return;
  if (const Json* policy = json::find(got->body, "policy"); policy != nullptr && policy->is_object())
    run.policy = *policy;
  // With --wait on a page that is not a molecule, the policy is kept but generated_paths stays
  // empty, so no file is held back on its account.
  if (molecule) run.generated_paths = model::refused_generated_paths(got->body);
}

// The packing the scan does on its way: with the options known now and, for the declared hero
// (which ships on a first publish only), the guess that a page that exists has a version too.
std::unique_ptr<PackSession> start_pack(const PublishRun& run) {
  // pack_options copies generated_paths, so read_models has to come first.
  PackageFileOptions expected = pack_options(run);
  const auto* target = std::get_if<Target>(&run.target);
  // Replaces the value from run.first_publish, which is still its default of true because
  // check_version has not run. A Target with exists = true gives false; a Target without a page,
  // or None, gives true. The real answer is passed to collect later, in upload_and_report.
  expected.ship_declared_hero = target == nullptr || !target->exists;
  auto session = PackSession::start(run.package_dir, run.files, run.manifest.value, expected);
  // Without a session the packer reads the files itself, after the checks.
  return session ? std::move(*session) : nullptr;
}

// Corrects the lint findings with what the registry said about the page. It has to run before
// partition_findings, which copies messages and codes out of run.findings; a later change would
// not reach the gate.
void adjust_findings(PublishRun& run) {
  // Only the JSON value true counts. A missing key, or the string "true", leaves the findings as
  // they are.
  if (run.policy)
    if (const Json* builds = json::find(*run.policy, "buildsThisPage"); builds != nullptr && *builds == Json(true))
      drop_molecule_circuit_only(run.findings);
  if (run.page_record) {
    apply_served_hero(run.findings, *run.page_record);
    distributor_numbers_check(run.findings, *run.page_record);
  }
}

// Runs the hardware hero check locally, against the package and the files the page already has.
// One hint of level error refuses the run; otherwise the hints found wait in precheck_notes for
// the report. It does not look at skip_lint.
Result<void> hardware_precheck(PublishRun& run, const ApiClient& client) {
  // Only the exact value "0" turns the check off; an unset variable or any other value keeps it
  // on.
  if (env::get("ZORV_WIKI_HARDWARE_PRECHECK") == std::optional<std::string>("0")) return ok();
  bool is_public = false;
  const auto* target = std::get_if<Target>(&run.target);
  // The registry's own answer wins, since the query behind it already carried the manifest's
  // visibility and org. Without one, publish_is_public decides from the manifest's visibility, the
  // page's, and whether an org is set.
  if (target != nullptr && target->visibility) {
    is_public = *target->visibility == "public";
  } else {
    std::optional<std::string> page_visibility;
    if (run.page_record) page_visibility = page_field(*run.page_record, "visibility");
    is_public = publish_is_public(manifest_str(run.manifest, "visibility"), page_visibility,
                                  manifest_str(run.manifest, "org").has_value());
  }
  std::vector<std::string> files;
  // Without a page record the list stays empty, so the check looks at the package's files alone.
  if (run.page_record) {
    auto listed = list_page_files_recursive(client, *run.page_path, std::nullopt);
    // A page whose files cannot be listed ends the check early with success and no notes, so that
    // a failed read does not turn into a refusal based on an incomplete list.
    if (!listed) return ok();
    files = std::move(*listed);
  }
  PackageFileOptions gate_options;
  gate_options.generated_paths = run.generated_paths;
  gate_options.include_media = run.args.include_media;
  // The mode follows is_public: a public publish is checked in Refuse mode, any other in
  // WarnPrivate mode.
  Hints found = hardware_hero_check(run.package_dir, run.manifest, run.files, gate_options, run.page_reference, files,
                                    is_public ? GateMode::Refuse : GateMode::WarnPrivate, "publish");
  Hints errors;
  // The refusal carries the errors alone. When there are none, the complete list is kept instead,
  // including its milder hints.
  for (const Hint& h : found)
    if (h.level == HintLevel::error) errors.push_back(h);
  if (errors.empty()) {
    run.precheck_notes = std::move(found);
    return ok();
  }
  errors.push_back(hints::make_info_hint(
      "HARDWARE_PRECHECK",
      "refused locally, before uploading: the registry refuses a public hardware publish with these same codes. "
      "--skip-lint does not cover them. Publish it private (--private) to build the page up first, or set "
      "ZORV_WIKI_HARDWARE_PRECHECK=0 only while the registry's own hardware valves are open"));
  Json data = Json::object();
  data["stage"] = "hardware_precheck";
  data["ref"] = run.page_reference;
  data["public"] = is_public;
  return output::failure(std::move(data), std::move(errors));
}

// Splits the findings into parallel lists: errors[i] belongs to error_codes[i], and warnings[i] to
// warning_codes[i]. lint_gate walks them by one index, so each push to one list needs its twin.
void partition_findings(PublishRun& run) {
  auto type = manifest_str(run.manifest, "type");
  // "hardware" is treated as "component" and a missing type becomes "". lint_gate compares this
  // value with "skill" and "app".
  run.normalized_type = !type ? std::string() : *type == "hardware" ? std::string("component") : *type;
  for (const LintIssue& f : run.findings) {
    const std::string code = code_or_lint(f.code);
    // Any severity other than Warning counts as an error and can block the publish.
    if (f.severity == LintSeverity::Warning) {
      run.warnings.push_back(f.message);
      run.warning_codes.push_back(code);
      continue;
    }
    run.errors.push_back(f.message);
    run.error_codes.push_back(code);
    // These codes are listed a second time because --skip-lint does not lift them. They stay in
    // `errors` too, so a run without the option reports them among the rest.
    if (code == "TRIGGERS_CAP" || code == "INSTALL_PATH_MISSING" || code == "PKG_FILES_ENTRY_MISSING")
      run.unskippable_hints.push_back(hints::make_error_hint(code, f.message));
  }
  // Reads `errors`, so it has to wait until the loop has filled it; hero findings that are only
  // warnings do not count.
  run.hero_messages = hero_lint_messages(run.errors);
}

// The common end of the lint refusals, so that each reports the same stage and data shape.
Error refuse_lint(Hints hints, Json errors) {
  Json data = Json::object();
  data["stage"] = "lint";
  data["errors"] = std::move(errors);
  return output::failure(std::move(data), std::move(hints));
}

// Decides whether the findings stop the run. Without --skip-lint one error is enough. With it, two
// groups still block: the unskippable codes first, then a missing hero on an app or skill. A
// package with both therefore hears about the unskippable codes alone.
Result<void> lint_gate(const PublishRun& run) {
  if (run.args.skip_lint) {
    if (!run.unskippable_hints.empty()) {
      Hints hints = run.unskippable_hints;
      Json errors = Json::array();
      for (const Hint& h : run.unskippable_hints) errors.push_back(h.message);
      hints.push_back(hints::make_info_hint(
          "SKIP_LINT",
          "--skip-lint does not cover these: a files[] entry that matches nothing would be dropped from the tarball "
          "in silence, the registry refuses an install.sh that reads a path the tarball does not ship, and it "
          "refuses more than 50 discovery triggers after the whole package has uploaded"));
      return refuse_lint(std::move(hints), std::move(errors));
    }
    // The slug "brand" is exempt, and so is any type other than skill or app: a "component" with
    // hero messages passes under --skip-lint.
    if (manifest_str(run.manifest, "slug") != std::optional<std::string>("brand") && !run.hero_messages.empty() &&
        (run.normalized_type == "skill" || run.normalized_type == "app")) {
      Hints hints = hero_required_hints(run.hero_messages);
      hints.push_back(hints::add_hint_cmd(
          hints::make_info_hint(
              "LUMA_FORGE",
              "--skip-lint does not cover the hero: the registry refuses an app or skill page without a "
              "forge-generated one. Pose it and let the human Generate; the forge names the showcase candidates so "
              "you are not hunting for a screenshot"),
          "luma-forge pose <owner>/<slug> --surface webview"));
      return refuse_lint(std::move(hints), Json(run.hero_messages));
    }
    return ok();
  }
  // Warnings alone do not stop the run; upload_and_report shows them as LINT hints after the
  // upload.
  if (run.errors.empty()) return ok();
  Hints hints;
  for (std::size_t i = 0; i < run.errors.size(); ++i)
    hints.push_back(hints::make_error_hint(run.error_codes[i], run.errors[i]));
  for (std::size_t i = 0; i < run.warnings.size(); ++i)
    hints.push_back(hints::make_warn_hint(run.warning_codes[i], run.warnings[i]));
  if (auto note = credential_files_note(run.files.credentials_left_out)) hints.push_back(std::move(*note));
  hints.push_back(hints::add_hint_cmd(
      hints::make_info_hint("SKIP_LINT",
                            "re-run with --skip-lint to bypass the soft checks (the server still enforces "
                            "type/slug/version/description/deps and a hero)"),
      "zorv-wiki pkg publish --skip-lint"));
  return refuse_lint(std::move(hints), Json(run.errors));
}

// Refuses a version older than the one already published, and on the way fills version, platform
// and first_publish for the second half. A version list that cannot be read passes the check
// rather than blocking the publish.
Result<void> check_version(PublishRun& run, const ApiClient& client, const PathSegment& slug_segment) {
  run.version = manifest_str(run.manifest, "version").value_or("");
  // Uses the same default as the entries below, so packages that name no platform are compared
  // with each other.
  run.platform = manifest_str(run.manifest, "platform").value_or("any");
  const PathQuery query = build_query_string({{"org", run.args.org}});
  const auto package_path = [&](PathPart tail) {
    // With a known owner the request names owner and slug; otherwise it names the slug alone.
    return run.owner ? request_path("GET", {"/api/packages/", value_segment(*run.owner), "/", slug_segment, tail})
                     : request_path("GET", {"/api/packages/", slug_segment, tail});
  };

  auto versions = client.get_json(ZW_TRY(package_path("/versions")).with_query(query));
  // Leaving here keeps first_publish at true, its default.
  if (!versions || !is_2xx(versions->status)) return ok();
  const Json* list = json::find(versions->body, "versions");
  if (list == nullptr || !list->is_array()) return ok();
  const std::vector<Json> entries = entries_with_non_null_type(*list);
  // Set before the platform filter, so an entry for another platform counts as well. With one
  // "linux" entry and a run for "any", first_publish becomes false while `newest` stays empty.
  if (!entries.empty()) run.first_publish = false;
  std::optional<std::string> newest;
  for (const Json& e : entries) {
    const std::string platform = json::string_field(e, "platform").value_or("any");
    auto version = json::string_field(e, "version");
    // Entries for other platforms, or without a version, take no part in the comparison.
    if (platform != run.platform || !version) continue;
    if (!newest || compare_versions(*version, *newest) == Ordering::greater) newest = std::move(version);
  }

  std::optional<std::string> latest;
  auto tags = client.get_json(ZW_TRY(package_path("/dist-tags")).with_query(query));
  if (tags && is_2xx(tags->status)) {
    // When dist_tags is present it alone is read, even if it holds no `latest`; the top-level key
    // is tried only in its absence.
    if (const Json* dist = json::find(tags->body, "dist_tags"); dist != nullptr)
      latest = json::string_field(*dist, "latest");
    else
      latest = json::string_field(tags->body, "latest");
  }
  // The `latest` tag outranks the highest version found. With latest 1.4.0 and newest 2.0.0,
  // publishing 1.5.0 passes because it is compared with 1.4.0; without the tag it would be refused
  // against 2.0.0.
  const std::optional<std::string>& candidate = latest ? latest : newest;
  // Only a strictly lower version is refused, so publishing the same version again passes this
  // check. Without any candidate there is nothing to compare.
  if (candidate && compare_versions(run.version, *candidate) == Ordering::less)
    return Error::format(
        "refusing to publish {}@{} ({}): newer {} version {} is already published. Use `zorv-wiki pkg version "
        "<bump>` to pick a newer version.",
        run.slug, run.version, run.platform, run.platform, *candidate);
  return ok();
}

}  // namespace

// Each step fills fields of `run` that later steps read without asking again, so the order of the
// calls is part of the contract.
Result<int> cmd_pkg_publish(pkg::PublishArgs args, const ApiClient& client) {
  // Tested before the package folder is touched, so a run without a token ends without local work
  // or requests.
  if (!client.token()) return Error(std::string(kNoToken));
  PublishRun run;
  run.args = std::move(args);
  run.package_dir = ZW_TRY(pkg::current_folder());
  // The manifest comes out of this step, so the option edits have to follow it; made earlier, they
  // would be lost in the assignment.
  HeroStep hero = ZW_TRY(ensure_component_hero(run.package_dir));
  run.manifest = std::move(hero.manifest);
  run.hero_notes = std::move(hero.notes);
  ZW_TRY_VOID(edit_manifest(run));

  if (auto problems = validate_manifest(run.manifest, run.package_dir); !problems.empty())
    return manifest_problems_end(problems);

  run.slug = manifest_str(run.manifest, "slug").value_or("");
  const PathSegment slug_segment = ZW_TRY(PathSegment::of(run.slug, "GET"));
  ZW_TRY_VOID(read_target(run, client, slug_segment));

  // Needs run.target from read_target. The signed-in user is passed as a callback because finding
  // the name may cost a request.
  run.owner = page_owner(run.target, run.args.owner, run.manifest, run.args.wait,
                         [&client] { return signed_in_username(client); });
  run.page_reference = page_reference(run.owner, run.slug);
  // read_models, hardware_precheck and model_pre_read dereference page_path without a test. A
  // reference that does not form a segment therefore has to end the run here.
  run.page_path = ZW_TRY(PathSegment::of_page_ref(run.page_reference, "POST"));

  read_page(run, client);
  read_models(run, client);
  // The lint reads no reply, so it runs once the generated paths are known: its scan packs the
  // tarball as it reads each file, for the members this publish most likely ships.
  run.files = build_package_file_list(run.package_dir, run.manifest.value);
  // Has to exist before lint_package, which is handed the session to feed while it scans. A null
  // session is allowed.
  run.pack = start_pack(run);
  run.findings = lint_package(run.package_dir, run.manifest, default_lint_settings(), run.files, run.pack.get());
  adjust_findings(run);
  // Runs ahead of the lint gate, so a hardware refusal is reported even when lint errors are
  // waiting too.
  ZW_TRY_VOID(hardware_precheck(run, client));
  partition_findings(run);
  ZW_TRY_VOID(lint_gate(run));
  // The last check, and one the second half depends on: the tarball's name uses run.version, and
  // the final packing options use run.first_publish.
  ZW_TRY_VOID(check_version(run, client, slug_segment));
  ZW_TRY_VOID(upload_and_report(run, client));
  return 0;
}

}  // namespace zw::publish
