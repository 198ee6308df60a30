// Data codes about a page's 3D model and its bounds, package bodies, the registry's model builds
// of molecule pages, and verification records.
#include <fmt/core.h>

#include "hints/advisories.h"
#include "hints/data_code_families.h"
#include "hints/hints.h"
#include "hints/read.h"
#include "support/text.h"

namespace zw::hints {

using detail::field;
using detail::field_or;
using detail::member;
using detail::text_list;

// Up to three reasons are collected, and they do not exclude each other: the server's own
// `reason`, then an ambiguous source, then too many files. They are joined with "; " into one
// action, so a reply that carries several shows them in this order.
Hint make_build_skipped_hint(const Json* data) {
  std::vector<std::string> reasons;
  if (auto reason = field(data, "reason")) reasons.push_back(*reason);
  // The type check matters because the fields below are read from inside this value. Each has its
  // own fallback, so a partly filled object still gives a whole sentence, with "several files"
  // standing in for an empty path list.
  if (const Json* amb = member(data, "ambiguous"); amb != nullptr && amb->is_object()) {
    std::vector<std::string> paths = text_list(amb, "paths");
    reasons.push_back(fmt::format("the {} source of {} is ambiguous: {} sit at the same depth; keep one, or name one "
                                  "for the page slug",
                                  field_or(amb, "role", "a"), field_or(amb, "recipe", "the recipe"),
                                  paths.empty() ? std::string("several files") : join_with_and(paths)));
  }
  // With recipe "board", cap 4, role "layout" and count 6 this adds "board reads at most 4 layout
  // files and the page has 6".
  if (const Json* over = member(data, "overflow"); over != nullptr && over->is_object())
    reasons.push_back(fmt::format("{} reads at most {} {} files and the page has {}", field_or(over, "recipe", "the recipe"),
                                  field_or(over, "cap", "?"), field_or(over, "role", "such"),
                                  field_or(over, "count", "more")));
  Hint h = make_error_hint("REGISTRY_BUILD_SKIPPED",
                           "no build was queued: the registry has no recipe for the page's files as they are");
  // With no reasons the hint keeps only its message, since joining an empty list would give an
  // empty action.
  if (!reasons.empty()) h = add_hint_action(std::move(h), join(reasons, "; "));
  // The plan command is offered when the trouble lies in which files were picked. A reply with
  // only a `reason` gets no command. Presence of the key is enough here, whereas the blocks above
  // also ask for an object.
  if (member(data, "ambiguous") != nullptr || member(data, "overflow") != nullptr)
    h = add_hint_cmd(std::move(h), "zorv-wiki model plan <owner>/<slug>");
  return h;
}

// Explains why a write that contains generated files was refused, for four routes: publish, merge,
// revert and push. Publish has its own wording and command and returns early; the other three
// share a message and differ in the verb and the advice.
Hint make_generated_refusal_hint(const Json* data) {
  // The optional is kept beside the filled-in `ref` because the command at the end must know
  // whether the reference came from the reply, and needs quoting, or is the placeholder, which
  // does not.
  auto ref_value = field(data, "ref");
  std::string ref = ref_value.value_or(std::string(kPagePlaceholder));
  std::string route = field_or(data, "route", "push");
  std::vector<std::string> paths = text_list(data, "paths");
  std::vector<std::string> sources = text_list(data, "sources");
  std::string files = paths.empty() ? std::string("files the registry generates") : join_with_and(paths);
  // True for exactly one path. An empty list counts as plural, which agrees with the phrase "files
  // the registry generates" used in its place.
  const bool one = paths.size() == 1;
  // The note begins with a space and is appended straight after a full stop, so an empty note
  // leaves the advice unchanged. The nested member() calls pass a missing `minimum` through as an
  // absent value, and the note is then simply not written.
  std::string note;
  if (auto minimum = detail::text(member(member(data, "minimum"), "zorv/molecule-publish")))
    note = fmt::format(" Export tools older than molecule-publish {} still write these files; update them (zorv-wiki "
                       "pkg install zorv/molecule-publish).",
                       *minimum);

  // The release case names the package folder and .pkgignore, which have no meaning for the other
  // routes. `sources` plays no part here because the command publishes the folder as a whole.
  if (route == "publish") {
    Hint h = make_error_hint("REGISTRY_MODEL_FILE_REFUSED",
                             fmt::format("{} is a molecule page the registry builds from its sources. The package "
                                         "holds {}, which the registry generates, so the release was not published",
                                         ref, files));
    h = add_hint_action(std::move(h), fmt::format("remove {} from the package folder (or list {} in .pkgignore), then "
                                                  "publish again; on a first publish add --private, so the page goes "
                                                  "public after its build passes.{}",
                                                  files, one ? "it" : "them", note));
    return add_hint_cmd(std::move(h), "zorv-wiki pkg publish --wait");
  }

  // Every route other than "merge" and "revert" becomes "push", including one this code does not
  // know. The message therefore uses one of three fixed verbs and does not echo the reply's text.
  std::string verb = route == "merge" ? "merge" : route == "revert" ? "revert" : "push";
  Hint h = make_error_hint("REGISTRY_MODEL_FILE_REFUSED",
                           fmt::format("{} is a molecule page the registry builds from its sources; {} {} it "
                                       "generates, so this {} was refused and nothing was written",
                                       ref, files, one ? "is a file" : "are files", verb));
  std::string action;
  // The tests are on `verb`, not on `route`, so an unknown route reaches the last branch and gets
  // the push advice that matches its message.
  if (verb == "merge")
    action = fmt::format("take {} out of the pull request (the build makes them), or push only the sources to the "
                         "page and wait for the build.{}",
                         files, note);
  else if (verb == "revert")
    action = fmt::format("the revert would restore {}; push only the sources instead and wait for the build.{}", files,
                         note);
  else
    action = fmt::format("push only the sources, then wait for the build (it writes {}).{}", files, note);
  h = add_hint_action(std::move(h), action);
  // Without source names there is nothing to put after --files, so the hint ends with its advice
  // and no command.
  if (sources.empty()) return h;
  std::vector<std::string> quoted;
  // Each name is quoted by itself before joining. The sources "a b.txt" and "c.txt" must stay two
  // arguments, and quoting the joined text would turn them into one.
  for (const std::string& s : sources) quoted.push_back(shell_quote(s));
  return add_hint_cmd_owned(std::move(h), fmt::format("zorv-wiki repo push {} --files {} -m \"sources\" --wait",
                                                      detail::cmd_value(ref_value, kPagePlaceholder),
                                                      join(quoted, " ")));
}

namespace detail {

namespace {

using Arm = std::optional<Hint>;

Arm body_facts_invalid(std::string_view code, const Json* data, std::uint16_t) {
  // An `at` that is present but empty is treated like an absent one, so the sentence does not end
  // after "refused at". With "dims.tolMm" it reads "the facts were refused at dims.tolMm".
  auto at = field(data, "at");
  return row_hint(kError, code,
                  at && !at->empty() ? fmt::format("the facts were refused at {}", *at)
                                     : std::string("the facts were refused"),
                  "facts are { dims: { lengthMm, widthMm, heightMm, tolMm, source, measuredAt }, leads, pin1, colors, "
                  "vision, notes }, sizes in mm above 0",
                  "zorv-wiki body facts <sha256> --dims L,W,H --tol 0.05 --source mervik");
}

// The id is named only when the reply has it. The command lists the page's builds and keeps its
// placeholder, because this function does not read a page from the reply.
Arm registry_not_found(std::string_view code, const Json* data, std::uint16_t) {
  auto build = field(data, "build");
  return row_hint(kError, code,
                  build ? fmt::format("no build {} belongs to this page", *build) : std::string("no such build on this page"),
                  "list the page's builds and take an id from there", "zorv-wiki model builds <owner>/<slug>");
}

// `ref` appears unchanged in the message and quoted in the command. The `onto` value becomes the
// --from branch of the suggested pull request, or "<branch>" when absent, and the title is left as
// "..." for the caller to write.
Arm registry_rebase_refused(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kError, code,
                  fmt::format("rebasing the default branch of {} is refused: the registry builds this molecule page, "
                              "and it does not follow a rebase (a rebase runs no write hook, so no build would see "
                              "the result)",
                              field_or(data, "ref", kPagePlaceholder)),
                  "merge the branch with a pull request instead; the merge is checked and builds like any write",
                  fmt::format("zorv-wiki pr create {} --from {} --title \"...\"", cmd_field(data, "ref", kPagePlaceholder),
                              cmd_field(data, "onto", "<branch>")));
}

// This adapter only fits the shared function to the table's signature. The code argument is
// dropped because make_build_skipped_hint() sets REGISTRY_BUILD_SKIPPED itself, so it can also be
// called without going through the table.
Arm registry_build_skipped(std::string_view, const Json* data, std::uint16_t) { return make_build_skipped_hint(data); }

// The code is dropped here too: make_generated_refusal_hint() writes REGISTRY_MODEL_FILE_REFUSED
// on each of its routes.
Arm registry_model_file_refused(std::string_view, const Json* data, std::uint16_t) {
  return make_generated_refusal_hint(data);
}

// `data.field` names the part that was refused: "evidence" gives "the verification record was
// refused: evidence is not valid". The advice lists the rules for all parts, so it does not depend
// on which one failed.
Arm verify_bad_record(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kError, code,
                  fmt::format("the verification record was refused: {} is not valid; nothing was committed",
                              field_or(data, "field", "the record")),
                  "--title is required; checks take \"fail:\" / \"note:\" prefixes; evidence is \"label=href\" with an "
                  "https URL or a repo path; files are repo paths");
}

// The missing paths are joined in the order of the reply, so ["a.step", "b.pdf"] reads "a.step,
// b.pdf". Elements that are not text are left out by text_list().
Arm verify_file_missing(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kError, code,
                  fmt::format("these files are not in the page's repo at HEAD: {}; nothing was committed",
                              join(text_list(data, "missing"), ", ")),
                  "pin files that exist (page verification lists the default pins), or push them first");
}

}  // namespace

// The lookup compares codes exactly and stops at the first match, so a code repeated here or in an
// earlier family would hide the later row. The size of 19 must agree with the header's
// declaration. VERIFY_NOT_COMPONENT gives only a message; its action and command take the empty
// defaults of `fixed` and stay unset. Rows that need a value from the reply name a function from
// above instead of a `fixed` text.
constexpr std::array<DataCodeArm, 19> kModelCodes{{
    {"MODEL_BOUNDS_UNAVAILABLE",
     fixed<kError, "this page has no 3D model to measure",
           "bounds come from the GLB the page's 3D viewer shows; publish a .glb with the page (or, for a molecule, "
           "let the registry build it), then ask again">},
    {"MODEL_BOUNDS_REFS_REQUIRED", fixed<kError, "no pages named for a bounds lookup", "name one or more pages",
                                         "zorv-wiki page bounds <owner>/<slug> [<owner>/<slug>...]">},
    {"MODEL_BOUNDS_TOO_MANY", fixed<kError, "too many pages in one bounds call (the wiki takes 100)",
                                    "`zorv-wiki page bounds` splits a longer list into calls of 100 on its own; a raw "
                                    "API caller must split it">},
    {"BODY_NONE", fixed<kError, "no package body found on this page",
                        "a part's body is page.json component.body, a package-reference.glb, or the page's own model "
                        "when it carries no laser etch; push one of those">},
    {"BODY_NOT_FOUND", fixed<kError, "no part carries that body",
                             "check the sha256; a part's current body is on `zorv-wiki page body <ref>`",
                             "zorv-wiki page body <owner>/<slug>">},
    {"BODY_NOT_A_PART", fixed<kError, "only part pages carry a package body",
                              "molecules, boards, projects and groups have none; for a model's size use `zorv-wiki "
                              "page bounds <owner>/<slug>`">},
    {"BODY_SHA_INVALID", fixed<kError, "a body is named by its full sha256 (64 hex characters)",
                               "copy it from the `parts on this body` line of `zorv-wiki page body <ref>`",
                               "zorv-wiki page body <owner>/<slug>">},
    {"BODY_FACTS_INVALID", body_facts_invalid},
    {"BODY_FACTS_FORBIDDEN",
     fixed<kError, "you can't edit any part that carries this body",
           "facts are written by whoever may edit a part on the body (its owner, org members, write grantees); ask "
           "one of them, or ask for write access to one of its parts">},
    {"REGISTRY_NOT_FOUND", registry_not_found},
    {"REGISTRY_SOURCE_UNREADABLE",
     fixed<kError, "the page's sources could not be read, so no build was queued",
           "retry in a moment; if it keeps failing, check that the page's files read back (zorv-wiki repo pull into "
           "an empty folder)",
           "zorv-wiki model rebuild <owner>/<slug>">},
    {"REGISTRY_REBASE_REFUSED", registry_rebase_refused},
    {"REGISTRY_BUILD_SKIPPED", registry_build_skipped},
    {"REGISTRY_MODEL_FILE_REFUSED", registry_model_file_refused},
    {"VERIFY_BAD_RECORD", verify_bad_record},
    {"VERIFY_FILE_MISSING", verify_file_missing},
    {"VERIFY_LOG_INVALID", fixed<kError, "the page's committed verification.json is not a log the server can safely "
                                         "rewrite; nothing was committed",
                                 "fix or remove verification.json in the repo, push, then retry">},
    {"VERIFY_NOT_COMPONENT", fixed<kError, "verification records are for component (hardware) pages only">},
    {"VERIFY_RECORD_NOT_FOUND", fixed<kError, "no record at that index; nothing was committed",
                                      "page verification <ref> lists each record with its #index">},
}};

}  // namespace detail

}  // namespace zw::hints
