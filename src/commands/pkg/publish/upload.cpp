// `pkg publish`, second half: the tarball, the upload, the report and the model step.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "client/page_ref.h"
#include "client/request_path.h"
#include "client/url.h"
#include "commands/pkg/dependency_ranges.h"
#include "hints/hardware_gate_hints.h"
#include "commands/model_build/model_step.h"
#include "commands/model_build/wait.h"
#include "commands/pkg/pack_notes.h"
#include "commands/pkg/publish/notes.h"
#include "commands/pkg/publish/publish.h"
#include "core/hardware_gates.h"
#include "core/integrity.h"
#include "core/package_files/package_files.h"
#include "hints/advisories.h"
#include "hints/hints.h"
#include "output/output.h"
#include "platform/fd.h"
#include "support/json_util.h"
#include "support/safe_name.h"
#include "support/text.h"

namespace zw::publish {

namespace {

// Given to package_size_advice along with the file sizes. Its result is only a hint in the report;
// it does not stop the publish.
constexpr std::uint64_t kSizeAdviceLimit = 5242880;

// Lets the report chain notes that may be absent without a test at each call.
void add(Hints& hints, std::optional<Hint> hint) {
  if (hint) hints.push_back(std::move(*hint));
}

// Matches the file name as a whole path part: "SKILL.md" and "a/SKILL.md" count, "MYSKILL.md" does
// not.
std::uint64_t count_skill_files(std::span<const std::string> paths) {
  return static_cast<std::uint64_t>(std::count_if(paths.begin(), paths.end(), [](const std::string& p) {
    return p == "SKILL.md" || p.ends_with("/SKILL.md");
  }));
}

// The scripts whose bit was set in the working copy too: the note says the fix landed there.
std::vector<std::string> fixed_locally(const PackageFiles& packed) {
  // With exec_bit_set holding a.sh and b.sh, and exec_bit_not_local holding b.sh, the result is
  // a.sh alone.
  std::vector<std::string> out;
  for (const auto& p : packed.exec_bit_set)
    if (std::find(packed.exec_bit_not_local.begin(), packed.exec_bit_not_local.end(), p) ==
        packed.exec_bit_not_local.end())
      out.push_back(p);
  return out;
}

// The shipped files the molecule kind check reads: boards and the two manifests.
std::vector<PackageEntry> board_files(const PackageFileList& list) {
  // Returns copies, because run.files is emptied before molecule_kind_check uses them.
  std::vector<PackageEntry> out;
  for (const PackageEntry& entry : list.selected) {
    const std::string l = ascii_lower(entry.text);
    // Board files match by ending, at any depth and in any case. The two manifests must equal the
    // whole path, so "sub/package.json" is not taken.
    if (l.ends_with(".kicad_pcb") || l.ends_with(".brd") || l == "package.json" || l == "page.json")
      out.push_back(entry);
  }
  return out;
}

// MOLECULE_WRONG_KIND: a component package whose board files show a molecule.
std::optional<Hint> molecule_kind_check(const PublishRun& run, std::span<const PackageEntry> boards) {
  // Only component packages are looked at, after normalize_page_kind has mapped the manifest's
  // type.
  if (normalize_page_kind(manifest_str(run.manifest, "type").value_or("")) != "component") return std::nullopt;
  // The kind of the existing page outranks the one the manifest declares. If the result is already
  // a molecule there is nothing to warn about.
  std::optional<std::string> kind = run.page_kind ? run.page_kind : manifest_str(run.manifest, "kind");
  if (is_molecule_kind(kind)) return std::nullopt;
  std::vector<GateFile> files;
  for (const PackageEntry& entry : boards) {
    // A file that cannot be read is passed over, so the evidence comes from the remaining ones. It
    // is opened by its raw path but judged under its text path.
    if (auto file = read_package_file(run.package_dir, entry.raw)) {
      file->path = entry.text;
      files.push_back(std::move(*file));
    }
  }
  auto evidence = molecule_evidence(files);
  if (!evidence) return std::nullopt;
  return molecule_wrong_kind_hint(run.page_reference, kind, *evidence);
}

// Ends the run after an answer outside 2xx. No stage is set in the data, unlike in the refusals
// made before the upload.
Error refuse_upload(const PublishRun& run, const JsonReply& reply) {
  Hints hints = hints::map_error_to_hints(reply.status, reply.body);
  if (reply.status == 404 && run.args.owner) hints.push_back(write_grant_needed_note(*run.args.owner, run.slug));
  // The extra hint appears only when the manifest has a `hero` key; otherwise the registry's
  // message about a required hero can stand by itself.
  if (rejection_mentions_hero(reply.body, run.slug) && json::find(run.manifest.value, "hero") != nullptr) {
    Hint h = hints::make_error_hint(
        "HERO_REJECTED", "you supplied a hero but the registry rejected it (its 'a hero is required' message is "
                         "misleading here)");
    h = hints::add_hint_action(std::move(h),
                               "most common causes: the billboard headline/subhead is too short (need at least 4 "
                               "characters each), or the screenshot file is not in the published tarball - check both");
    hints.push_back(hints::add_hint_cmd(std::move(h), "zorv-wiki pkg lint"));
  }
  Json data = Json::object();
  data["http_status"] = reply.status;
  data["response"] = reply.body;
  return output::failure(std::move(data), std::move(hints));
}

// Accepts either sign that no new version was stored: `unchanged` with the value true, or a hint
// with the code PUBLISH_UNCHANGED. In that case there is no new build to wait for.
bool answer_unchanged(const Json& answer) {
  if (const Json* u = json::find(answer, "unchanged"); u != nullptr && *u == Json(true)) return true;
  const Json* list = json::find(answer, "hints");
  if (list == nullptr || !list->is_array()) return false;
  return std::any_of(list->begin(), list->end(), [](const Json& h) {
    return json::string_field(h, "code") == std::optional<std::string>("PUBLISH_UNCHANGED");
  });
}

// The model pre-read of --wait: the newest build, or why there is none.
struct PreRead {
  // Stays empty without --wait, without an owner, or when the builds could not be read; the model
  // step is then skipped.
  std::optional<std::uint64_t> newest;
  std::optional<std::string> reason;
  Hints hints;
};

// Has to run before the upload: the newest build id is the starting point handed to the wait, and
// a read made afterwards could already show the build this publish queued.
PreRead model_pre_read(const PublishRun& run, const ApiClient& client) {
  PreRead pre;
  if (!run.args.wait) return pre;
  // Without an owner the page reference is a bare slug, so the read is skipped with a reason and a
  // hint.
  if (!run.owner) {
    pre.reason = "no_owner";
    pre.hints.push_back(model::wait_skipped_hint(
        run.page_reference, "no owner is known for the page, so its builds cannot be read by name"));
    return pre;
  }
  const model::NewestBuild newest = model::get_newest_build(client, *run.page_path);
  if (const auto* known = std::get_if<model::NewestBuildKnown>(&newest))
    pre.newest = known->id;
  else
    pre.reason = model::skip_reason(newest);
  add(pre.hints, model::builds_unreadable_hint(run.page_reference, newest));
  return pre;
}

}  // namespace

// Correct only after check_version has settled first_publish. start_pack calls it earlier and
// overrides the hero choice for that reason.
PackageFileOptions pack_options(const PublishRun& run) {
  PackageFileOptions options;
  options.generated_paths = run.generated_paths;
  options.include_media = run.args.include_media;
  options.ship_declared_hero = run.first_publish;
  return options;
}

// Takes a run that has passed the checks. The order follows memory use: the file lists are reduced
// to notes and counts and then released before the tarball is copied into a request. The answer is
// turned into hints only after it is known where the release landed.
Result<void> upload_and_report(PublishRun& run, const ApiClient& client) {
  const pkg::PublishArgs& args = run.args;
  const std::string tarball_name = fmt::format("{}-{}.tgz", run.slug, run.version);
  // Slug and version come from the manifest, so the name made of them, such as "pkg-1.0.0.tgz", is
  // checked before it is used.
  ZW_TRY_VOID(check_safe_name("tarball", tarball_name, "the manifest"));

  // 1. Pack: what the lint's scan packed as it read the files, else into a private temporary folder.
  const PackageFileOptions options = pack_options(run);
  // Both ways get the options built after check_version. If the early guess about the declared
  // hero was wrong, the session learns it here.
  PackageFiles packed =
      run.pack ? ZW_TRY(run.pack->collect(run.slug, run.version, options))
               : ZW_TRY(collect_package_files(run.package_dir, run.slug, run.version, run.files, run.manifest.value,
                                              std::nullopt, options));
  // Destroys the session, and with it what it still holds, before more memory is needed.
  run.pack.reset();

  // 2. Pack notes, and what the report later reads of the file lists, taken now so that the lists
  // are gone before the tarball is held twice (its bytes and the request body).
  const std::optional<Hint> media_note = media_kept_out_note(run.package_dir, packed.media_excluded);
  const std::optional<Hint> exec_note = exec_bit_note(fixed_locally(packed));
  const std::optional<Hint> generated_note = generated_skipped_note(packed.generated_excluded);
  const std::optional<Hint> credential_note = credential_files_note(packed.credentials_left_out);
  const std::optional<Hint> links_note = links_outside_note(packed.links_outside);
  // Reads run.files, so it has to come before that list is emptied.
  const std::optional<Hint> nested_note = nested_ignore_files_note(run.files.selected);
  const std::optional<Hint> size_note = package_size_advice(packed.files, packed.sizes, kSizeAdviceLimit);
  // Only the counts are needed by the skill layout hint at the end, so the path lists need not
  // live that long.
  const std::uint64_t user_skills = count_skill_files(packed.files);
  const std::uint64_t dev_skills = count_skill_files(packed.dev_skills);
  const std::uint64_t publish_skills = count_skill_files(packed.publish_skills);
  // Swapping with an empty temporary gives the memory back at once; clear() would keep the
  // capacity.
  std::vector<std::uint64_t>().swap(packed.sizes);
  for (auto* list : {&packed.files, &packed.dev_skills, &packed.publish_skills, &packed.media_excluded,
                     &packed.generated_excluded, &packed.exec_bit_set, &packed.exec_bit_not_local,
                     &packed.credentials_left_out, &packed.links_outside})
    std::vector<std::string>().swap(*list);
  // Must precede the reset of run.files on the next line.
  const std::vector<PackageEntry> boards = board_files(run.files);
  run.files = PackageFileList{};
  // The walk and the packer leave the heap fragmented; hand it back before the upload.
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif

  // 3. The tarball's bytes: read from its folder, which goes at once.
  std::string bytes = std::move(packed.bytes);
  // The packer leaves the tarball either in memory or as a file. An empty path means the bytes
  // taken above are the whole tarball.
  if (!packed.tarball.empty()) {
    Result<std::string> read = platform::read_file_bytes(packed.tarball);
    // The text is taken before the folder is dropped, and the folder is dropped before the result
    // is tested, so a failed read leaves no temporary files behind and can still name the path.
    const std::string tarball_text = platform::path_text(packed.tarball);
    (void)packed.drop_temp_folder();
    if (!read) {
      read.error().push_context(fmt::format("reading {}", tarball_text));
      return std::move(read.error());
    }
    bytes = std::move(*read);
  }
  // Covers both sources, the bytes in memory and the file just read.
  if (bytes.empty())
    return Error("refusing to publish: the built tarball is empty. Check your files list, .pkgignore and .zorvignore.");

  // 4. Digest: reported, never sent.
  const std::string digest = ZW_TRY(sha256_hex(bytes));

  // 5. Model pre-read.
  PreRead pre = model_pre_read(run, client);

  // 6. The form.
  if (args.allow_secret && args.allow_secret->empty())
    return Error(
        "--allow-secret takes a substring of the flagged line (--allow-secret \"example-key\"), or put "
        "`zorv-wiki-publish: allow-secret` on that line in the file");
  std::vector<MultipartPart> parts;
  // The in-memory manifest is sent, so --version, --org, --tag and the visibility options take
  // effect without package.json being rewritten by them.
  parts.push_back(MultipartPart{"manifest", std::nullopt, std::nullopt, json::compact(run.manifest.value)});
  // Moves the bytes out. The digest and the test for an empty tarball need them and therefore come
  // earlier.
  parts.push_back(MultipartPart{"tarball", tarball_name, "application/gzip", std::move(bytes)});
  if (args.tag) parts.push_back(MultipartPart{"tag", std::nullopt, std::nullopt, *args.tag});
  if (args.allow_fork) parts.push_back(MultipartPart{"allow_fork", std::nullopt, std::nullopt, "true"});
  if (args.allow_secret) parts.push_back(MultipartPart{"allow_secret", std::nullopt, std::nullopt, *args.allow_secret});
  // Sent in the same trimmed form the target query used, so both requests name the same owner.
  if (args.owner)
    parts.push_back(MultipartPart{"owner", std::nullopt, std::nullopt, trim_owner_handle(*args.owner)});

  // 7, 8. Upload; the form goes once the request is answered.
  const RequestPath publish_path = ZW_TRY(request_path("POST", {"/api/packages/", value_segment(run.slug), "/publish"}));
  JsonReply reply = ZW_TRY(client.post_raw(publish_path, make_multipart_form(std::move(parts))));
  if (!is_2xx(reply.status)) return refuse_upload(run, reply);
  const Json& answer = reply.body;

  // 9. Where it landed.
  const std::optional<std::string> owner = published_owner(answer, run.slug, args.org);
  // Built from the answer, so it can differ from run.page_reference, the page the checks looked
  // at. The report uses this one.
  const std::string published = page_reference(owner, run.slug);

  // 10. The report's hints, in their groups.
  Hints hints = hints::hints_from_response(answer, published);
  for (const std::string& w : run.warnings) hints.push_back(hints::make_warn_hint("LINT", w));
  add(hints, exec_note);
  // A copy, because the next step may remove entries while `run` stays as it was.
  Hints precheck = run.precheck_notes;
  // When the registry already reports the hero as pending, the local note that one is required
  // would contradict it. The test needs the answer's hints, so they are collected first.
  if (std::any_of(hints.begin(), hints.end(), [](const Hint& h) { return h.code == "HARDWARE_HERO_PENDING"; }))
    drop_hardware_hero_required(precheck);
  for (Hint& h : precheck) hints.push_back(std::move(h));
  for (const Hint& h : run.hero_notes) hints.push_back(h);
  // Compared with the owner the release really landed under, which is known only now.
  add(hints, manifest_owner_ignored_note(run.manifest, owner, run.slug));
  // Reads the board files from the working folder again, using the entries copied before run.files
  // was emptied.
  add(hints, molecule_kind_check(run, boards));
  add(hints, media_note);
  add(hints, credential_note);
  add(hints, links_note);
  add(hints, generated_note);
  for (Hint& h : pre.hints) hints.push_back(std::move(h));
  add(hints, size_note);
  add(hints, unread_ignore_files_note(run.package_dir));
  add(hints, nested_note);
  for (Hint& h : check_dependency_ranges(run.manifest, client)) hints.push_back(std::move(h));
  const std::string type = manifest_str(run.manifest, "type").value_or("");
  if (owner) add(hints, hints::make_ownership_hint(*owner, run.slug, run.first_publish, args.org.has_value()));
  add(hints, hints::make_app_skill_hint(run.slug, type, run.first_publish));
  add(hints, release_assets_note(run.manifest, published, run.version));
  hints.push_back(publish_layers_note());
  add(hints, discover_tab_note(run.manifest, answer, client.base_url(), published));
  // The layout hint stands in for narrower ones: their codes are dropped from the hints gathered
  // so far, and only then does it join the list.
  if (auto layout = hints::make_skill_layout_hint(user_skills, dev_skills, publish_skills, published)) {
    drop_skill_layout_codes(hints);
    hints.push_back(std::move(*layout));
  }
  add(hints, hints::make_empty_deps_hint(run.manifest.value, type));
  for (Hint& h : prose_lint_readme(run.package_dir)) hints.push_back(std::move(h));

  // 12. The result data.
  Json data = Json::object();
  data["published"] = published;
  data["version"] = run.version;
  data["sha256"] = digest;
  // The keys are present in the result even when the answer lacks them; they are null then, so a
  // reader need not test for a missing key.
  for (const char* key : {"visibility", "url", "install"}) {
    const Json* value = json::find(answer, key);
    data[key] = value != nullptr ? *value : Json(nullptr);
  }

  // 13, 14. The model step.
  model::ModelStep step = model::ModelStepNoWait{};
  if (args.wait) {
    // Without a starting build id a wait cannot tell new from old, so the step is skipped with the
    // reason the pre-read gave.
    if (!pre.newest) {
      step = model::ModelStepSkipped{pre_read_text_or_failed(pre.reason)};
    } else if (answer_unchanged(answer)) {
      step = model::ModelStepWaited{
          model::no_build_queued_hint(published, "the publish stored no new version (PUBLISH_UNCHANGED)")};
    } else if (auto published_path = PathSegment::of_page_ref(published, "GET", SegmentSource::reply);
               published_path && ascii_iequals(published, run.page_reference)) {
      // Reached only when the release landed on the page read before the upload, compared without
      // regard to case: "Alice/pkg" and "alice/pkg" match. The build id in pre.newest belongs to
      // that page and means nothing for another.
      model::announce_model_wait(args.timeout);
      step = model::ModelStepWaited{model::wait_for_model_build(
          published, *published_path, client,
          model::write_model_wait(*pre.newest, {}, run.policy, args.timeout, args.appear))};
    } else {
      // Taken when the references differ, say "bob/pkg" against "alice/pkg", or when the published
      // one does not form a path segment.
      hints.push_back(model::wait_skipped_hint(
          published, fmt::format("the release landed on {}, not on {}, the page read before it", published,
                                 run.page_reference)));
      step = model::ModelStepSkipped{"other_page"};
    }
  }

  // 15. A page type mismatch leads.
  if (auto it = std::find_if(hints.begin(), hints.end(), [](const Hint& h) { return h.code == "PAGE_TYPE_MISMATCH"; });
      it != hints.end())
    std::rotate(hints.begin(), it, std::next(it));

  // The release is stored by now, so a skipped or waited model step is passed on as part of the
  // report rather than as a refusal.
  return model::print_write_with_model_step(std::move(data), std::move(hints), step);
}

}  // namespace zw::publish
