// Advice volunteered after successful commands.
#include "hints/advisories.h"

#include <fmt/core.h>

#include "client/deployment.h"
#include "hints/hints.h"
#include "hints/read.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw::hints {

using detail::member;
using detail::text;
using detail::unsigned_int;

namespace {

// A reference for a suggested command: quoted when it needs it, the placeholder as it is.
std::string cmd_ref(std::string_view ref) {
  return ref == kPagePlaceholder ? std::string(ref) : quote_cmd_value(ref);
}

// The first of `keys` whose value is an array.
const Json* first_array(const Json& reply, std::initializer_list<std::string_view> keys) {
  // The order of `keys` is their priority. A key that is absent or holds something other than an
  // array is passed over, but an empty array counts as found: with an empty "results" and a filled
  // "items", the empty one is returned. The pointer refers into `reply`.
  for (std::string_view k : keys)
    if (const Json* v = member(reply, k); v != nullptr && v->is_array()) return v;
  return nullptr;
}

// The first of `keys` whose value is an unsigned integer.
std::optional<std::uint64_t> first_unsigned(const Json* obj, std::initializer_list<std::string_view> keys) {
  // The test is on whether a number is there, not on its value, so a 0 under an early key is
  // returned and later keys are not read.
  for (std::string_view k : keys)
    if (auto n = unsigned_int(member(obj, k))) return n;
  return std::nullopt;
}

// The rows of a listing reply.
const Json* listing_rows(const Json& reply) {
  if (const Json* rows = first_array(reply, {"results", "pages", "items"})) return rows;
  return reply.is_array() ? &reply : nullptr;
}

// A text that still has something once white space is trimmed.
std::optional<std::string> non_blank_text(const Json* value) {
  auto t = text(value);
  if (!t || utf8::trim(*t).empty()) return std::nullopt;
  return t;
}

std::string owner_slug_text(const Json* obj) {
  // A missing part becomes empty while the slash stays, so an object without an owner gives
  // "/slug".
  return text(member(obj, "owner")).value_or("") + "/" + text(member(obj, "slug")).value_or("");
}

}  // namespace

// `files` is tested for null alone and never looked into: an empty but present value means no
// hint, so the caller has to pass null for a repository without files.
std::optional<Hint> make_empty_repo_hint(std::string_view ref, const Json* files) {
  if (files != nullptr) return std::nullopt;
  Hint h = make_info_hint("NEXT_STEP", fmt::format("{} has no files yet (empty repo)", ref));
  h = add_hint_action(std::move(h), "add your first file and push it");
  return add_hint_cmd_owned(std::move(h),
                            fmt::format("zorv-wiki repo push {} --files README.md -m \"initial commit\"", cmd_ref(ref)));
}

// Missing dependencies, a value that is not an object and an empty object are treated alike. Other
// package types get no hint, whatever their manifest holds.
std::optional<Hint> make_empty_deps_hint(const Json& manifest, std::string_view package_type) {
  if (package_type != "bootstrap" && package_type != "app") return std::nullopt;
  const Json* deps = member(manifest, "dependencies");
  if (deps != nullptr && deps->is_object() && !deps->empty()) return std::nullopt;
  // This text does not go through fmt::format, so its {} are literal braces that show the empty
  // object. Formatting it would need them doubled as {{}}.
  Hint h = make_info_hint(
      "DECLARE_DEPS",
      "dependencies is empty {}. If this package needs other wiki packages, declare each as an owner-qualified "
      "\"<owner>/<slug>\": \"<version>\" -- the deps linter only catches code imports (not tool/runtime or "
      "wiki-package deps), and this is the field AIs forget most. If it is genuinely standalone, {} is correct.");
  return add_hint_action(std::move(h), "fill in dependencies in package.json (owner-qualified), or confirm it's standalone");
}

Hints make_fork_hints(const Json& reply, std::string_view ref) {
  Hints out;
  const Json* page = member(reply, "page");
  auto page_owner = text(member(page, "owner"));
  auto page_slug = text(member(page, "slug"));
  // The page's own owner and slug replace `ref` only when both are present and not empty; half a
  // name would give a broken reference.
  const bool named = page_owner && page_slug && !page_owner->empty() && !page_slug->empty();
  std::string name = named ? *page_owner + "/" + *page_slug : std::string(ref);
  // Shown text uses the plain name, commands the quoted one. Owner and slug are quoted apart, so
  // the slash between them stays outside the quoting.
  std::string name_cmd = named ? quote_cmd_value(*page_owner) + "/" + quote_cmd_value(*page_slug) : cmd_ref(ref);

  if (const Json* src = member(reply, "forked_from"); src != nullptr && src->is_object()) {
    auto ahead = unsigned_int(member(src, "ahead"));
    auto behind = unsigned_int(member(src, "behind"));
    std::string counts =
        ahead && behind ? fmt::format(": {} commit(s) ahead, {} behind", *ahead, *behind) : std::string();
    Hint h = make_info_hint("FORKED_FROM", fmt::format("{} is a fork of {}{}", name, owner_slug_text(src), counts));
    // Being behind comes first: a fork 3 ahead and 1 behind is told to sync, and a pull request is
    // suggested only when behind is 0 or unknown. With nothing to move in either direction the
    // hint carries no action or command.
    if (behind && *behind > 0) {
      h = add_hint_action(std::move(h), "take the source's new commits");
      h = add_hint_cmd_owned(std::move(h), fmt::format("zorv-wiki repo sync {}", name_cmd));
    } else if (ahead && *ahead > 0) {
      h = add_hint_action(std::move(h), "propose the fork's commits back");
      h = add_hint_cmd_owned(std::move(h),
                             fmt::format("zorv-wiki pr create {} --to-source --title \"<what changed>\"", name_cmd));
    }
    push_hint(out, std::move(h));
  }
  if (auto forks = unsigned_int(member(reply, "fork_count")); forks && *forks > 0) {
    Hint h = make_info_hint("HAS_FORKS", fmt::format("{} has {} fork(s)", name, *forks));
    push_hint(out, add_hint_cmd_owned(std::move(h), fmt::format("zorv-wiki repo forks {}", name_cmd)));
  }
  if (const Json* mine = member(reply, "my_fork"); mine != nullptr && mine->is_object())
    push_hint(out, make_info_hint("MY_FORK", fmt::format("you have a fork of this page: {}", owner_slug_text(mine))));
  return out;
}

// With no skills at all there is nothing to say. User skills alone bring advice on where the other
// kinds belong; as soon as dev or publish is above 0, the hint instead names what was kept out and
// how to push it. The three counts go along as data in both cases.
std::optional<Hint> make_skill_layout_hint(std::uint64_t user, std::uint64_t dev, std::uint64_t publish,
                                           std::optional<std::string_view> ref) {
  if (user == 0 && dev == 0 && publish == 0) return std::nullopt;
  Json data = Json::object();
  data["user"] = user;
  data["dev"] = dev;
  data["publish"] = publish;
  if (dev == 0 && publish == 0) {
    Hint h = make_info_hint("SKILL_LAYOUT", fmt::format("shipped {} user skill(s) in the install tarball", user));
    h = add_hint_action(std::move(h),
                        "build/debug/test skills go in dev-skills/, app->wiki publish skills in publish-skills/ -- both "
                        "are auto-excluded from the tarball and belong in the source repo (repo push), so you don't "
                        "ship them to every install");
    return add_hint_data(std::move(h), std::move(data));
  }
  Hint h = make_info_hint("SKILL_LAYOUT", fmt::format("shipped {} user skill(s); kept {} dev + {} publish skill(s) out "
                                                      "of the install tarball (source-only)",
                                                      user, dev, publish));
  h = add_hint_action(std::move(h),
                      "dev-skills/ + publish-skills/ are SOURCE: they reach the wiki only via a source push (the git "
                      "repo / Files tab), never the tarball, and publish does not push them. Push them so the page's "
                      "Skills tab shows them:");
  h = add_hint_data(std::move(h), std::move(data));
  // At least one of the two counts is above 0 here, so the list for --files is never empty. With
  // dev 2 and publish 0 the command pushes dev-skills alone.
  std::vector<std::string> folders;
  if (dev > 0) folders.emplace_back("dev-skills");
  if (publish > 0) folders.emplace_back("publish-skills");
  return add_hint_cmd_owned(std::move(h), fmt::format("zorv-wiki repo push {} --files {} -m \"add dev/publish skills\"",
                                                      cmd_ref(ref.value_or(kPagePlaceholder)), join(folders, " ")));
}

// Compares the rows in the reply with the total it reports: 20 rows and a total of 57 give
// "showing 20 of 57" and `--limit 57 --json` added to `command`. Without rows or without a total
// there is nothing to compare and no hint.
std::optional<Hint> make_truncation_hint(const Json& reply, std::string_view command) {
  const Json* rows = first_array(reply, {"results", "pages", "items", "discussions", "prs", "versions"});
  if (rows == nullptr && reply.is_array()) rows = &reply;
  if (rows == nullptr) return std::nullopt;
  auto total = first_unsigned(&reply, {"total", "total_count", "count", "matched"});
  if (!total) return std::nullopt;
  const std::uint64_t shown = rows->size();
  // A total below the number of rows also ends here, so the message never claims to show more than
  // there is.
  if (shown >= *total) return std::nullopt;
  Hint h = make_info_hint("TRUNCATED_LIST", fmt::format("showing {} of {}", shown, *total));
  h = add_hint_action(std::move(h), "re-run with a higher --limit and --json to get the full set");
  Json data = Json::object();
  data["shown"] = shown;
  data["total"] = *total;
  h = add_hint_data(std::move(h), std::move(data));
  return add_hint_cmd_owned(std::move(h), fmt::format("{} --limit {} --json", command, *total));
}

// Accepts organisations as plain strings or as objects, also mixed, and skips entries of another
// kind and empty names. If `orgs` is not an array, the hint reads as for a user without
// organisations.
Hint make_whoami_hint(std::optional<std::string_view> handle, const Json& orgs) {
  std::string who = handle ? std::string(*handle) : std::string("you");
  std::vector<std::string> names;
  if (orgs.is_array())
    for (const Json& o : orgs) {
      if (o.is_string()) {
        if (!o.get_ref<const std::string&>().empty()) names.push_back(o.get<std::string>());
      } else if (o.is_object()) {
        for (std::string_view key : {"name", "handle", "slug"})
          if (auto t = text(member(o, key))) {
            if (!t->empty()) names.push_back(*t);
            break;
          }
      }
    }
  Hint h = make_info_hint("WHOAMI_CONTEXT",
                          names.empty() ? fmt::format("authenticated as {}; no org memberships", who)
                                        : fmt::format("authenticated as {}; member of {} org(s): {}", who, names.size(),
                                                      join(names, ", ")));
  if (!names.empty()) h = add_hint_action(std::move(h), "publish or own pages under one with --org <name>");
  // The inner pair makes a JSON object with the key "orgs"; its array is present, though empty,
  // when there are no names.
  return add_hint_data(std::move(h), Json{{"orgs", names}});
}

// Treats a number of 0 or 1, or none at all, as a first issue and shows the hint; from 2 on it
// stays silent. The nested "discussion" object is read when there is one, otherwise the reply
// itself.
std::optional<Hint> make_affordance_hint(const Json& reply) {
  const Json* d = member(reply, "discussion");
  if (d == nullptr || !d->is_object()) d = &reply;
  auto n = first_unsigned(d, {"number", "discussion_number", "seq", "index"});
  // The counts are a fallback for a reply without a number: a discussion numbered 1 still gets the
  // hint when the reply also reports a count of 40.
  if (!n) n = first_unsigned(&reply, {"page_discussion_count", "discussion_count", "count", "total"});
  if (n && *n > 1) return std::nullopt;
  Hint h = make_info_hint("AFFORDANCE_REVEAL", "you can attach a screenshot to an issue or reply with --image");
  h = add_hint_action(std::move(h), "screenshots make a report land; add one when it helps");
  return add_hint_cmd(std::move(h), "zorv-wiki issue comment <id> -b \"...\" --image <path>");
}

// Picks one of three texts by the setting: unknown, private or public. The first test asks whether
// a value is present, the second what it is; swapping them would read an empty optional.
Hint make_email_hint(std::optional<std::string_view> handle, std::optional<bool> email_public,
                     std::optional<std::string_view> commit_email) {
  std::string noreply = fmt::format("{}@{}", handle ? *handle : std::string_view("<handle>"),
                                    deployment::kNoReplyMailDomain);
  if (!email_public) {
    Hint h = make_info_hint("EMAIL_VISIBILITY",
                            fmt::format("the commits the wiki makes for you carry this email only when it is public in "
                                        "your Zorv profile; otherwise they use {}",
                                        noreply));
    h = add_hint_action(std::move(h), "see the setting (is_email_public), then switch with zorv-cli ostrel user update "
                                      "--email-public true|false");
    return add_hint_cmd(std::move(h), "zorv-cli ostrel user get");
  }
  if (!*email_public) {
    // An address given for the commits is preferred; when it is absent or empty, the no-reply
    // address built above takes its place.
    std::string shown = commit_email && !commit_email->empty() ? std::string(*commit_email) : noreply;
    Hint h = make_info_hint("EMAIL_VISIBILITY", fmt::format("your email is private: the commits the wiki makes for you "
                                                            "use {}, and pages show no email",
                                                            shown));
    h = add_hint_action(std::move(h), "to show your email instead");
    return add_hint_cmd(std::move(h), "zorv-cli ostrel user update --email-public true");
  }
  Hint h = make_info_hint("EMAIL_VISIBILITY", "your email is public: the commits the wiki makes for you carry it");
  h = add_hint_action(std::move(h), fmt::format("to use {} instead", noreply));
  return add_hint_cmd(std::move(h), "zorv-cli ostrel user update --email-public false");
}

// Silent when nothing was created and when an org was named, since the text speaks of a new
// personal page.
std::optional<Hint> make_ownership_hint(std::string_view owner, std::string_view slug, bool created, bool org_given) {
  if (!created || org_given) return std::nullopt;
  Hint h = make_info_hint("OWNERSHIP_CONTEXT", fmt::format("created under {}/ (personal): only you can edit it", owner));
  h = add_hint_action(std::move(h), "if others will collaborate, create or transfer it under an org");
  return add_hint_cmd_owned(std::move(h), fmt::format("zorv-wiki repo transfer {}/{} --to-org <org>",
                                                      quote_cmd_value(owner), quote_cmd_value(slug)));
}

std::optional<Hint> make_app_skill_hint(std::string_view name, std::string_view package_type, bool created) {
  if (package_type != "skill" || !created) return std::nullopt;
  Hint h = make_info_hint(
      "APP_SKILL_LOCATION",
      fmt::format("published a STANDALONE skill package. If '{}' is a skill FOR a specific app you're building, it "
                  "belongs in that app's repo as skills/{}/SKILL.md (it ships with the app) -- not as its own "
                  "package. Standalone skill packages are only for reusable, cross-app skills (e.g. zorv/google).",
                  name, name));
  return add_hint_action(std::move(h), "app skill -> add it to <app>/skills/<name>/SKILL.md and remove this package; "
                                       "reusable cross-app skill -> keep this");
}

// The text says the rows are ranked by relevance, which fits only while no sort was chosen, hence
// the early return. Listings of 0 to 2 rows bring no hint, nor does a reply without a listing.
std::optional<Hint> make_sort_hint(const Json& reply, bool sort_given) {
  if (sort_given) return std::nullopt;
  const Json* rows = listing_rows(reply);
  if (rows == nullptr || rows->size() <= 2) return std::nullopt;
  Hint h = make_info_hint("SORT_OPTIONS", "ranked by relevance (best text match); you can re-order the results");
  h = add_hint_action(std::move(h), "--sort installs = most-adopted first (popularity/trust; rows show installs_30d); "
                                    "--sort recent = newest / last-updated first. Compose with --limit for a top-N.");
  return add_hint_cmd(std::move(h), "zorv-wiki discover search -q <q> --sort installs");
}

namespace {

// "{name} ({the first 60 characters of the note})".
std::string deprecation_entry(std::string_view name, std::string_view note) {
  return fmt::format("{} ({})", name, utf8::take_chars(note, 60));
}

// The first eight entries joined by "; ".
std::string first_entries(const std::vector<std::string>& entries) {
  // The bound keeps the end iterator inside the vector: 3 entries give 3, 12 give 8. The cast is
  // there because iterator offsets are signed.
  return join(std::vector<std::string>(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(
                                                                              std::min<std::size_t>(entries.size(), 8))),
              "; ");
}

// The presence of "slug" decides, not its type: a slug that is not a text gives "?" and "name" is
// not tried. With an owner the result is "owner/slug", without one just the base.
std::string result_name(const Json& row) {
  std::string base = member(row, "slug") != nullptr ? text(member(row, "slug")).value_or("?")
                                                    : text(member(row, "name")).value_or("?");
  if (auto owner = text(member(row, "owner"))) return *owner + "/" + base;
  return base;
}

}  // namespace

// A row counts by its deprecation note; a missing or blank note means not deprecated. The number
// in the message covers each such row while the list stops at eight, so 12 rows read "12
// result(s)" followed by eight entries.
std::optional<Hint> make_deprecated_results_hint(const Json& reply) {
  const Json* rows = listing_rows(reply);
  if (rows == nullptr) return std::nullopt;
  std::vector<std::string> entries;
  for (const Json& row : *rows)
    if (auto note = non_blank_text(member(row, "latest_deprecated")))
      entries.push_back(deprecation_entry(result_name(row), *note));
  if (entries.empty()) return std::nullopt;
  Hint h = make_warn_hint("DEPRECATED_IN_RESULTS", fmt::format("{} result(s) have a DEPRECATED latest release: {}",
                                                               entries.size(), first_entries(entries)));
  return add_hint_action(std::move(h), "prefer a maintained alternative; `zorv-wiki pkg info <ref>` shows the "
                                       "deprecation + version history");
}

// Reads only the array under "versions", without the fallbacks a search listing has. The hint code
// is the same as for search results, so the message is what tells the two apart.
std::optional<Hint> make_deprecated_versions_hint(const Json& reply) {
  const Json* versions = member(reply, "versions");
  if (versions == nullptr || !versions->is_array()) return std::nullopt;
  std::vector<std::string> entries;
  for (const Json& v : *versions)
    if (auto note = non_blank_text(member(v, "deprecated")))
      entries.push_back(deprecation_entry(text(member(v, "version")).value_or("?"), *note));
  if (entries.empty()) return std::nullopt;
  return make_warn_hint("DEPRECATED_IN_RESULTS",
                        fmt::format("{} listed version(s) are DEPRECATED: {}", entries.size(), first_entries(entries)));
}

Hint make_agent_rule_refused_hint(std::string message) {
  return make_warn_hint("AGENT_RULE_REFUSED", std::move(message));
}

}  // namespace zw::hints
