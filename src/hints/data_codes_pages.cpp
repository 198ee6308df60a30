// Data codes about pages, references, listings, search and brand guides.
#include <fmt/core.h>

#include "hints/data_code_families.h"
#include "hints/hints.h"
#include "hints/read.h"
#include "support/text.h"

namespace zw::hints::detail {

namespace {

using Arm = std::optional<Hint>;

// Builds the hint in steps, because how much help it can give depends on whether owner and
// suggested_slug arrived. The ladder of early returns runs from least to most specific, and each
// return guards the dereferences after it.
Arm page_not_found(std::string_view code, const Json* data, std::uint16_t) {
  auto owner = field(data, "owner");
  auto slug = field(data, "slug");
  auto suggested = field(data, "suggested_slug");
  std::string where;
  // The text brings its own leading space, so an empty value leaves "no such page, or you don't
  // have access to it" without a gap. An owner without a slug is not shown, since it does not
  // identify a page.
  if (slug) where = owner ? fmt::format(" {}/{}", *owner, *slug) : " " + *slug;
  Hint h = make_error_hint(code, fmt::format("no such page{}, or you don't have access to it", where));
  if (!suggested) return add_hint_action(std::move(h), "double-check the owner/slug; if it is private you may need manage access");
  // Without an owner the suggestion can be named but not turned into a command, because the
  // command below takes an owner/slug pair.
  if (!owner) return add_hint_action(std::move(h), fmt::format("did you mean {}?", *suggested));
  h = add_hint_action(std::move(h), fmt::format("did you mean {}/{}?", *owner, *suggested));
  // Owner acme and suggestion tool give the advice "did you mean acme/tool?" and a stats command
  // for that same page. The two halves are quoted separately for the command, while the advice
  // shows them plain.
  return add_hint_cmd_owned(std::move(h),
                            fmt::format("zorv-wiki page stats {}/{}", quote_cmd_value(*owner), quote_cmd_value(*suggested)));
}

// The advice explains where the handle comes from, since someone typing a page slug or a display
// name here would get this answer too.
Arm owner_not_found(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kError, code, fmt::format("no user or org named {}", field_or(data, "owner", "that handle")),
                  "brand guides are keyed by the owner in a page URL (/<owner>/<slug>); check the handle");
}

// Shows a concrete example where it can: slug tool with owners ann and bob yields "re-run
// owner-qualified, e.g. ann/tool". The first owner is just an illustration, not a guess at the
// intended one.
Arm ambiguous_slug(std::string_view code, const Json* data, std::uint16_t) {
  std::vector<std::string> owners = text_list(data, "owners");
  std::string slug = field_or(data, "slug", "<slug>");
  Hint h = make_error_hint(code, fmt::format("'{}' exists under multiple owners: {}", slug, join(owners, ", ")));
  // The emptiness test protects owners.front(), which is undefined on an empty vector. The hint is
  // moved in and assigned back, so later steps must keep using the returned value.
  h = add_hint_action(std::move(h), owners.empty() ? std::string("re-run with the owner-qualified form <owner>/<slug>")
                                                   : fmt::format("re-run owner-qualified, e.g. {}/{}", owners.front(), slug));
  // The candidates are also attached as data, so a caller can offer a choice without parsing the
  // message. Here slug is the local value with its fallback applied, and owners is present even
  // when it is an empty list.
  Json d = Json::object();
  d["slug"] = slug;
  d["owners"] = owners;
  return add_hint_data(std::move(h), std::move(d));
}

Arm rename_exists(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kError, code, fmt::format("a page already exists at {}", page_text(data, "that slug")),
                  "choose a different target slug");
}

// Orders the ways forward by how little they bypass: ask the owner, get write access, and last the
// override with its recorded reason. Owner and slug appear plain in the sentence, while the share
// command inside the advice uses the form built for command lines.
Arm admin_override_required(std::string_view code, const Json* data, std::uint16_t) {
  std::string owner = field_or(data, "owner", "<owner>");
  std::string slug = field_or(data, "slug", "<slug>");
  return row_hint(
      kError, code,
      fmt::format("{}/{} belongs to someone else; being a site admin does not let you change its content", owner, slug),
      fmt::format("ask {} to make the change, or to share it with you for writing (`zorv-wiki page share {} --user "
                  "<you> --role write`); only if an admin change is truly needed, run the same command again with "
                  "--admin-override \"<why>\" (10 to 300 characters, recorded in the action log)",
                  owner, cmd_owner_slug(data)));
}

// The reference is built once and used twice, as the page to delete and as the value of
// --confirm-hard. Since the confirmation asks for the exact reference, the two must not be built
// separately and drift apart.
Arm hard_delete_needs_confirm(std::string_view code, const Json* data, std::uint16_t) {
  std::string ref = cmd_owner_slug(data);
  return row_hint(kWarn, code, "a hard delete needs the exact page reference typed or pasted back; it is irreversible",
                  "run it interactively and paste the reference at the prompt, or pass --confirm-hard for scripts",
                  fmt::format("zorv-wiki repo delete {} --hard --confirm --confirm-hard {}", ref, ref));
}

Arm undelete_needs_confirm(std::string_view code, const Json* data, std::uint16_t) {
  auto owner = field(data, "owner");
  auto slug = field(data, "slug");
  // Both halves must be present and non-empty before a real reference is built; otherwise the
  // command shows the placeholder. This keeps a half-filled reference such as "acme/" out of a
  // command that restores a page.
  std::string ref = owner && slug && !owner->empty() && !slug->empty()
                        ? quote_cmd_value(*owner) + "/" + quote_cmd_value(*slug)
                        : std::string(kPagePlaceholder);
  // The message says who deleted the page and when before it offers the flag, so the reader weighs
  // the earlier decision first. Missing values become "someone" and "an earlier date", which keeps
  // the sentence whole.
  return row_hint(kError, code,
                  fmt::format("this page was soft-deleted by {} on {}. A soft-delete is often a judgment someone "
                              "already made: deleting it flagged the page as bloat or superseded. Restoring it puts "
                              "that content back without any creation checkpoint running",
                              field_or(data, "deleted_by", "someone"), field_or(data, "deleted_at", "an earlier date")),
                  "first check WHY it was deleted (ask the deleter, or look for a successor page). Re-run with "
                  "--confirm-not-bloat only if you can assert this page genuinely should come back",
                  fmt::format("zorv-wiki repo undelete {} --confirm-not-bloat", ref));
}

// The HTTP status, not the payload, tells the two cases apart, so this handler names its status
// parameter and leaves data unnamed.
Arm page_json_invalid(std::string_view code, const Json*, std::uint16_t status) {
  // A 409 means the manifest already stored on the page is broken, so pushing the same request
  // again cannot succeed. With another status the fault lies in the pushed file and nothing was
  // committed, so correcting it and pushing again is enough. Swapping the two would send the
  // reader to repair the wrong copy.
  if (status == 409)
    return row_hint(kError, code, "the page's stored page.json does not parse",
                    "the manifest on the page is corrupt, so retrying the same request will not help -- repair it "
                    "with `page edit`");
  return row_hint(kError, code, "the page.json you pushed does not parse; nothing was committed",
                  "fix the JSON and push again; the repo is untouched");
}

// The rejected value is quoted only when the payload has it. The fallback list of kinds is a copy
// kept in this text, so it has to be updated by hand when the accepted kinds change.
Arm bad_kind(std::string_view code, const Json* data, std::uint16_t) {
  auto given = field(data, "given");
  std::vector<std::string> allowed = text_list(data, "allowed");
  return row_hint(kError, code,
                  fmt::format("unknown hardware kind{}", given ? fmt::format(" '{}'", *given) : std::string()),
                  fmt::format("--kind takes one of: {} (unsorted = no kind declared)",
                              allowed.empty() ? std::string("component, molecule, board, project, equipment, group, unsorted")
                                              : join(allowed, ", ")));
}

// The advice depends on the page type, because heroes are made with different tools. Types outside
// the two groups, or no type at all, get both routes in one sentence.
Arm no_hero(std::string_view code, const Json* data, std::uint16_t) {
  auto owner = field(data, "owner");
  auto slug = field(data, "slug");
  std::string ref = owner && slug ? quote_cmd_value(*owner) + "/" + quote_cmd_value(*slug) : std::string(kPagePlaceholder);
  auto type = field(data, "type");
  Hint h = make_warn_hint(code, "no hero is set on this page");
  // Comparing the optional directly with a literal is false when it is empty, so a missing type
  // passes through both tests without a separate presence check.
  if (type == "app" || type == "skill" || type == "bootstrap") {
    h = add_hint_action(std::move(h), "app/skill/bootstrap heroes come from Luma Forge (a human clicks Generate); the "
                                      "billboard flags are refused for them");
    return add_hint_cmd_owned(std::move(h), fmt::format("luma-forge pose {} --surface webview", ref));
  }
  // The command is a template: the page reference is filled in, but the headline and subhead are
  // left as "..." for the reader to write, and the screenshot path is an example.
  if (type == "hardware" || type == "component") {
    h = add_hint_action(std::move(h), "compose the billboard");
    return add_hint_cmd_owned(
        std::move(h),
        fmt::format("zorv-wiki page hero {} --headline \"...\" --subhead \"...\" --screenshot docs/shot.png", ref));
  }
  // The type is unknown here, so no command is attached; running the wrong one would not help. The
  // reference is passed twice because the text contains a command for each route.
  return add_hint_action(std::move(h),
                         fmt::format("app/skill/bootstrap: `luma-forge pose {} --surface webview` (a human clicks "
                                     "Generate). hardware: `zorv-wiki page hero {} --headline \"...\" --subhead \"...\" "
                                     "--screenshot docs/shot.png`",
                                     ref, ref));
}

// Names the declared path so it can be compared with the disk. The advice puts a failed render
// step first, since then the declaration is correct and the file was simply never produced.
Arm hero_declaration_dangling(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kError, code,
                  fmt::format("the declared hero/screenshot '{}' is not in the publish tarball, so the page would "
                              "render a grey billboard",
                              field_or(data, "declared", "<path>")),
                  "check the file exists on disk before publishing (a failed render step upstream is the usual "
                  "cause), or drop the hero/screenshot field");
}

// The fallback "a few" is chosen to fit the sentence, giving "retry in a few second(s)". A warning
// rather than an error, because the same request may succeed later unchanged.
Arm search_busy(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kWarn, code,
                  fmt::format("the search queue is full; retry in {} second(s)", field_or(data, "retry_after", "a few")),
                  "transient load shedding: the CLI already retried once; wait and re-run");
}

// A retry_after of 30 becomes "wait 30s and retry". Without it no duration is invented and the
// advice stays general.
Arm rate_limited(std::string_view code, const Json* data, std::uint16_t) {
  auto retry = field(data, "retry_after");
  return row_hint(kWarn, code, "rate limit exceeded",
                  retry ? fmt::format("wait {}s and retry", *retry) : std::string("slow down and retry shortly"));
}

Arm bad_feature_action(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kError, code, fmt::format("invalid feature action '{}'", field_or(data, "action", "")),
                  "use boost, suppress, or clear");
}

Arm bad_weight(std::string_view code, const Json* data, std::uint16_t) {
  auto value = field(data, "key");
  // The offending name may arrive under either field, and `key` wins when both are present. The
  // fallback tests presence and not content, so an empty `key` is not replaced by `weight` and
  // leads to the generic sentence.
  if (!value) value = field(data, "weight");
  return row_hint(kError, code,
                  value && !value->empty() ? fmt::format("scoring weight '{}' must be a number", *value)
                                           : std::string("a scoring weight must be a number"),
                  "pass numeric weights, e.g. admin scoring --set stars=3 installs=5");
}

// Lists the broken fields after the fixed sentence, for example "nothing was written. colors: must
// be a list; name: required". An error without a field name shows "?" so its message is still
// reported.
Arm brand_json_invalid(std::string_view code, const Json* data, std::uint16_t) {
  std::vector<std::string> lines;
  for (const Json* e : object_list(data, "errors"))
    lines.push_back(fmt::format("{}: {}", field_or(e, "field", "?"), field_or(e, "message", "")));
  std::string message = "brand.json does not satisfy the v1 shape; nothing was written";
  // The separator is added together with the list, so a payload without errors leaves the fixed
  // sentence with no trailing ". ".
  if (!lines.empty()) message += ". " + join(lines, "; ");
  return row_hint(kError, code, std::move(message), "fix the listed fields and push again",
                  fmt::format("zorv-wiki brand show {}", cmd_field(data, "owner", "<owner>")));
}

// The owner is formatted twice, in the reserved address and in the possessive, which is why it is
// passed twice. For the command it is read again through cmd_field, so the plain copy used in the
// message does not end up in a command line.
Arm brand_slug_reserved(std::string_view code, const Json* data, std::uint16_t) {
  std::string owner = field_or(data, "owner", "<owner>");
  return row_hint(kError, code,
                  fmt::format("{}/brand is reserved for {}'s brand guide and must be a skill page, not {}", owner, owner,
                              field_or(data, "got", "that type")),
                  "pick another slug for this page; the guide itself is created as a skill",
                  fmt::format("zorv-wiki brand show {}", cmd_field(data, "owner", "<owner>")));
}

// The command keeps <parent> and <child> as placeholders even when the child is known, since this
// handler reads no parent and a half-filled command would still need editing.
Arm not_a_family_child(std::string_view code, const Json* data, std::uint16_t) {
  auto child = field(data, "child");
  return row_hint(kError, code,
                  child && !child->empty() ? fmt::format("'{}' is not a child of this family yet", *child)
                                           : std::string("the anchor must be a child of this family first"),
                  "add it as a child before anchoring", "zorv-wiki family add-child <parent> <child>");
}

}  // namespace

// Rows using fixed cover codes with constant wording, and the rest call a handler above that reads
// the payload or the status. A fourth template argument, where given, is the command to suggest.
// The declared size has to change with the rows, because too few rows compile and leave
// value-initialised entries at the end.
constexpr std::array<DataCodeArm, 29> kPageCodes{{
    {"BAD_REF", fixed<kError, "an option-like or -leading ref was rejected",
                      "refs are branch names, tags, or shas; pass them as values (--head feat), never starting with -">},
    {"UNSAFE_REF", fixed<kError, "the ref looks like a command option, and the injection guard refused it",
                         "pass a plain branch name, tag, or commit sha">},
    {"PAGE_NOT_FOUND", page_not_found},
    {"OWNER_NOT_FOUND", owner_not_found},
    {"AMBIGUOUS_SLUG", ambiguous_slug},
    {"RENAME_EXISTS", rename_exists},
    {"ADMIN_OVERRIDE_REQUIRED", admin_override_required},
    {"HARD_DELETE_NEEDS_CONFIRM", hard_delete_needs_confirm},
    {"UNDELETE_NEEDS_CONFIRM", undelete_needs_confirm},
    {"NOTHING_TO_EDIT",
     fixed<kWarn, "no changes were provided, so nothing was updated", "pass at least one field to change">},
    {"PAGE_JSON_INVALID", page_json_invalid},
    {"PAGE_JSON_PROTECTED", fixed<kError, "page.json is the page manifest and cannot be deleted",
                                  "edit it instead of removing it", "zorv-wiki page edit <owner>/<slug>">},
    {"BAD_KIND", bad_kind},
    {"KIND_NEEDS_HARDWARE", fixed<kError, "--kind applies to hardware pages only",
                                  "drop --type (a kind implies hardware), or use --type hardware">},
    {"NO_HERO", no_hero},
    {"HERO_REQUIRED",
     fixed<kError,
           "this package needs a hero (billboard headline + subhead + screenshot; headline/subhead >= 4 chars)",
           "declare a hero in package.json, or set it with `zorv-wiki page hero`">},
    {"HERO_DECLARATION_DANGLING", hero_declaration_dangling},
    {"BAD_CURSOR", fixed<kError, "the cursor is malformed or was made for a different sort",
                         "pass next_cursor back unchanged with the same --type and --sort, or start over without "
                         "--cursor">},
    {"CURSOR_WITH_OFFSET", fixed<kError, "--cursor and --offset were both sent",
                                 "continue a walk with --cursor alone; --offset is only for --sort popular">},
    {"CURSOR_UNSUPPORTED_SORT",
     fixed<kError, "--sort popular has no cursor",
           "page --sort popular with --offset; cursors work for the default order and --sort alpha">},
    {"SEARCH_BUSY", search_busy},
    {"SEARCH_BUDGET", fixed<kError, "the query exceeded the search time budget",
                            "narrow the term (do not just retry: the same query costs the same); a type or kind "
                            "filter helps">},
    {"RATE_LIMITED", rate_limited},
    {"REACTIONS_REMOVED",
     fixed<kError, "high-fives and reactions were removed from the wiki",
           "signal that a page is good with `zorv-wiki pkg vouch <owner>/<slug>`; issues have no replacement",
           "zorv-wiki pkg vouch <owner>/<slug>">},
    {"BAD_FEATURE_ACTION", bad_feature_action},
    {"BAD_WEIGHT", bad_weight},
    {"BRAND_JSON_INVALID", brand_json_invalid},
    {"BRAND_SLUG_RESERVED", brand_slug_reserved},
    {"NOT_A_FAMILY_CHILD", not_a_family_child},
}};

}  // namespace zw::hints::detail
