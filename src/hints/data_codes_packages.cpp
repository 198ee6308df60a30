// Data codes about resolving, installing and publishing package versions, the checks of a
// publish, releases and page attachments.
#include <fmt/core.h>

#include "hints/data_code_families.h"
#include "hints/hints.h"
#include "hints/read.h"
#include "support/text.h"
#include "support/numbers.h"

namespace zw::hints::detail {

namespace {

using Arm = std::optional<Hint>;

// Serves two codes, so the code argument picks the sentence. With slug acme/tool, spec ^2 and
// platform linux, NO_PLATFORM_BUILD gives "acme/tool has published versions, but none with a build
// for linux (spec ^2)", and the other code gives "no published version of acme/tool satisfies ^2
// for linux". The two format strings take platform and spec in opposite order, so keep the
// arguments matched when editing either one.
Arm no_satisfying_version(std::string_view code, const Json* data, std::uint16_t) {
  std::string slug = field_or(data, "slug", "<ref>");
  std::string spec = field_or(data, "spec", "*");
  std::string platform = field_or(data, "platform", "this platform");
  return row_hint(kError, code,
                  code == "NO_PLATFORM_BUILD"
                      ? fmt::format("{} has published versions, but none with a build for {} (spec {})", slug, platform,
                                    spec)
                      : fmt::format("no published version of {} satisfies {} for {}", slug, spec, platform),
                  "check the page's releases and platforms; if the ref is a page-layer hardware/project page, its "
                  "files come via the repo, not install");
}

// The platforms list decides what the reader gets. Without it the hint carries a command that
// lists what is published. With it the builds are named in the advice and no command is attached.
Arm version_not_found(std::string_view code, const Json* data, std::uint16_t) {
  std::vector<std::string> platforms = text_list(data, "platforms");
  std::string message =
      fmt::format("version {} (or its build for this platform) does not exist", field_or(data, "version", "that version"));
  // Both branches move message, which is sound because this one returns before the second move is
  // reached.
  if (platforms.empty())
    return row_hint(kError, code, std::move(message), "list what is published and pick from it",
                    "zorv-wiki pkg info <owner>/<slug>");
  Hint h = row_hint(kError, code, std::move(message), fmt::format("builds that do exist: {}", join(platforms, ", ")));
  // The list is attached as structured data as well as joined into the advice, so a program
  // reading the hint need not split the sentence at its commas.
  return add_hint_data(std::move(h), Json{{"platforms", platforms}});
}

Arm version_exists(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kError, code,
                  fmt::format("{}@{} is already published", field_or(data, "slug", "<slug>"), field_or(data, "version", "")),
                  "bump the version, then re-publish", "zorv-wiki pkg version patch");
}

// Formats version, newest and platform in that order, for example "1.2.0 is below the public
// latest 1.3.0 (linux)". A payload without a platform shows "any". The advice covers two intents,
// publishing something newer or moving the `latest` tag back, and the attached command serves the
// second.
Arm version_below_latest(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kError, code,
                  fmt::format("{} is below the public latest {} ({})", field_or(data, "version", ""),
                              field_or(data, "newest", "<latest>"), field_or(data, "platform", "any")),
                  "pick a version above the public latest and re-publish; if the intent was to point `latest` back at "
                  "an older build rather than publish one, move the tag instead",
                  "zorv-wiki pkg dist-tag");
}

// The wording must keep both readings open, since the response does not tell a missing package
// from a hidden one. Stating either as fact would mislead the reader.
Arm not_found_or_private(std::string_view code, const Json* data, std::uint16_t) {
  auto slug = field(data, "slug");
  auto version = field(data, "version");
  std::string subject = !slug ? std::string("that package") : version ? *slug + "@" + *version : *slug;
  return row_hint(kError, code,
                  fmt::format("{} was not found, or it is private and this request could not see it; the response "
                              "proves nothing about which",
                              subject),
                  "if it should exist, retry authenticated: inside an Zorv container the token is read from "
                  "/var/run/zorv/api-key automatically; otherwise set one",
                  "zorv-wiki auth token --set <TOKEN>");
}

// Puts the given reference behind a literal <owner>/ placeholder, so "tool" yields "write it as
// <owner>/tool". The real owner is not filled in because slugs repeat across owners and the right
// one cannot be derived from the reference.
Arm dep_not_qualified(std::string_view code, const Json* data, std::uint16_t) {
  std::string ref = field_or(data, "ref", "<dep>");
  return row_hint(kError, code, fmt::format("dependency '{}' must be owner-qualified", ref),
                  fmt::format("write it as <owner>/{} (slugs are per-owner)", ref));
}

Arm dependency_conflict(std::string_view code, const Json* data, std::uint16_t) {
  std::vector<std::string> lines;
  // Turns each conflict into one phrase, for example "acme/core (specs: ^1.0, ^2.0)". Commas
  // separate specs and semicolons separate packages, so the nesting stays readable on one line.
  for (const Json* c : object_list(data, "conflicts")) {
    auto slug = text(member(c, "slug"));
    // An entry without a slug is dropped, since its specs would mean nothing without the package
    // they apply to. If this drops them all, the message falls back to the bare "dependency
    // version conflict".
    if (!slug) continue;
    lines.push_back(fmt::format("{} (specs: {})", *slug, join(text_list(c, "allSpecs"), ", ")));
  }
  return row_hint(kError, code,
                  lines.empty() ? std::string("dependency version conflict")
                                : fmt::format("dependency version conflict: {}", join(lines, "; ")),
                  "one declared range excludes the version the others need; find the stale declarer (pkg verbs name "
                  "it from installed-state) and widen/bump its range");
}

// One finding of the install script: where it reads a path the tarball lacks.
std::string install_reference_line(const Json* ref) {
  std::uint64_t line = unsigned_int(member(ref, "line")).value_or(0);
  return fmt::format("{} line {}: `{}` reads \"{}\"", field_or(ref, "script", "install.sh"), line,
                     field_or(ref, "command", "?"), field_or(ref, "path", "?"));
}

// Every reference yields exactly one line, because install_reference_line fills gaps with
// placeholders instead of skipping. That keeps the printed count, taken from refs, equal to the
// number of findings listed after it. If filtering is ever added to the loop, the count has to
// come from lines instead.
Arm install_path_missing(std::string_view code, const Json* data, std::uint16_t) {
  std::vector<const Json*> refs = object_list(data, "references");
  std::vector<std::string> lines;
  for (const Json* r : refs) lines.push_back(install_reference_line(r));
  return row_hint(kError, code,
                  refs.empty() ? std::string("install.sh reads a package-relative path the tarball does not ship; "
                                             "under set -e the install dies there")
                               : fmt::format("the tarball ships neither a file nor a directory at {} path(s) "
                                             "install.sh reads; under set -e the install dies there: {}",
                                             refs.size(), join(lines, "; ")),
                  "ship the path (add it to files[]), guard the read first ([ -e ... ] &&), or fix the script; "
                  "`zorv-wiki pkg lint` shows the same findings next to the file before upload",
                  "zorv-wiki pkg lint");
}

// An empty `since` is handled like an absent one, so the message does not quote an empty pair of
// marks. The presence test must come first because it guards the dereference.
Arm bad_since(std::string_view code, const Json* data, std::uint16_t) {
  auto since = field(data, "since");
  return row_hint(kError, code,
                  since && !since->empty() ? fmt::format("'{}' is not a valid semver for `since`", *since)
                                           : std::string("the `since` value is not a valid semver"),
                  "pass a valid semver (e.g. --since 1.0.14); it need not be a published version, but it must parse");
}

Arm discovery_required(std::string_view code, const Json* data, std::uint16_t) {
  // The list is joined before the test, so one string serves both as the check for content and as
  // the text to print.
  std::string missing = join(text_list(data, "missing"), ", ");
  return row_hint(kError, code,
                  missing.empty() ? std::string("publishing this app/skill needs discovery metadata")
                                  : fmt::format("publishing this app/skill needs discovery metadata; missing: {}", missing),
                  "add to package.json: discovery_triggers (a few short user phrasings), discovery_pitch (one line), "
                  "and sample_prompts ([{ label, prompt }]); run `zorv-wiki pkg lint` to check. Publish reads them "
                  "only from package.json; leave them out of page.json, where a push without them keeps the page's "
                  "current values");
}

// The optional `have` count adds a clause before the colon. With required 3 and have 1 the message
// reads "at least 3 discovery triggers (1 given that count)". Without it the clause is an empty
// string and the sentence still reads correctly.
Arm discovery_triggers_required(std::string_view code, const Json* data, std::uint16_t) {
  auto have = field(data, "have");
  return row_hint(kError, code,
                  fmt::format("an app or skill page needs at least {} discovery triggers{}: the everyday phrases a "
                              "user would say that should find it",
                              field_or(data, "required", "3"),
                              have ? fmt::format(" ({} given that count)", *have) : std::string()),
                  "repeat --trigger with real phrasings; a bare \"use <slug>\", pkg init's placeholder, duplicates and "
                  "entries under 3 characters do not count",
                  "zorv-wiki page create <slug> ... --trigger \"<phrase>\" --trigger \"<phrase>\" --trigger \"<phrase>\"");
}

// One code covers two situations with different severity. A declared list that is too long is an
// error about a file, while a page already at its cap is a warning about adding more.
Arm triggers_cap(std::string_view code, const Json* data, std::uint16_t) {
  std::string max = field_or(data, "max", "50");
  auto count = field(data, "count");
  auto source = text(member(data, "source"));
  // The error form needs a count and one of the two known file names. An absent source compares
  // unequal to both, so passing this test also proves that *source can be dereferenced. Count 62,
  // source package.json and max 50 give "package.json has 62 discovery triggers; the most a page
  // can carry is 50". Other payloads drop to the warning below.
  if (count && (source == "page.json" || source == "package.json"))
    return row_hint(kError, code,
                    fmt::format("{} has {} discovery triggers; the most a page can carry is {}", *source, *count, max),
                    fmt::format("trim discovery_triggers in {}: keep the phrasings a user would actually type and drop "
                                "near-duplicates and keyword lists, then run it again (`zorv-wiki pkg lint` counts "
                                "them before anything uploads)",
                                *source));
  return row_hint(kWarn, code, fmt::format("this page is at its discovery-trigger cap ({})", max),
                  "remove some triggers before adding more (discover triggers <ref> --remove <trigger>)");
}

// Left to the error-code map's generic hint (which reads its `allowed` list): no arm, no fallback.
Arm discovery_gaps(std::string_view, const Json*, std::uint16_t) { return std::nullopt; }

// When the payload names no missing distributors, the message lists digikey, mouser and lcsc, the
// same three that have their own flags in the advice.
Arm distributor_numbers_required(std::string_view code, const Json* data, std::uint16_t) {
  std::vector<std::string> missing = text_list(data, "missing");
  return row_hint(kError, code,
                  fmt::format("a new component page needs at least one distributor number in "
                              "component.distributor_links; missing: {}",
                              missing.empty() ? std::string("digikey, mouser, lcsc") : join(missing, ", ")),
                  "add the real number, a {part} object, or the explicit literal false per distributor not carrying "
                  "the part (jlcpcb counts as lcsc), or a direct supplier { part, url } under its own key; `page "
                  "create` takes --mouser/--digikey/--lcsc and --supplier <key>=<part>@<https url>, or reads "
                  "component.distributor_links from ./package.json; existing pages republish with only a warning");
}

// One library file's validation failure: its name, the rules it broke, the first message.
std::string library_file_line(const Json* file) {
  std::vector<std::string> rules;
  std::string first_message;
  const Json* errors = member(file, "errors");
  // The lookup may give null or something other than an array, and both leave the rules and the
  // message empty instead of failing. The result is then "name []: " with nothing after it.
  if (errors != nullptr && errors->is_array()) {
    // Rules are gathered from all errors in payload order and are not deduplicated, so two errors
    // under the same rule print it twice. Errors without a rule are left out of the brackets.
    for (const Json& e : *errors)
      if (auto rule = text(member(&e, "rule"))) rules.push_back(*rule);
    // Only the first error's message is shown, to keep one file to one phrase. The emptiness check
    // must stay, because front() on an empty array has no element to refer to.
    if (!errors->empty()) first_message = text(member(&errors->front(), "message")).value_or("");
  }
  return fmt::format("{} [{}]: {}", field_or(file, "file", "?"), join(rules, ", "), first_message);
}

Arm lbr_validate_failed(std::string_view code, const Json* data, std::uint16_t) {
  std::vector<std::string> lines;
  for (const Json* f : object_list(data, "files")) lines.push_back(library_file_line(f));
  return row_hint(kError, code,
                  fmt::format(".lbr validation failed, nothing was stored: {}",
                              lines.empty() ? std::string("see server errors") : join(lines, "; ")),
                  "fix the library and republish; run `zorv-lbr validate <file.lbr>` locally to iterate without "
                  "uploading");
}

// The message and the command name the page separately, since text for people needs no shell
// quoting and an argument does.
Arm release_not_found(std::string_view code, const Json* data, std::uint16_t) {
  std::string page = page_text(data, "that page");
  auto has_page = field(data, "slug").has_value();
  // Slug is checked before owner. With both, the command gets the owner/slug form; with a slug
  // alone, it gets the page text quoted as a single argument. Without a slug the same words as in
  // the message are used unquoted.
  std::string cmd_page = !has_page                       ? page
                         : field(data, "owner").has_value() ? cmd_owner_slug(data)
                                                            : quote_cmd_value(page);
  return row_hint(kError, code,
                  fmt::format("no release {} on {}", field_or(data, "version", "that version"), page),
                  "list the existing releases", fmt::format("zorv-wiki release list {}", cmd_page));
}

// The message adds the dot itself, so an ext of "svg" prints as '.svg'. An empty ext takes the
// generic sentence, which avoids showing a lone dot. Likewise an empty allowed list is replaced by
// the built-in image types.
Arm bad_attachment_type(std::string_view code, const Json* data, std::uint16_t) {
  auto ext = field(data, "ext");
  std::vector<std::string> allowed = text_list(data, "allowed");
  return row_hint(kError, code,
                  ext && !ext->empty() ? fmt::format("'.{}' is not an allowed attachment", *ext)
                                       : std::string("that file type is not an allowed attachment"),
                  fmt::format("attach one of: {} (SVG is rejected as scriptable)",
                              allowed.empty() ? std::string("png, jpg, jpeg, webp, gif") : join(allowed, ", ")));
}

Arm video_use_presign(std::string_view code, const Json* data, std::uint16_t) {
  std::string cap = "256 MB";
  // The default cap is replaced only if max_bytes is present and parses as a whole number, so a
  // malformed value leaves 256 MB standing. The division turns bytes into units of 1024 * 1024:
  // 268435456 / 1048576 gives 256.
  if (auto max = field(data, "max_bytes"))
    if (auto bytes = numbers::parse_whole(*max)) cap = fmt::format("{} MB", *bytes / 1048576);
  return row_hint(kError, code,
                  fmt::format("video attachments never go through multipart; they use the presigned "
                              "direct-to-bucket flow (cap {})",
                              cap),
                  "zorv-wiki >= 1.0.82 routes video extensions through presign -> PUT -> confirm automatically; update "
                  "the CLI, or drive the three steps via `zorv-wiki api` (POST .../attachments/videos/presign with "
                  "filename+bytes, PUT the raw file to upload_url with the returned Content-Type, POST .../confirm "
                  "with token+filename)",
                  "zorv-wiki self-update");
}

}  // namespace

// Pairs each code with the handler that builds its hint; the shared signature is why handlers take
// a status they do not use. Rows made with fixed have their texts as template arguments, which
// suits codes whose wording needs nothing from the payload. The array size must follow the rows:
// one row too many fails to compile, but one too few compiles and leaves a value-initialised entry
// at the end.
constexpr std::array<DataCodeArm, 21> kPackageCodes{{
    {"NO_SATISFYING_VERSION", no_satisfying_version},
    {"NO_PLATFORM_BUILD", no_satisfying_version},
    {"VERSION_NOT_FOUND", version_not_found},
    {"VERSION_EXISTS", version_exists},
    {"VERSION_BELOW_LATEST", version_below_latest},
    {"NOT_FOUND_OR_PRIVATE", not_found_or_private},
    {"DEP_NOT_QUALIFIED", dep_not_qualified},
    {"DEPENDENCY_CONFLICT", dependency_conflict},
    {"INSTALL_PATH_MISSING", install_path_missing},
    {"BAD_SINCE", bad_since},
    {"BAD_VOUCH", fixed<kError, "the build vouch sha256 must be 64 hex characters",
                        "recompute the artifact's sha256 (lowercase hex digest) and retry">},
    {"VOUCH_NOT_FOUND", fixed<kError, "that user has not vouched for this page",
                              "check the handle against `zorv-wiki pkg vouches <owner>/<slug>`">},
    {"DISCOVERY_REQUIRED", discovery_required},
    {"DISCOVERY_TRIGGERS_REQUIRED", discovery_triggers_required},
    {"TRIGGERS_CAP", triggers_cap},
    {"DISCOVERY_GAPS", discovery_gaps},
    {"DISTRIBUTOR_NUMBERS_REQUIRED", distributor_numbers_required},
    {"LBR_VALIDATE_FAILED", lbr_validate_failed},
    {"RELEASE_NOT_FOUND", release_not_found},
    {"BAD_ATTACHMENT_TYPE", bad_attachment_type},
    {"VIDEO_USE_PRESIGN", video_use_presign},
}};

}  // namespace zw::hints::detail
