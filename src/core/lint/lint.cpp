/*
 * Runs the package lint: a fixed table pairs each rule with a condition, and run_lint_groups walks
 * it over one LintContext, joining the findings in table order. The context reads page type, kind
 * and slug at construction, but builds the file list, publish tree, shipped entries and content
 * scan at first request and keeps them, so rules share one result. Two rules that start external
 * programs, zorv-lbr and zorv-ui-linter, are defined here as well. An exception inside a group
 * turns into an error finding and the remaining groups still run.
 */
#include "core/lint/lint.h"

#include <dirent.h>

#include <algorithm>

#include <fmt/core.h>

#include "core/lint/rules.h"
#include "core/lint/utilities.h"
#include "core/package_files/package_files.h"
#include "platform/fd.h"
#include "platform/process.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw {

namespace {

bool always(const LintContext&) { return true; }
// An absent key and a value of another type count the same: `"files": "src"` leaves the group out
// just as no `files` does.
bool has_files_array(const LintContext& c) {
  const Json* f = c.member("files");
  return f && f->is_array();
}
bool has_hero_object(const LintContext& c) {
  const Json* h = c.member("hero");
  return h && h->is_object();
}
bool app_or_skill(const LintContext& c) { return c.page_type() == "app" || c.page_type() == "skill"; }
bool is_skill(const LintContext& c) { return c.page_type() == "skill"; }
bool is_app(const LintContext& c) { return c.page_type() == "app"; }
bool is_component(const LintContext& c) { return c.page_type() == "component"; }
bool not_bootstrap(const LintContext& c) { return c.page_type() != "bootstrap"; }
bool neither_component_nor_bootstrap(const LintContext& c) { return !is_component(c) && not_bootstrap(c); }
// Two manifest settings switch the rule off: `bundled` as the boolean true, or `install_style` as
// the string "bundled". Values of another type are ignored, so `"bundled": "true"` still leaves
// the rule on.
bool install_style_applies(const LintContext& c) {
  if (!not_bootstrap(c)) return false;
  const Json* bundled = c.member("bundled");
  if (bundled && bundled->is_boolean() && bundled->get<bool>()) return false;
  const Json* style = c.member("install_style");
  return !(style && style->is_string() && style->get_ref<const std::string&>() == "bundled");
}
// Each group's own condition holds over the table's shorter one: both texts strings, and a
// viewer_3d object.
bool hero_texts_are_strings(const LintContext& c) {
  // One missing or non-string text is enough to skip the length rule, so its group runs only when
  // there are two strings to measure.
  const Json* h = c.member("hero");
  if (!h || !h->is_object()) return false;
  auto head = h->find("headline");
  auto sub = h->find("subhead");
  return head != h->end() && head->is_string() && sub != h->end() && sub->is_string();
}
bool viewer_settings_apply(const LintContext& c) {
  if (!is_component(c)) return false;
  const Json* comp = c.member("component");
  if (!comp || !comp->is_object()) return false;
  auto v = comp->find("viewer_3d");
  return v != comp->end() && v->is_object();
}
// A manifest without a slug passes the second test, because an empty optional is unequal to any
// string.
bool hero_applies(const LintContext& c) { return !is_component(c) && c.slug() != "brand"; }
// A component that states no kind is treated as kind "component"; any other stated kind opts out.
bool distributor_applies(const LintContext& c) { return is_component(c) && (!c.kind() || *c.kind() == "component"); }
bool is_group_kind(const LintContext& c) { return c.kind() == "group"; }
bool has_slug(const LintContext& c) { return c.slug().has_value(); }
bool files_and_hero(const LintContext& c) { return has_files_array(c) && has_hero_object(c); }

// The first trimmed line that is not empty, of stdout and then of stderr.
std::string validation_detail(const process::Outcome& out) {
  // Standard output wins, and standard error is looked at only when the first holds nothing but
  // whitespace. With "\n  \n" on stdout and " bad header\n" on stderr the result is "bad header".
  for (const std::string* stream : {&out.out, &out.err}) {
    std::string text = utf8::decode_lossy(*stream);
    std::string_view rest = text;
    while (!rest.empty()) {
      std::size_t nl = rest.find('\n');
      std::string_view line = utf8::trim(rest.substr(0, nl));
      if (!line.empty()) return std::string(line);
      // Without this break, a last blank line with no newline would loop forever: npos + 1 wraps
      // to 0, and remove_prefix(0) removes nothing.
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  return "validation failed";
}

// Standard input is null, so a validator that reads it gets end of file instead of waiting on the
// user's terminal. Pass capture as false when only the exit status matters, as the version probe
// does.
process::Options validator(const LintContext& ctx, std::vector<std::string> argv, bool capture) {
  process::Options o;
  o.argv = std::move(argv);
  o.path = ctx.settings().program_path;
  o.stdin_stream = process::Stream::null;
  o.stdout_stream = capture ? process::Stream::capture : process::Stream::null;
  o.stderr_stream = capture ? process::Stream::capture : process::Stream::null;
  return o;
}

// Uses the error_code overload, so a failure returns the path as given instead of throwing.
std::filesystem::path absolute_or_same(const std::filesystem::path& p) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  return ec ? p : abs;
}

}  // namespace

LintContext::LintContext(const std::filesystem::path& dir, const Manifest& manifest, const LintSettings& settings,
                         const PackageFileList* files, PackSession* pack)
    : dir_(dir), manifest_(manifest), settings_(settings), files_(files), pack_(pack) {
  // A missing type is normalised from the empty string, so page_type_ always has a value. Kind and
  // slug stay optional, and the predicates above rely on telling absent from present.
  page_type_ = normalize_page_kind(json::string_field(manifest.value, "type").value_or(""));
  kind_ = json::string_field(manifest.value, "kind");
  slug_ = json::string_field(manifest.value, "slug");
}

// Null means the manifest is not an object or lacks the key. A key whose value is JSON null still
// gives a pointer, so callers must test the type before reading. The pointer refers into the
// manifest value and is good only while that value stays unchanged.
const Json* LintContext::member(std::string_view key) const {
  if (!manifest_.value.is_object()) return nullptr;
  auto it = manifest_.value.find(key);
  return it == manifest_.value.end() ? nullptr : &*it;
}

// Uses the caller's list if one was given, else builds one at first use. files_ then points into
// own_files_, so own_files_ must not be replaced afterwards, and a member-wise copy of the context
// would point at the original's list.
const PackageFileList& LintContext::files() {
  if (!files_) {
    own_files_ = build_package_file_list(dir_, manifest_.value);
    files_ = &*own_files_;
  }
  return *files_;
}

const std::vector<std::string>& LintContext::publish_tree() {
  if (!publish_tree_) publish_tree_ = files().selected_texts();
  return *publish_tree_;
}

const std::vector<std::string>& LintContext::working_tree() { return files().walked; }

// The selection is made once and kept, so content() and the rules that ask for it work on the same
// entries.
const std::vector<PackageEntry>& LintContext::scanned() {
  if (!scanned_) {
    // What a first publish ships: dev-skills/ and publish-skills/ never do; the declared heroes
    // do, and page-asset media may (--include-media), so both are read.
    const PackageFileList& list = files();
    PackageFileOptions first_publish;
    first_publish.ship_declared_hero = true;
    first_publish.include_media = true;
    scanned_ = shipped_entries(list.selected, list.declared_heroes, manifest_.value, first_publish).shipped;
  }
  return *scanned_;
}

// The scan also feeds the pack session when there is one. Keeping the result matters beyond speed:
// a second scan would hand the same files to that session again.
const ContentScan& LintContext::content() {
  if (!content_) content_ = scan_shipped_files(dir_, scanned(), settings_, secret_set_max_mem, pack_);
  return *content_;
}

// Opens the file by entry.raw rather than entry.text, which rules use for matching and messages.
std::optional<std::string> LintContext::read_bytes(const PackageEntry& entry) const {
  return platform::read_regular_file(dir_ / std::filesystem::path(entry.raw), kLintReadLimit);
}

// Text that is not valid UTF-8 is refused rather than repaired, so callers cannot tell it from a
// file that could not be read.
std::optional<std::string> LintContext::read_text(const PackageEntry& entry) const {
  auto bytes = read_bytes(entry);
  if (!bytes || !utf8::is_valid(*bytes)) return std::nullopt;
  return bytes;
}

// A refused name, a failed read and invalid UTF-8 all give nothing. A rule that must report one of
// these apart has to look for itself, as lint_readme does for links.
std::optional<std::string> LintContext::read_named_text(std::string_view package_path) const {
  // Only what ships is read: a link, even to a file inside, never does.
  if (!is_plain_package_file(dir_, package_path)) return std::nullopt;
  auto real = resolve_package_file(dir_, package_path);
  if (!real) return std::nullopt;
  auto bytes = platform::read_regular_file(*real, kLintReadLimit);
  if (!bytes || !utf8::is_valid(*bytes)) return std::nullopt;
  return bytes;
}

// Nothing means the folder could not be opened; an empty folder gives an empty list. Names are the
// raw bytes from disk and may not be valid UTF-8, hence the lossy decoding in callers before
// Unicode lower-casing.
std::optional<std::vector<std::string>> list_folder_names(const std::filesystem::path& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    // This view is into a buffer the next readdir may overwrite, so the name is copied into the
    // vector before the loop goes on.
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  // readdir returns entries in no set order; sorting makes the findings, and the choice of a first
  // match, the same on each run.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<LintIssue> lint_library_files(LintContext& ctx) {
  std::vector<LintIssue> out;
  auto files = find_lbr_files(ctx.dir());
  if (files.empty()) return out;
  // Asks for the version first: if the validator cannot be started or fails even that, the rule
  // stays silent instead of blaming each file.
  auto probe = process::run(validator(ctx, {"zorv-lbr", "--version"}, false));
  if (!probe || !probe->success()) return out;
  for (const auto& file : files) {
    // Absolute, so the validator never reads the path as an option.
    std::filesystem::path full = absolute_or_same(file);
    auto run = process::run(validator(ctx, {"zorv-lbr", "validate", full.native()}, true));
    // A run that could not be started is no verdict on the file; only one that ran and failed
    // becomes a finding.
    if (!run || run->success()) continue;
    out.push_back({fmt::format("{} fails `zorv-lbr validate` and the registry will refuse the publish "
                               "(LBR_VALIDATE_FAILED): {}",
                               platform::path_text(full), validation_detail(*run)),
                   std::nullopt, LintSeverity::Error});
  }
  return out;
}

// The exit status is not consulted: whatever the linter returned, standard output counts if it
// parses as a JSON object. Anything else ends the rule without findings.
std::vector<LintIssue> lint_cli_compliance(LintContext& ctx) {
  std::vector<LintIssue> out;
  std::filesystem::path dir = absolute_or_same(ctx.dir());
  auto run = process::run(
      validator(ctx, {"zorv-ui-linter", "lint", dir.native(), "--category", "cli-compliance", "--json"}, true));
  if (!run) return out;
  auto report = json::parse(run->out);
  if (!report || !report->is_object()) return out;
  auto it = report->find("findings");
  // "issues" is tried only when "findings" is absent. A "findings" that is not an array ends the
  // rule without looking further.
  if (it == report->end()) it = report->find("issues");
  if (it == report->end() || !it->is_array()) return out;
  for (const auto& el : *it) {
    if (!el.is_object()) continue;
    auto code = el.find("code");
    if (code == el.end() || !code->is_string()) continue;
    const std::string& c = code->get_ref<const std::string&>();
    if (utf8::char_count(c) < 4 || !c.starts_with("CLI-")) continue;
    auto msg = el.find("message");
    std::string text = msg != el.end() && msg->is_string() ? msg->get<std::string>() : "CLI-compliance issue";
    // The external code goes into the message text, and the finding's own code stays unset. For
    // CLI-007 with no message the text is "CLI-007: CLI-compliance issue".
    out.push_back({fmt::format("{}: {}", c, text), std::nullopt, LintSeverity::Warning});
  }
  return out;
}

// Table order is the order of the findings, so moving a row changes the output. Each row holds the
// condition, the rule and the name shown if the group throws. The vector is built at the first
// call and shared from then on.
const std::vector<LintGroup>& lint_groups() {
  static const std::vector<LintGroup> groups = {
      {always, lint_library_files, "library files"},                                      // 1
      {always, lint_readme, "README presence and length"},                                // 2
      {has_files_array, lint_files_entries, "files entries that match nothing"},          // 3
      {always, lint_install_script_paths, "install-script paths"},                        // 4
      {app_or_skill, lint_skill_files, "skill file front matter"},                        // 5
      {is_skill, lint_skill_version, "SKILL.md version"},                                 // 6
      {always, lint_secrets, "secret patterns"},                                          // 7
      {always, lint_private_hosts, "container and internal host names"},                  // 8
      {install_style_applies, lint_install_style, "install style"},                       // 9
      {always, lint_prompt_injection, "prompt-injection phrases"},                        // 10
      {not_bootstrap, lint_tags, "tags"},                                                 // 11
      {hero_applies, lint_hero, "hero"},                                                  // 12
      {neither_component_nor_bootstrap, lint_readme_images, "README inline images"},      // 13
      {neither_component_nor_bootstrap, lint_readme_video, "README video"},               // 14
      {hero_texts_are_strings, lint_hero_text_length, "billboard headline and subhead length"}, // 15
      {is_component, lint_component_sources, "component sources"},                        // 16
      {distributor_applies, lint_distributor_links, "distributor numbers"},               // 17
      {is_group_kind, lint_group_page, "group pages"},                                    // 18
      {viewer_settings_apply, lint_viewer_settings, "3D viewer settings"},                // 19
      {always, lint_hero_in_readme, "hero image embedded in README"},                     // 20
      {has_slug, lint_raw_render_links, "raw render links"},                              // 21
      {always, lint_binaries_by_extension, "binaries and archives by extension"},         // 22
      {always, lint_executables_by_content, "executables by content"},                    // 23
      {always, lint_display_title, "display title"},                                      // 24
      {always, lint_readme_shadowed, "README shadowed by an HTML README"},                // 25
      {always, lint_undeclared_imports, "imports not declared as dependencies"},          // 26
      {always, lint_licence_file, "licence file"},                                        // 27
      {is_app, lint_cli_compliance, "CLI compliance"},                                    // 28
      {app_or_skill, lint_discovery_fields, "discovery fields"},                          // 29
      {always, lint_trigger_cap, "discovery trigger cap"},                                // 30
      {app_or_skill, lint_skill_folders, "skill folders"},                                // 31
      {files_and_hero, lint_hero_files_listed, "hero files outside the files allowlist"}, // 32
      {is_component, lint_schematic_sheets, "schematic sheets"},                          // 33
      {always, lint_heavy_glb, "heavy GLB models"},                                       // 34
      {always, lint_noncanonical_hosts, "non-canonical hosts"},                           // 35
      {always, lint_stale_page_json, "stale page.json"},                                  // 36
      {always, lint_nested_ignored, "files an inner ignore file leaves out"},             // 37
      {always, lint_packer_refusals, "what the packer refuses"},                          // 38
  };
  return groups;
}

std::vector<LintIssue> run_lint_groups(LintContext& ctx, std::span<const LintGroup> groups) {
  std::vector<LintIssue> out;
  for (const auto& group : groups) {
    // A library failure inside one group (memory, a filesystem exception) costs that group's
    // findings, never the check: it stands as an error, so a publish stops.
    std::string why;
    try {
      // The condition is evaluated inside the try too, so an exception there is reported just like
      // one from the rule itself.
      if (!group.runs(ctx)) continue;
      auto issues = group.run(ctx);
      // Findings are added only after the rule has returned. A rule that throws halfway therefore
      // leaves none of its partial findings, only the error below.
      out.insert(out.end(), std::make_move_iterator(issues.begin()), std::make_move_iterator(issues.end()));
      continue;
    } catch (const std::exception& e) {
      // Copied into a string because the exception, and the text what() points to, end with the
      // handler.
      why = e.what();
    } catch (...) {
      why = "an unknown error";
    }
    out.push_back({fmt::format("the lint check \"{}\" failed ({}), so the package was not fully checked. Run "
                               "`zorv-wiki pkg lint` again; the publish waits until every check has run.",
                               group.name, utf8::decode_lossy(why)),
                   std::nullopt, LintSeverity::Error});
  }
  return out;
}

// With no list given, the context builds its own at the first rule that needs it, and nothing is
// packed.
std::vector<LintIssue> lint_package(const std::filesystem::path& dir, const Manifest& manifest,
                                    const LintSettings& settings) {
  LintContext ctx(dir, manifest, settings);
  return run_lint_groups(ctx, lint_groups());
}

std::vector<LintIssue> lint_package(const std::filesystem::path& dir, const Manifest& manifest,
                                    const LintSettings& settings, const PackageFileList& files, PackSession* pack) {
  // The context keeps the address of the caller's list, which must stay unchanged until this call
  // returns. A null pack means the scan only reads.
  LintContext ctx(dir, manifest, settings, &files, pack);
  return run_lint_groups(ctx, lint_groups());
}

}  // namespace zw
