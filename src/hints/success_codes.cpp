// Advice carried by successful replies: known codes get the program's own texts, other codes
// and the server's hint list pass the server's words through.
#include <fmt/core.h>

#include "hints/hints.h"
#include "hints/read.h"
#include "support/json_util.h"

namespace zw::hints {

using detail::member;
using detail::text;

namespace {

// Only an absent ref becomes kPagePlaceholder, so a suggested command still reads as a whole line.
// A ref that is present but empty is used as it is, because the test is on the optional and not on
// its text.
std::string ref_or_placeholder(std::optional<std::string_view> page_ref) {
  return std::string(page_ref ? *page_ref : kPagePlaceholder);
}

// The given message replaces the default, also when it is empty.
std::string given_or(std::optional<std::string_view> message, std::string_view fallback) {
  return std::string(message ? *message : fallback);
}

// A null pointer leaves h.data as the hint's maker set it. Otherwise the JSON is copied, because
// `data` points into a reply this code does not own.
Hint with_data_copy(Hint h, const Json* data) {
  if (data != nullptr) h.data = *data;
  return h;
}

// Shared by the four LAYOUT_ codes and MOLECULE_USED_IN_LAYOUTS, which differ only in level and
// fallback text. It always yields a hint; the optional return type just lets map_success_code
// return the result directly.
std::optional<Hint> layout_hint(HintLevel level, std::string_view code, const Json* data,
                                std::optional<std::string_view> message, std::string_view fallback,
                                std::optional<std::string_view> page_ref) {
  Hint h = make_hint_owned(level, code, given_or(message, fallback));
  h = add_hint_cmd_owned(std::move(h), fmt::format("zorv-wiki page layouts {}", ref_or_placeholder(page_ref)));
  return with_data_copy(std::move(h), data);
}

// The cases run from least to most specific knowledge: no data at all, the page's own hero
// missing, another hero being served, and finally a plain drift warning. There is no message
// parameter, so the wording is always the program's.
std::optional<Hint> hero_dangling(const Json* data, std::optional<std::string_view> page_ref) {
  constexpr std::string_view kDrift =
      "hero declaration drifted: the manifest points at {}, which ships nowhere. Harmless, but worth syncing";
  if (data == nullptr) return make_warn_hint("HERO_DECLARATION_DANGLING", fmt::format(fmt::runtime(kDrift), "the declared hero"));
  // The fallback is a noun phrase that fits each sentence below, so a reply without "declared"
  // still reads naturally.
  std::string declared = text(member(data, "declared")).value_or("the declared hero");
  auto serving = text(member(data, "serving"));
  // Tested before `serving`, so when both are present the error wins and the served file is not
  // mentioned. This is the only branch that raises the level to error, since here the page header
  // itself is broken.
  if (json::is_true(member(data, "is_page_hero"))) {
    Hint h = make_error_hint(
        "HERO_DECLARATION_DANGLING",
        fmt::format("the page's own hero ({}) exists in neither the tarball nor the page repo: nothing can compose "
                    "the hero, and the page header is broken until it is restored",
                    declared));
    h = add_hint_action(std::move(h), "push the hero file back into the page repo, or re-pose it in Luma Forge and apply");
    return add_hint_cmd_owned(std::move(h), fmt::format("luma-forge pose {}", ref_or_placeholder(page_ref)));
  }
  // An action is offered only here among the drift warnings, because it needs the name of a served
  // file to point hero.path at.
  if (serving) {
    Hint h = make_warn_hint("HERO_DECLARATION_DANGLING",
                            fmt::format("hero declaration drifted: the manifest points at {}, which ships nowhere, "
                                        "while the page serves {}. Harmless, but worth syncing",
                                        declared, *serving));
    return add_hint_action(std::move(h), fmt::format("point hero.path at {} (or drop the stale declaration)", *serving));
  }
  return make_warn_hint("HERO_DECLARATION_DANGLING", fmt::format(fmt::runtime(kDrift), declared));
}

// The match is exact and case-sensitive: "warn" and "warning" give warn, while "WARN", an unknown
// word or an absent level gives info.
HintLevel level_from_text(const Json* value) {
  auto t = text(value);
  if (t == "warn" || t == "warning") return HintLevel::warn;
  if (t == "error") return HintLevel::error;
  return HintLevel::info;
}

}  // namespace

// Codes are compared one by one, and the first match builds the complete hint. An empty result
// means the code is not known here, and both callers then fall back on the server's words. The
// server's message is not used by every branch: USE_CURSOR, README_SHADOWED, BREADCRUMBS_AVAILABLE
// and HERO_DECLARATION_DANGLING keep their own text.
std::optional<Hint> map_success_code(std::string_view code, const Json* data,
                                     std::optional<std::string_view> message,
                                     std::optional<std::string_view> page_ref) {
  // For the branches that format a command themselves; layout_hint and hero_dangling take the
  // optional and resolve it on their own.
  const std::string ref = ref_or_placeholder(page_ref);
  if (code == "USE_CURSOR")
    return make_info_hint(code,
                          "deep offsets get slower the further in they go; continue with --cursor <next_cursor> from "
                          "the previous response instead (--sort popular is the exception: it pages by --offset only)");
  if (code == "LAYOUT_INVALID")
    return layout_hint(HintLevel::warn, code, data, message, "a layout fails the layout.json v1 checks", page_ref);
  if (code == "LAYOUT_PRIVATE_MOLECULE")
    return layout_hint(HintLevel::warn, code, data, message, "this public page places a molecule that is not public",
                       page_ref);
  if (code == "LAYOUT_OLD_FORMAT")
    return layout_hint(HintLevel::warn, code, data, message, "a layout uses the pre-v1 format (molecules by sku)",
                       page_ref);
  if (code == "LAYOUT_UNRESOLVED")
    return layout_hint(HintLevel::info, code, data, message, "a layout names molecules only by ref, or by a stale ref",
                       page_ref);
  if (code == "MOLECULE_USED_IN_LAYOUTS")
    return layout_hint(HintLevel::info, code, data, message, "layouts on other pages place this molecule", page_ref);
  if (code == "WIDGETS_AVAILABLE")
    return add_hint_cmd(
        make_info_hint(code, given_or(message,
                                      "this README uses no widget tags; registered widgets can embed live pinouts, "
                                      "chip thumbnails, and more via ::name{...} tags")),
        "zorv-wiki widgets");
  if (code == "WIDGET_TAG_UNREGISTERED")
    return add_hint_cmd(
        make_warn_hint(code, given_or(message,
                                      "a README ::tag{} names a widget that is not registered; it renders as plain "
                                      "text until the name matches a registered widget")),
        "zorv-wiki widgets");
  if (code == "REPO_NOT_MATERIALIZED") {
    Hint h = make_warn_hint(code, given_or(message,
                                           "published, but the browsable page repo (Files tab) did not build -- the "
                                           "release and install tarball are fine, but source won't render on the page"));
    h = add_hint_action(std::move(h), "re-publish to rebuild the page repo; if it keeps failing, tell the wiki maintainers");
    return add_hint_cmd(std::move(h), "zorv-wiki pkg publish");
  }
  if (code == "REGISTRY_BUILD_EVALUATED") {
    auto page = text(member(data, "page"));
    // A page named in the data takes precedence over the caller's ref. It is server text going
    // into a command line, hence the quoting.
    std::string target = page ? quote_cmd_value(*page) : ref;
    Hint h = make_info_hint(code, given_or(message, "the registry checks this write for a model build"));
    h = add_hint_action(std::move(h), "the build is queued after this response; follow it to see the model pass or fail");
    return add_hint_cmd_owned(std::move(h), fmt::format("zorv-wiki model wait {}", target));
  }
  if (code == "README_SHADOWED") {
    // The changed file is looked up as "file", then "edited", and is otherwise taken to be
    // README.md.
    auto file = text(member(data, "file"));
    if (!file) file = text(member(data, "edited"));
    std::string f = file.value_or("README.md");
    std::optional<std::string> rendered;
    // The order of the keys is their priority: once one yields text, the guard stops later ones
    // from replacing it. With "edited" as "README.md" and "render_path" as "docs/index.html", the
    // hint says docs/index.html renders and the README.md change stays invisible.
    for (std::string_view k : {"rendered_by", "render_path", "rendered"})
      if (!rendered) rendered = text(member(data, k));
    std::string r = rendered.value_or("readme.html");
    Hint h = make_warn_hint(code, fmt::format("{} is what renders on the page, so your {} change will not be visible", r, f));
    h = add_hint_action(std::move(h), fmt::format("edit {}, or delete it to fall back to {}", r, f));
    // Only a name that came from the data is quoted; the built-in readme.html goes in bare.
    return add_hint_cmd_owned(std::move(h),
                              fmt::format("zorv-wiki repo show {} {}", ref, rendered ? quote_cmd_value(r) : r));
  }
  if (code == "DISCOVERY_PREVIEW") {
    auto rank = json_field_text(data, "your_rank");
    auto results = json_field_text(data, "results_returned");
    // Both figures are needed for the ranked sentence, and they then override the server's
    // message: rank 3 of 40 gives "you rank #3 among 40 results". If either is missing, the given
    // message or the default is used.
    std::string msg = rank && results
                          ? fmt::format("discovery preview: you rank #{} among {} results for your triggers", *rank, *results)
                          : given_or(message, "discovery preview for your triggers");
    Hint h = add_hint_action(make_info_hint(code, std::move(msg)),
                             "drop generic triggers that collide; lean into the unique wins where you rank #1");
    return with_data_copy(std::move(h), data);
  }
  if (code == "PAGE_TYPE_MISMATCH") {
    auto stored_v = text(member(data, "stored_type"));
    auto release_v = text(member(data, "release_type"));
    // The optionals are kept beside these display texts, so that the command below can tell a real
    // type from the "?" filler.
    std::string stored = stored_v.value_or("?");
    std::string release = release_v.value_or("?");
    // A given message replaces only this sentence; the action, command and data are still built
    // from the two types.
    Hint h = make_warn_hint(code, message ? std::string(*message)
                                          : fmt::format("this page is stored as a {} and the release says {}; the "
                                                        "release was published, but the page is still listed, "
                                                        "searched and badged as a {}",
                                                        stored, release, stored));
    h = add_hint_action(std::move(h),
                        fmt::format("make the page a {} (it keeps its id, stars, installs, issues and history; "
                                    "--dry-run shows the change first), or if {} is right, set \"type\": \"{}\" in "
                                    "package.json and page.json",
                                    release, stored, stored));
    h = add_hint_cmd_owned(std::move(h), fmt::format("zorv-wiki page edit {} --type {}", ref,
                                                     release_v ? quote_cmd_value(release) : release));
    // Rebuilt from the display texts instead of copied from the reply, so both keys are always
    // there, with "?" for a type that was not given.
    return add_hint_data(std::move(h), Json{{"stored_type", stored}, {"release_type", release}});
  }
  if (code == "COMMITS_USE_NOREPLY") {
    auto email = text(member(data, "commit_email"));
    std::string msg;
    if (message)
      msg = std::string(*message);
    else if (email)
      msg = fmt::format("your email is private in your Zorv profile, so the commits the wiki makes for you use {}", *email);
    else
      msg = "your email is private in your Zorv profile, so the commits the wiki makes for you use your no-reply address";
    Hint h = add_hint_action(make_info_hint(code, std::move(msg)),
                             "to show your email instead (the wiki follows within five minutes)");
    h = add_hint_cmd(std::move(h), "zorv-cli ostrel user update --email-public true");
    // Attached whenever the address is known, even if the server's message was used and does not
    // mention it.
    if (email) h = add_hint_data(std::move(h), Json{{"commit_email", *email}});
    return h;
  }
  if (code == "BREADCRUMBS_AVAILABLE") {
    auto count = detail::unsigned_int(member(data, "count"));
    std::string msg = count ? fmt::format("{} approved breadcrumb(s) point to related pages here", *count)
                            : std::string("this page has approved breadcrumbs to related pages");
    Hint h = add_hint_action(make_info_hint(code, std::move(msg)), "see what others linked here");
    return add_hint_cmd_owned(std::move(h), fmt::format("zorv-wiki breadcrumb list {}", ref));
  }
  if (code == "HERO_DECLARATION_DANGLING") return hero_dangling(data, page_ref);
  return std::nullopt;
}

// Each element of the list yields exactly one hint, in the server's order. A missing list, or one
// that is not an array, yields none.
Hints server_hints(const Json& body, std::optional<std::string_view> page_ref) {
  Hints out;
  const Json* list = member(body, "hints");
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& element : *list) {
    auto code = text(member(element, "code"));
    const Json* message_value = member(element, "message");
    // "hint" is consulted only when there is no "message" member; a message that is there but is
    // not text still keeps "hint" from being read.
    if (message_value == nullptr) message_value = member(element, "hint");
    auto message = text(message_value);
    auto action = text(member(element, "action"));
    const Json* data = member(element, "data");
    if (code) {
      // A view into `message`, so it must not outlive this pass of the loop.
      std::optional<std::string_view> given;
      if (message) given = *message;
      if (auto h = map_success_code(*code, data, given, page_ref)) {
        // The program's own action wins and the server's only fills a gap, as for the layout
        // codes, which set none. The server's level and cmd are not used for a known code.
        if (!h->action && action) h->action = *action;
        out.push_back(std::move(*h));
        // Without this the element would be added a second time as a generic hint below.
        continue;
      }
    }
    // An unknown code keeps its name, level and text: code "X_NEW" with level "warning" becomes a
    // warn hint named X_NEW. An element without a code is named SERVER_HINT, and one without text
    // gets an empty message.
    Hint h = make_hint_owned(level_from_text(member(element, "level")), code ? *code : "SERVER_HINT",
                             message.value_or(""));
    if (action) h.action = *action;
    if (data != nullptr) h.data = *data;
    if (auto cmd = text(member(element, "cmd"))) h.cmd = *cmd;
    out.push_back(std::move(h));
  }
  return out;
}

// The reply's own code and hint come first, then its list. Nothing is merged, so a code present in
// both places gives two hints.
Hints hints_from_response(const Json& reply, std::optional<std::string_view> page_ref) {
  Hints out;
  auto hint_text = text(member(reply, "hint"));
  if (auto code = text(member(reply, "code"))) {
    std::optional<std::string_view> given;
    if (hint_text) given = *hint_text;
    // A known code gives a hint even without hint text. An unknown one needs the text, and without
    // it adds nothing.
    if (auto h = map_success_code(*code, member(reply, "data"), given, page_ref))
      out.push_back(std::move(*h));
    else if (hint_text)
      out.push_back(make_info_hint(*code, *hint_text));
  } else if (hint_text) {
    out.push_back(make_info_hint("SERVER_HINT", *hint_text));
  }
  for (Hint& h : server_hints(reply, page_ref)) out.push_back(std::move(h));
  return out;
}

std::optional<Hint> make_web_url_hint(const Json& reply) {
  const Json* url = member(reply, "url");
  // The reply's own url wins, then these holders in this order: with a url under both "pr" and
  // "data", the one under "pr" is taken.
  for (std::string_view holder : {"pr", "discussion", "data"}) {
    if (url != nullptr) break;
    url = member(member(reply, holder), "url");
  }
  // The first url found decides. If it is not a string there is no hint, and the remaining holders
  // are not tried.
  if (url == nullptr || !url->is_string()) return std::nullopt;
  return make_info_hint("WEB_URL", url->get<std::string>());
}

}  // namespace zw::hints
