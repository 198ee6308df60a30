// Error codes whose advice reads the whole reply body, not only its `data`.
#include <fmt/core.h>

#include "client/deployment.h"
#include "hints/hints.h"
#include "hints/read.h"
#include "support/text.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace zw::hints {

using detail::at_path;
using detail::member;
using detail::text;
using json::string_elements;
using detail::unsigned_int;

namespace {

// A key's text after trimming, when that is not empty.
std::optional<std::string> trimmed_text(const Json& body, std::string_view key) {
  // The trimmed view borrows its characters from the local `t`, so the result must be copied into
  // a string of its own before `t` goes away. An absent key and a text of nothing but whitespace
  // give the same empty result, which lets callers chain value_or() for their own default advice.
  auto t = text(member(body, key));
  if (!t) return std::nullopt;
  std::string_view trimmed = utf8::trim(*t);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Both fallbacks keep an incomplete hit in the list instead of dropping it: a hit with neither key
// reads as "secret in ?".
std::string hit_name(const Json& hit) { return text(member(hit, "name")).value_or("secret"); }
std::string hit_path(const Json& hit) { return text(member(hit, "path")).value_or("?"); }

// One code covers two situations, and only the wording of the server's `hint` tells them apart. A
// hint that mentions "notification emails" means a post was stopped; anything else, including no
// hint at all, is treated as a blocked publish. The phrase is matched exactly and with its case,
// so it has to stay in step with what the server sends.
Hint secret_detected(const Json& body) {
  auto server_hint = text(member(body, "hint"));
  if (server_hint && server_hint->find("notification emails") != std::string::npos) {
    std::vector<std::string> parts;
    // `hits` is declared in the if so that it is tested for null before is_array() is called on
    // it. A missing or differently typed value skips the loop.
    if (const Json* hits = at_path(body, {"data", "hits"}); hits != nullptr && hits->is_array())
      for (const Json& hit : *hits) {
        if (auto line = unsigned_int(member(hit, "line")))
          parts.push_back(fmt::format("{} in {} line {}", hit_name(hit), hit_path(hit), *line));
        else
          parts.push_back(fmt::format("{} in {}", hit_name(hit), hit_path(hit)));
      }
    Hint h = make_error_hint("SECRET_DETECTED",
                             fmt::format("nothing was posted: this looks like it contains a secret ({}), and the "
                                         "page is public",
                                         join(parts, "; ")));
    // The hint for a post returns here with the hits only in its message. The publish case below
    // also attaches them as data.
    return add_hint_action(std::move(h),
                           "remove it and rotate the key. If it is a false positive (an example or a test value), "
                           "re-run with --allow-secret \"<a substring of that line>\"");
  }
  // From here on the reply is about a publish. `hits` is kept in a variable of the function
  // because it is needed twice, for the sentence and for the data copied at the end.
  const Json* hits = at_path(body, {"data", "hits"});
  std::vector<std::string> parts;
  if (hits != nullptr && hits->is_array())
    for (const Json& hit : *hits) {
      // The line may arrive as a number or as text, and the number is tried first. For path
      // "src/a.c", 12 gives "at src/a.c:12" and the text "12-14" gives "at src/a.c:12-14". An
      // empty text counts as no line, which avoids a dangling colon and gives "in src/a.c".
      std::optional<std::string> line;
      if (auto n = unsigned_int(member(hit, "line")))
        line = std::to_string(*n);
      else if (auto t = text(member(hit, "line")); t && !t->empty())
        line = *t;
      if (line)
        parts.push_back(fmt::format("{} at {}:{}", hit_name(hit), hit_path(hit), *line));
      else
        parts.push_back(fmt::format("{} in {}", hit_name(hit), hit_path(hit)));
    }
  // Each pass of the loop adds exactly one part, so parts.size() is the number of hits. It has to
  // be read before anything filters or shortens the list.
  Hint h = make_error_hint("SECRET_DETECTED", fmt::format("publish blocked: {} secret(s) detected in committed files: {}",
                                                          parts.size(), join(parts, "; ")));
  h = add_hint_action(std::move(h),
                      "remove the secret(s) from the files. If it is a genuine false positive: add an "
                      "`zorv-wiki-publish: allow-secret` comment in the file, or re-publish with --allow-secret "
                      "\"<a substring of that line>\"");
  // The hits are copied because `hits` points into the const `body`. When there is no array the
  // value is null, so the `hits` key is present in the data either way and a consumer can test its
  // value alone.
  Json copy = hits != nullptr && hits->is_array() ? *hits : Json(nullptr);
  return add_hint_data(std::move(h), Json{{"hits", std::move(copy)}});
}

// The message is taken from the first source that has one: the first entry of `errors` if it is a
// string, then `error`, then the built-in sentence. The advice and the suggested command are
// worked out separately, so a reply may supply one without the others.
Hint namespace_conflict(const Json& body) {
  std::string message = "another owner already has a page with this slug";
  const Json* errors = member(body, "errors");
  // The order of these tests matters: null, then type, then emptiness, because front() has no
  // element to return on an empty array.
  if (errors != nullptr && errors->is_array() && !errors->empty() && errors->front().is_string())
    message = errors->front().get<std::string>();
  else if (auto e = text(member(body, "error")))
    message = *e;
  Hint h = make_error_hint("NAMESPACE_CONFLICT", std::move(message));
  // trimmed_text() is used so that a blank server hint falls back to the built-in advice instead
  // of showing an empty action.
  h = add_hint_action(std::move(h), trimmed_text(body, "hint")
                                        .value_or("publish to the existing page instead (--org for an org page you "
                                                  "belong to, --owner for a page you hold a write grant on), or "
                                                  "re-run with --allow-fork to create a separate page on purpose"));
  if (const Json* existing = at_path(body, {"data", "existing"}); existing != nullptr && existing->is_array()) {
    // The search stops at the first page the caller can update. With [{can_update: false},
    // {can_update: true, update: {org: "acme"}}] the first entry is skipped and the second sets
    // "zorv-wiki pkg publish --org acme".
    for (const Json& e : *existing) {
      if (!json::is_true(member(e, "can_update"))) continue;
      const Json* update = member(e, "update");
      if (update != nullptr && update->is_object()) {
        // An org takes precedence when an entry names both, since `owner` is looked at only if
        // `org` gives no text. Either value comes from the reply, so it goes through
        // quote_cmd_value() before it becomes part of a command line.
        if (auto org = text(member(update, "org")))
          h.cmd = "zorv-wiki pkg publish --org " + quote_cmd_value(*org);
        else if (auto owner = text(member(update, "owner")))
          h.cmd = "zorv-wiki pkg publish --owner " + quote_cmd_value(*owner);
      }
      // The break sits outside the object check on purpose of the rule "first updatable entry
      // decides": if that entry has no usable `update`, no later entry is tried and no command is
      // set here.
      break;
    }
  }
  // All of `data` is attached, not just `existing`, so a reader of the structured output sees
  // every candidate, including those the loop skipped.
  if (const Json* data = member(body, "data")) h.data = *data;
  return h;
}

Hint has_dependents(const Json& body) {
  // The fields are read from the top level of the body, not from `data`. The list feeds the count,
  // the shortened sentence and the attached data, so the three agree with each other.
  std::vector<std::string> deps = string_elements(member(body, "dependents"));
  std::string version;
  if (auto v = text(member(body, "version"))) version = "@" + *v;
  // The min() keeps the end iterator inside the vector when there are fewer than ten names. The
  // cast is there because iterator offsets are signed while size() is not.
  std::vector<std::string> first(deps.begin(), deps.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(deps.size(), 10)));
  // With 14 dependents the sentence names ten and ends in " (+4 more)"; with exactly ten the
  // suffix is empty.
  std::string more = deps.size() >= 11 ? fmt::format(" (+{} more)", deps.size() - 10) : std::string();
  Hint h = make_error_hint("HAS_DEPENDENTS",
                           fmt::format("cannot unpublish{}: {} package(s) depend on it -- unpublishing would break "
                                       "them: {}{}",
                                       version, deps.size(), join(first, ", "), more));
  h = add_hint_action(std::move(h),
                      "deprecate this version instead (keeps existing installs resolving), or re-run the delete "
                      "with --force to unpublish anyway and break the dependents");
  // The data carries the full list, so the names cut from the sentence can still be found there.
  return add_hint_data(std::move(h), Json{{"dependents", deps}});
}

Hint revert_conflict(const Json& body) {
  // An empty list is a handled case: the sentence then says "(paths not reported)" and no data is
  // attached below.
  std::vector<std::string> paths = string_elements(member(body, "conflicts"));
  std::string base;
  if (auto b = text(member(body, "base_branch"))) base = fmt::format(" on '{}'", *b);
  Hint h = make_error_hint("REVERT_CONFLICT",
                           fmt::format("a later commit{} changed the same lines, so nothing was reverted. Conflicts "
                                       "in: {}",
                                       base, paths.empty() ? std::string("(paths not reported)") : join(paths, ", ")));
  h = add_hint_action(std::move(h), trimmed_text(body, "hint")
                                        .value_or("Nothing was changed. Undo the change by hand, in a new pull request."));
  // The command needs a real pull request number, so it is left out when `pr_id` is absent or not
  // an unsigned integer. There is no placeholder form of it.
  if (auto pr = unsigned_int(member(body, "pr_id"))) h.cmd = fmt::format("zorv-wiki pr diff {}", *pr);
  if (!paths.empty()) h.data = Json{{"conflicts", paths}};
  return h;
}

// This is a warning, not an error, because the change is waiting for a person and not lost. Every
// value read from `data` has a fallback, so the sentence is complete even when the reply has no
// `data`.
Hint approval_required(const Json& body) {
  const Json* data = member(body, "data");
  std::string page = json_field_text(data, "page").value_or(std::string(kPagePlaceholder));
  std::string expires = json_field_text(data, "expires_at").value_or("soon");
  std::string change;
  // The comparison is made on an optional: an absent `kind` is unequal to "clear_flag" and so
  // falls to the widening text. With `widened` set to "grants" that reads "widening this page's
  // grants".
  if (text(member(data, "kind")) == "clear_flag")
    change = "clearing this page's sensitive flag";
  else
    change = fmt::format("widening this page's {}", json_field_text(data, "widened").value_or("visibility"));
  Hint h = make_warn_hint("APPROVAL_REQUIRED",
                          fmt::format("this page is flagged sensitive, so {} needs a human approval. The change was "
                                      "NOT applied; a pending approval request now exists (expires {})",
                                      change, expires));
  // No command is attached, since the next step belongs to a person in a browser. The page from
  // the reply is placed in the address as text, without command quoting.
  return add_hint_action(std::move(h),
                         fmt::format("a page manager must open https://{}/{} in a browser: the Visibility panel "
                                     "shows the review link. The link is deliberately not available to this CLI, so "
                                     "the caller that hit the gate cannot approve its own request. Do not retry; the "
                                     "request is already filed",
                                     deployment::kPublicWebHost, page));
}

// A `retry_after` of 30 gives "wait 30s and retry". A value that does not read as an unsigned
// integer gives the caller's `otherwise` text instead.
std::string retry_wait(const Json& body, std::string_view otherwise) {
  if (auto n = unsigned_int(member(body, "retry_after"))) return fmt::format("wait {}s and retry", *n);
  return std::string(otherwise);
}

}  // namespace

// Codes are compared one by one and the first match returns. An empty result means this function
// has no advice for the reply, either because the code is not listed or because a branch declined.
// `data` may be null and is passed on as it is to the reading helpers.
std::optional<Hint> map_body_code(std::string_view code, const Json& body) {
  const Json* data = member(body, "data");
  auto error_text = text(member(body, "error"));

  if (code == "BOM_NONE") {
    Hint h = make_error_hint(code, "this page has no bill of materials the wiki can read");
    h = add_hint_action(std::move(h),
                        "add a CSV with a header row to its repo: name it bom.csv, or name it in page.json as "
                        "\"bom\": \"<path>\". Give each part's ZPN (Zorv part number) in a column named ZPN");
    return add_hint_cmd(std::move(h), "zorv-wiki repo push <owner>/<slug> -m \"bill of materials\" --files bom.csv");
  }
  if (code == "USE_CURSOR") {
    // An unreadable offset is shown as "1000+", which fits the limit of 999 named in the same
    // sentence. An offset of 1500 with no `sort` reads "offset 1500 is refused on the recent
    // order".
    auto offset = unsigned_int(member(data, "offset"));
    std::string order = text(member(data, "sort")).value_or("recent");
    Hint h = make_error_hint(code, fmt::format("offset {} is refused on the {} order (offsets stop at 999; only "
                                               "--sort popular pages deeper)",
                                               offset ? std::to_string(*offset) : std::string("1000+"), order));
    h = add_hint_action(std::move(h),
                        "walk with --limit (the CLI follows next_cursor, one request at a time), or pass the previous "
                        "response's next_cursor as --cursor");
    return add_hint_cmd(std::move(h), "zorv-wiki discover list --type <type> --limit <n> --json");
  }
  if (code == "MANAGER_ONLY") {
    std::string base = error_text.value_or("only the page's owner (or its org's managers) can do this; a grant does not");
    // An empty join means no field names were given, and the base sentence then stands alone. With
    // ["visibility", "slug"] it gains "(fields: visibility, slug; restating their current values
    // is fine)".
    std::string fields = join(string_elements(at_path(body, {"data", "fields"})), ", ");
    Hint h = make_error_hint(
        code, fields.empty() ? base : fmt::format("{} (fields: {}; restating their current values is fine)", base, fields));
    return add_hint_action(std::move(h), text(member(body, "hint"))
                                             .value_or("a write grant can push files and publish new versions; "
                                                       "visibility, grants, transfer, rename and delete stay with the "
                                                       "owner: ask them"));
  }
  if (code == "RATE_LIMITED") {
    // Without `retry_after` this branch declines and yields no hint at all, so the caller must be
    // ready for an empty result even for a code that is listed here.
    if (member(body, "retry_after") == nullptr) return std::nullopt;
    return add_hint_action(make_warn_hint(code, "rate limit exceeded"), retry_wait(body, ""));
  }
  // Unlike the rate limit above, this code gets a hint even when the reply gives no waiting time.
  if (code == "LISTING_BUSY")
    return add_hint_action(make_warn_hint(code, "the wiki is busy and could not run this listing within 10 s"),
                           retry_wait(body, "retry in a moment"));
  // A `ref` in the data outranks the server's `error` text. With ref "dev" and side "base" the
  // message is "no branch, tag, or sha named dev (the --base ref)". A `side` without a `ref` is
  // ignored.
  if (code == "REF_NOT_FOUND") {
    auto side = json_field_text(data, "side");
    auto ref = json_field_text(data, "ref");
    std::string message;
    if (ref)
      message = fmt::format("no branch, tag, or sha named {}{}", *ref,
                            side ? fmt::format(" (the --{} ref)", *side) : std::string());
    else
      message = error_text.value_or("no such branch, tag, or sha");
    Hint h = make_error_hint(code, std::move(message));
    h = add_hint_action(std::move(h), "branch names come from `branch list`; tags and shas from the history (`repo log`)");
    return add_hint_cmd(std::move(h), "zorv-wiki branch list <owner>/<slug>");
  }
  if (code == "IS_ZORV_NUMBER") {
    // `number` stays optional so that the command can tell a real value, which is quoted, from the
    // placeholder, which is written unquoted. The message uses the plain text in both cases.
    auto number = json_value_text(at_path(body, {"data", "number"}));
    std::string shown = number.value_or("<number>");
    Hint h = make_error_hint(code, fmt::format("{} is an ZPN (Zorv part number), not a maker's part number", shown));
    h = add_hint_action(std::move(h), "look it up instead. To request a part, give its maker's part number");
    return add_hint_cmd_owned(std::move(h),
                              fmt::format("zorv-wiki part lookup {}", number ? quote_cmd_value(*number) : shown));
  }
  if (code == "PARTS_TOO_MANY") {
    Hint h = make_error_hint(code, "too many parts in one call (the wiki takes 200)");
    h = add_hint_action(std::move(h), "the CLI splits a longer list for you");
    return add_hint_cmd(std::move(h), "zorv-wiki part lookup --file <bom.csv>");
  }
  if (code == "THUMBNAIL_NONE") {
    // The code alone does not say which picture was asked for, so the word "square" in the error
    // text decides. Without it the page is taken to have no picture at all, and there is no
    // command to offer.
    if (error_text && error_text->find("square") != std::string::npos) {
      Hint h = make_error_hint(code, "this page has no square thumbnail");
      h = add_hint_action(std::move(h), "not every part has one; without --square you get the best picture the page has");
      return add_hint_cmd(std::move(h), "zorv-wiki page thumbnail <owner>/<slug>");
    }
    return add_hint_action(make_error_hint(code, "this page has no picture: no square thumbnail and no hero"),
                           "draw a placeholder; the page's owner can give it a hero");
  }
  // The two codes share the reading of `data.allowed`. A list from the server replaces the
  // built-in one, so the built-in choices matter only when no array was sent.
  if (code == "BAD_GRANT_ROLE" || code == "BAD_SCAFFOLD_LINE") {
    const bool grant = code == "BAD_GRANT_ROLE";
    const Json* allowed_v = at_path(body, {"data", "allowed"});
    std::string allowed = allowed_v != nullptr && allowed_v->is_array()
                              ? join(string_elements(allowed_v), " | ")
                              : std::string(grant ? "read | write" : "MedMed | LrgMed | LrgLrg");
    if (grant)
      return add_hint_cmd(make_error_hint(code, fmt::format("unknown grant role; allowed: {}", allowed)),
                          "zorv-wiki page share <owner>/<slug> --user <handle> --role write");
    return add_hint_cmd(make_error_hint(code, fmt::format("unknown scaffold line; --line takes {}", allowed)),
                        "zorv-wiki scaffolds list --all");
  }
  // These helpers take the whole body and write their own code into the hint, so a code renamed
  // here must be renamed in its helper too.
  if (code == "HAS_DEPENDENTS") return has_dependents(body);
  if (code == "REVERT_CONFLICT") return revert_conflict(body);
  if (code == "SECRET_DETECTED") return secret_detected(body);
  if (code == "PART_IDS_REQUIRED")
    return add_hint_cmd(make_error_hint(code, "name at least one ZPN (Zorv part number)"), "zorv-wiki part lookup <ZPN>...");
  if (code == "APPROVAL_REQUIRED") return approval_required(body);
  if (code == "NAMESPACE_CONFLICT") return namespace_conflict(body);
  if (code == "BAD_DATASHEET_LINK")
    return add_hint_action(make_error_hint(code, error_text.value_or("that datasheet link was refused")),
                           "give a public http(s) link, or leave --datasheet off: the link helps the factory but is "
                           "not required; nothing was requested");
  if (code == "BAD_THUMBNAIL_KIND") {
    Hint h = make_error_hint(code, "unknown thumbnail kind; the wiki takes square or hero");
    h = add_hint_action(std::move(h), "leave kind out for the best picture the page has");
    return add_hint_cmd(std::move(h), "zorv-wiki page thumbnail <owner>/<slug>");
  }
  if (code == "VERIFY_NOT_ALLOWED")
    return add_hint_action(
        make_error_hint(code, error_text.value_or("only the page's owner or org members can sign a verification record")),
        text(member(body, "hint"))
            .value_or("open an issue with what you checked (zorv-wiki issue create), or a pull request with the fix "
                      "(zorv-wiki pr create)"));
  // The advice differs from LISTING_BUSY: there waiting is enough, while here the caller's own
  // parallel listings have to stop first.
  if (code == "LISTING_CONCURRENCY") {
    Hint h = make_warn_hint(code,
                            "other page listings from this account are in flight (the server runs 2 at a time per "
                            "account), so this one was refused even after retrying: another process or thread is "
                            "listing in parallel");
    h = add_hint_action(std::move(h),
                        "stop the parallel listings and run ONE walk: `zorv-wiki discover list --type <type> --limit "
                        "<n> --json` follows next_cursor one request at a time and returns every row once");
    return add_hint_cmd(std::move(h), "zorv-wiki discover list --type <type> --limit <n> --json");
  }
  if (code == "DATASHEET_LINK_NEEDS_ACCOUNT")
    return add_hint_action(make_error_hint(code, "sending a datasheet link needs a signed-in account"),
                           "sign in (zorv-wiki auth token --set <TOKEN>, or zorv-cli login), or leave --datasheet off");
  return std::nullopt;
}

}  // namespace zw::hints
