// `page create`: the wiki-bloat checks, the request body, and the hints read from the reply.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "client/api_client.h"
#include "hints/hardware_gate_hints.h"
#include "commands/common/kind_filter.h"
#include "commands/page/page_batch.h"
#include "commands/page/page_writes.h"
#include "core/hardware_gates.h"
#include "core/lint/checks.h"
#include "core/lint/utilities.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::page {

namespace {

// The `hero` object, when any billboard option was given.
std::optional<Json> hero_body(const Create& a) {
  // One option is enough: --no-chrome alone gives a hero that holds only "chrome": false. When
  // neither chrome option is given the member is left out, which is not the same as false.
  if (!a.headline && !a.subhead && !a.screenshot && !a.chrome && !a.no_chrome) return std::nullopt;
  Json hero = Json::object();
  if (a.headline) hero["headline"] = *a.headline;
  if (a.subhead) hero["subhead"] = *a.subhead;
  if (a.screenshot) hero["screenshot"] = *a.screenshot;
  if (a.chrome)
    hero["chrome"] = true;
  else if (a.no_chrome)
    hero["chrome"] = false;
  return hero;
}

// Nothing when the reply has no "page" or the member is not a text, so each caller has to choose
// its own fallback.
std::optional<std::string> page_text(const Json& reply, std::string_view key) {
  const Json* page = json::find(reply, "page");
  return page != nullptr ? json::string_field(*page, key) : std::nullopt;
}

}  // namespace

// The local checks run first, and each refusal returns before the request, so a refused command
// creates nothing. The hints at the end compare what was asked with what the reply says was made.
Result<int> run_page_create(const Create& a, const ApiClient& client) {
  if (a.kind) ZW_TRY_VOID(check_hardware_kind(*a.kind));
  const std::string_view because = utf8::trim(a.because);
  // Counted after trimming and in characters rather than bytes, so blanks do not help to reach 20
  // and an accented letter counts once.
  if (utf8::char_count(because) < 20)
    return Error::format(
        "--because must actually answer the wiki-bloat question: why is no EXISTING page the right home for this "
        "content? ('{}' does not). Search first (zorv-wiki discover search -q \"...\"), and if a page already covers "
        "this ground, add to it instead of creating a sibling",
        because);

  // The trimmed, non-blank phrases are used from here on, so the placeholder check, the count and
  // the request body all see the same list.
  std::vector<std::string> triggers;
  for (const std::string& t : a.triggers)
    if (std::string_view trimmed = utf8::trim(t); !trimmed.empty()) triggers.emplace_back(trimmed);
  for (const std::string& t : triggers)
    if (is_trigger_placeholder(t))
      return Error("--trigger got pkg init's placeholder text; pass real phrasings a user would say");

  const std::string normalized = normalize_page_kind(a.type_);
  if (normalized == "skill" || normalized == "app") {
    // Only the phrases that survive the cleaning are counted, so four given with two usable are
    // refused as 2. The body still sends the whole trimmed list, not the cleaned one.
    const std::size_t usable = clean_discovery_triggers(triggers, a.slug).size();
    if (usable < 3)
      return Error::format(
          "{} page needs at least {} discovery triggers ({} given that count): the short everyday phrases a user "
          "would say that should find it. Without them `zorv-wiki discover find` and the discovery prompt hook never "
          "return the page. Repeat --trigger, e.g. --trigger \"remote into my machine\" --trigger \"share my screen\" "
          "--trigger \"use my desktop from my phone\". A bare \"use {}\" does not count",
          normalized == "app" ? "an app" : "a skill", 3, usable, a.slug);
  }

  output::Printer printer = output::process_printer();
  printer.line(fmt::format("creating {} because: {}", a.slug, because), true);
  printer.line("(the wiki-bloat rule: before creating anything, first find where it should already live)", true);
  // The check uses the normalized name "component", while the body sends "hardware". Other types
  // are sent as they were typed, not in normalized form.
  const bool hardware = normalized == "component";
  if (hardware && a.type_ != "hardware")
    printer.line(
        "note: the wiki calls this type 'hardware' now (component is the accepted legacy spelling); creating it as "
        "hardware",
        true);

  Json body = Json::object();
  body["slug"] = a.slug;
  body["type"] = hardware ? std::string("hardware") : a.type_;
  // Without a title, one is derived from the slug, so the body has a title either way.
  body["title"] = a.title ? *a.title : humanize_slug(a.slug);
  body["brief"] = a.brief;
  body["version"] = a.version;
  if (a.org) body["org"] = *a.org;
  if (!triggers.empty()) body["discovery_triggers"] = triggers;
  if (a.private_) body["visibility"] = "private";
  if (a.kind) body["kind"] = *a.kind;
  if (a.mpn) body["component"] = Json{{"mpn", *a.mpn}};
  // Read after the notes are printed but before the request, so a refused link still stops the
  // creation.
  SupplierLinks links = ZW_TRY(parse_supplier_args(a.mouser, a.digikey, a.lcsc, a.suppliers));
  if (links.links) {
    if (links.source) printer.line(fmt::format("note: component.distributor_links read from ./{}", *links.source), true);
    // --mpn may already have made this object, and then the links join the part number in it.
    // Without --mpn it has to be created first.
    if (!body.contains("component") || !body["component"].is_object()) body["component"] = Json::object();
    body["component"]["distributor_links"] = std::move(*links.links);
  }
  // Either option is enough; with only a URL, the reference passed on is an empty text.
  if (a.source || a.source_url) body["source"] = split_ref_at_version(a.source.value_or(""), a.source_url);
  if (std::optional<Json> hero = hero_body(a)) body["hero"] = std::move(*hero);

  JsonReply reply = ZW_TRY(client.request("POST", "/api/pages", body));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);

  const std::optional<std::string> owner = page_text(reply.body, "owner");
  // The wiki's slug is preferred over the one asked for; the latter serves only when the reply
  // names none.
  const std::string slug = page_text(reply.body, "slug").value_or(a.slug);
  // Owner and slug from the reply are quoted for the shell; the placeholder stays as it is.
  const auto label_cmd = [&](std::string_view page_slug) {
    return owner ? hints::quote_cmd_value(fmt::format("{}/{}", *owner, page_slug))
                 : fmt::format("<owner>/{}", page_slug);
  };
  Hints hints;
  // Offered only when neither source option was given, since the page would otherwise have its
  // source already.
  if (hardware && !a.source && !a.source_url) {
    Hint h = hints::make_info_hint("SOURCE_AVAILABLE",
                                   "hardware pages can record which EDA they came from; the page then shows a Source row");
    h.action =
        "suggested tools: kicad, fusion, eagle, altium, easyeda, snapmagic, ultra-librarian, cse, part-gleaner, "
        "tscircuit, zorv-symbol, zorv-footprint, qx4lm (tool@version works; unknowns pass through)";
    h.cmd = fmt::format("zorv-wiki page edit {} --source <tool>", label_cmd(a.slug));
    hints.push_back(std::move(h));
  }
  // The slug is lowered first, so "Molecule-Board" matches as well; the word may stand anywhere in
  // it. A kind that is already a molecule kind gives no hint.
  if (hardware && ascii_lower(a.slug).find("molecule") != std::string::npos && !is_molecule_kind(a.kind))
    hints.push_back(molecule_wrong_kind_hint(fmt::format("{}/{}", owner.value_or("<owner>"), slug), a.kind,
                                             "the slug says molecule"));
  // The request succeeded, so this is a warning and not a failure. The comparison is exact, and a
  // reply that names no owner counts as a different one.
  if (a.org && owner.value_or("") != *a.org) {
    const std::string shown_owner = owner.value_or("");
    Hint h = hints::make_warn_hint(
        "ORG_NOT_APPLIED",
        fmt::format("asked for org '{}' but the page was created under '{}' -- this registry silently ignored org "
                    "(pre-org-support or rolled back)",
                    *a.org, shown_owner));
    h.action = "move it, then report the registry version";
    h.cmd = fmt::format("zorv-wiki repo transfer {} --to-org {}",
                        hints::quote_cmd_value(fmt::format("{}/{}", shown_owner, slug)), hints::quote_cmd_value(*a.org));
    hints.push_back(std::move(h));
  }
  // The body is moved only here; the owner and slug used in the hints are copies of their own.
  output::print_ok(std::move(reply.body), std::move(hints));
  return 0;
}

}  // namespace zw::page
