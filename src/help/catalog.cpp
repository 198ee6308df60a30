/*
 * Holds the command help as compile-time tables and turns it into JSON. Each table of verbs
 * belongs to one pillar, which points at its table through a view instead of copying the rows.
 * Callers reach the 17 grouped pillars through help_pillars and the separate cross-cutting one
 * through meta_pillar, then pass a pillar to serialize_pillar, which calls serialize_verb for each
 * row. Nothing here changes at run time, so there is no call order to keep. Two compile-time
 * checks fix the verb totals, so adding or dropping a row means changing a number as well.
 */
#include "help/catalog.h"

#include <array>

namespace zw::help {
namespace {

// The analog of each entry is the nearest command of git, gh or npm, for people who know those
// tools; kNoAnalog where nothing comes close.

constexpr Verb kRepoVerbs[] = {
    {"clone", "files-only working copy of a page (no .git)", "git clone"},
    {"download", "one-shot whole-repo ZIP, streamed", "git archive"},
    {"commit", "commit staged file changes", "git commit"},
    {"push", "push committed files to the page", "git push"},
    {"pull", "pull the latest page files", "git pull"},
    {"show", "print a file at a ref", "git show"},
    {"log", "commit history", "git log"},
    {"status", "working state of a page repo", "git status"},
    {"rename", "rename a page slug", "gh repo rename"},
    {"ls", "list a page's files (all, or under a folder)", "git ls-files"},
    {"rm", "remove files or folders in one commit", "git rm"},
    {"purge", "remove paths from every commit (history rewrite)", "git filter-repo"},
    {"delete", "soft-delete a page (--hard prompts for the reference)", "gh repo delete"},
    {"undelete", "restore a soft-deleted page", kNoAnalog},
    {"contributors", "list contributors", "git shortlog -s"},
    {"transfer", "transfer a page to an org/user", kNoAnalog},
    {"reindex", "rebuild the page index (admin)", kNoAnalog},
    {"fork", "fork a page under your own owner (--as, --org, --all-branches)", "gh repo fork"},
    {"sync", "bring a fork up to date with its source (--resolve settles conflicts)", "gh repo sync"},
    {"forks", "list a page's forks", kNoAnalog},
};
// Rows give name, summary and analog and leave out the fourth field, avail, which therefore takes
// its default; a verb that is not live yet has to name its state in its own row. Row order is the
// order in which serialize_pillar emits the verbs. The 31 rows here count towards the 196 checked
// below.
constexpr Verb kPkgVerbs[] = {
    {"install", "install packages with dependencies", "npm install"},
    {"add", "add a package to the local manifest", "npm install --save"},
    {"uninstall", "remove a package and prune orphans", "npm uninstall"},
    {"update", "update installed packages", "npm update"},
    {"permissions", "composed agent-permission posture; --sweep folds one-offs", kNoAnalog},
    {"outdated", "show packages with newer versions", "npm outdated"},
    {"list", "list installed packages", "npm ls"},
    {"why", "explain why a package is installed", "npm explain"},
    {"hero", "build a component page's annotated 3D hero (zorv-hero 1.4)", kNoAnalog},
    {"link", "point a slug at a local checkout", "npm link"},
    {"unlink", "restore a linked slug", "npm unlink"},
    {"publish", "publish the current dir to the registry", "npm publish"},
    {"init", "scaffold a new page/package directory", "npm init"},
    {"build", "show the build plan/recipe for a version", kNoAnalog},
    {"pack", "build a tarball without uploading", "npm pack"},
    {"lint", "run the pre-publish linter", kNoAnalog},
    {"version", "bump the manifest version", "npm version"},
    {"dist-tag", "manage dist-tags", "npm dist-tag"},
    {"deprecate", "deprecate a version", "npm deprecate"},
    {"notes", "set release notes for a version", kNoAnalog},
    {"audit", "deprecation report for installs", "npm audit"},
    {"ci", "clean reinstall from the lockfile", "npm ci"},
    {"bootstrap", "install the zorv-core meta-package", kNoAnalog},
    {"vouch", "vouch for a page in one click (--remove; admin --remove-user)", kNoAnalog},
    {"vouches", "who vouched for a page", kNoAnalog},
    {"verify", "verify an install's integrity + signature", "npm audit signatures"},
    {"info", "package metadata", "npm info"},
    {"changelog", "per-version changelog feed (--since = what you missed)", kNoAnalog},
    {"view", "full metadata for a version", "npm view"},
    {"search", "full-text search the registry", "npm search"},
    {"secrets-list", "list a package's configured secrets", kNoAnalog},
};
// Where a verb here has an analog, it is the gh release subcommand of the same name; the other
// four carry kNoAnalog. Verb names repeat between tables: "download" is also in the repo table and
// "verify" also in the pkg and page tables, so a name identifies a verb only together with its
// pillar.
constexpr Verb kReleaseVerbs[] = {
    {"create", "create a release for a page", "gh release create"},
    {"upload", "upload a per-platform asset", "gh release upload"},
    {"download", "download a release asset", "gh release download"},
    {"list", "list releases", "gh release list"},
    {"assets", "list a version's downloadable assets", kNoAnalog},
    {"view", "view a release", "gh release view"},
    {"notes", "set release notes", kNoAnalog},
    {"edit", "edit a release's title/changelog", "gh release edit"},
    {"platform", "re-tag an asset's platform", kNoAnalog},
    {"verify", "verify an asset's integrity", kNoAnalog},
    {"delete-asset", "delete a single release asset", "gh release delete-asset"},
    {"delete", "delete a whole release (--confirm)", "gh release delete"},
};
// Two rows may share an analog: "triage" and "edit" both map to "gh issue edit", because here the
// metadata and the body are changed by separate verbs. An analog therefore can't serve as a key
// back to a single verb.
constexpr Verb kIssueVerbs[] = {
    {"attachments", "a page's uploaded files (--unlinked: nothing links them); managers only", kNoAnalog},
    {"create", "open an issue", "gh issue create"},
    {"list", "list issues", "gh issue list"},
    {"view", "view an issue + replies", "gh issue view"},
    {"comment", "comment on (answer) an issue", "gh issue comment"},
    {"edit-comment", "edit one of an issue's replies", kNoAnalog},
    {"delete-comment", "delete a reply, leaving a tombstone", kNoAnalog},
    {"answer", "mark a reply as the answer", kNoAnalog},
    {"triage", "pin/lock/status/labels", "gh issue edit"},
    {"close", "close an issue (status=closed)", "gh issue close"},
    {"reopen", "reopen a closed issue", "gh issue reopen"},
    {"subscribe", "subscribe to an issue (--default to reset)", kNoAnalog},
    {"mute", "mute an issue's notifications", kNoAnalog},
    {"edit", "edit an issue body", "gh issue edit"},
    {"delete", "delete a whole issue (--confirm)", "gh issue delete"},
};
// Apart from "edit-comment" and "delete-comment", each verb has the gh pr subcommand of the same
// name as its analog. Those two also stand in the issue table with near-identical wording, so a
// change to how replies are edited or tombstoned touches both tables.
constexpr Verb kPrVerbs[] = {
    {"create", "propose changes", "gh pr create"},
    {"list", "list pull requests", "gh pr list"},
    {"view", "view a pull request", "gh pr view"},
    {"comment", "comment on a pull request", "gh pr comment"},
    {"edit", "edit a pull request's title or body", "gh pr edit"},
    {"edit-comment", "edit one of a pull request's comments", kNoAnalog},
    {"delete-comment", "delete a comment, leaving a tombstone", kNoAnalog},
    {"merge", "merge a pull request", "gh pr merge"},
    {"close", "close a pull request", "gh pr close"},
    {"diff", "show a pull request diff", "gh pr diff"},
    {"review", "approve / request-changes", "gh pr review"},
    {"revert", "revert a merged pull request", "gh pr revert"},
    {"ready", "mark a draft ready", "gh pr ready"},
    {"reopen", "reopen a closed pull request", "gh pr reopen"},
};
// Analogs are text for a reader, not command lines to run: "git branch <name> <ref>" holds
// placeholders and "git diff a...b" stands for any two refs. They go into the JSON unchanged.
constexpr Verb kBranchVerbs[] = {
    {"list", "list branches (default first, ahead/behind)", "git branch"},
    {"create", "create a branch off a ref", "git branch <name> <ref>"},
    {"delete", "delete a branch (never the default)", "git branch -d"},
    {"rebase", "rebase a branch onto another", "git rebase"},
    {"compare", "live three-dot diff between two refs", "git diff a...b"},
};
// Several summaries lean on each other: "delete" sends duplicates to "merge", and "undelete" says
// it reverses a merge too, so renaming one of them means rewording the others. "share" likewise
// points at the `share create` verb of the meta table. The alias "view" is only mentioned in the
// summary of "stats"; it has no row, so it is neither counted nor emitted as a verb. Soft deletion
// is described in the repo table as well, under the same two names.
constexpr Verb kPageVerbs[] = {
    {"delete", "delete a page (soft; --hard prompts for the reference); a duplicate: merge it instead", kNoAnalog},
    {"merge", "retire a duplicate into the page kept (<ref> --into <kept>, or --file); the old address redirects", kNoAnalog},
    {"undelete", "restore a soft-deleted page (also reverses a merge)", kNoAnalog},
    {"create", "create a page (no package)", "gh repo create"},
    {"edit", "edit title/brief/tags in one call", "gh repo edit"},
    {"hero", "set the hero (or, with no flags, show its status)", kNoAnalog},
    {"visibility", "set source/releases visibility", "gh repo edit --visibility"},
    {"workspace", "a project's shared Kestane workspace, resolved", kNoAnalog},
    {"share", "grant (or --remove) access to a signed-in account; no account: `share create`", kNoAnalog},
    {"shares", "list read grants on a page", kNoAnalog},
    {"sensitive", "flag a page sensitive (--clear is human-gated)", kNoAnalog},
    {"author", "claim author credit (--user: admin assign)", kNoAnalog},
    {"star", "star or unstar a page", kNoAnalog},
    {"stars", "list the pages you've starred", kNoAnalog},
    {"stargazers", "who starred a page", kNoAnalog},
    {"shared-with-me", "pages, folders and links others shared with you", kNoAnalog},
    {"stats", "page info, popularity, metadata, model size (alias: view)", "gh repo view"},
    {"bom", "a board's bill of materials, each line matched to its part (--csv)", kNoAnalog},
    {"thumbnail", "download a page's small picture (several refs: one folder; --url prints it)", kNoAnalog},
    {"bounds", "3D model size and extents in mm, no GLB download (several refs: one call)", kNoAnalog},
    {"layouts", "a page's scaffold layouts: status, issues, molecules; on a molecule, where it is used", kNoAnalog},
    {"body", "a part's package body: sha256, box, the parts that share it, measured facts", kNoAnalog},
    {"health", "unresolved health issues", kNoAnalog},
    {"trending", "trending pages by composite score", kNoAnalog},
    {"attach", "upload images to a page's attachment store", kNoAnalog},
    {"verify", "sign a component verification record (or --retire one)", kNoAnalog},
    {"verification", "a component page's verification log", kNoAnalog},
    {"render", "no-chrome render URL for a page file", kNoAnalog},
};
// The pillar's summary in kPillars says that `body <sha256>` means "view", so that shorthand
// depends on this row keeping its name. The page table has a "body" verb too, which starts from a
// part instead of a hash.
constexpr Verb kBodyVerbs[] = {
    {"view", "a body's box, measured facts and check, and its parts (--all pages through them)", kNoAnalog},
    {"facts", "write measured facts (--dims L,W,H, --tol, --source, --file) and print the check", kNoAnalog},
};
// The summary of "wait" lists its exit codes, 0 to 3, which scripts can branch on; a change to
// those codes has to be repeated in this text, as nothing ties the two together.
constexpr Verb kModelVerbs[] = {
    {"status", "served models, newest build, policy", kNoAnalog},
    {"builds", "the page's builds, newest first", kNoAnalog},
    {"report", "one build: checks, sources, warnings, census", kNoAnalog},
    {"wait", "block until the build ends (exit 0/1/2/3)", kNoAnalog},
    {"rebuild", "queue a build now (page managers)", kNoAnalog},
    {"plan", "which recipe applies and what it reads", kNoAnalog},
    {"history", "which build moved which slot, and when", kNoAnalog},
    {"import", "bring the page's model into a Kestane library", kNoAnalog},
};
// Both summaries state what happens when an argument is left out: "list" shows the supported
// scaffolds unless --all is given, and "get" without a ref picks the supported one. This text has
// to follow those defaults if they change.
constexpr Verb kScaffoldsVerbs[] = {
    {"list", "the supported scaffolds; --all every one, --line MedMed|LrgMed|LrgLrg", kNoAnalog},
    {"get", "one scaffold's span, pins, contact grid, model files; no ref = the supported one; --out downloads", kNoAnalog},
};
// Only "search" has an analog. The meta table has a "search" of its own with the same analog, "gh
// search", so the two are told apart by pillar and summary alone.
constexpr Verb kDiscoverVerbs[] = {
    {"search", "full-text search", "gh search"},
    {"list", "list a section, no query needed", kNoAnalog},
    {"popular", "most popular pages", kNoAnalog},
    {"stale", "stale pages (admin)", kNoAnalog},
    {"find", "the wiki pages for what the user wants, best first", kNoAnalog},
    {"preview", "what would surface for a query, and why", kNoAnalog},
    {"gaps", "an org's app/skill pages with fewer than 3 discovery triggers", kNoAnalog},
    {"triggers", "show/manage a page's discovery triggers", kNoAnalog},
    {"suggest", "the one page to suggest for a prompt, when confident (local)", kNoAnalog},
    {"index", "the local discovery index the suggestions use", kNoAnalog},
    {"hook", "the automatic-discovery prompt hook: on | off | status", kNoAnalog},
};
// A small table needs no length written beside it: the pillar's view takes its size, 4 here, from
// the array type. Only the total in the static_assert has to be kept by hand.
constexpr Verb kShortcutVerbs[] = {
    {"claim", "claim a shortcut for a page (first claim wins)", kNoAnalog},
    {"resolve", "show what a shortcut resolves to", kNoAnalog},
    {"list", "list every claimed shortcut", kNoAnalog},
    {"release", "release a shortcut you claimed", kNoAnalog},
};
// Some names here also exist elsewhere with another scope: "reindex" in the repo table, "lint" in
// the pkg table, "health" in the page and meta tables. The "(admin)" in a summary is only words
// for the reader; a row has no field for the rights a verb needs.
constexpr Verb kAdminVerbs[] = {
    {"page-stats", "registry-wide page counts (admin)", kNoAnalog},
    {"clients", "client-version telemetry + drain-gate floors", kNoAnalog},
    {"score", "adjust a page's manual score", kNoAnalog},
    {"hard-delete", "permanently delete a page (prompts for the reference)", kNoAnalog},
    {"crawl", "run the health crawler", kNoAnalog},
    {"health", "registry health metrics", kNoAnalog},
    {"duplicate-slugs", "report cross-owner slug collisions", kNoAnalog},
    {"materialize-repos", "backfill browsable repos", kNoAnalog},
    {"owners-audit", "owner attribution audit", kNoAnalog},
    {"reattribute-commits", "re-attribute publish commits", kNoAnalog},
    {"reindex", "reindex a page", kNoAnalog},
    {"lint", "lint a page for conformance", kNoAnalog},
    {"score-list", "sortable/filterable scoring dashboard", kNoAnalog},
    {"scoring", "show or set the scoring weight config", kNoAnalog},
    {"feature", "boost/suppress/clear a page's feature flag", kNoAnalog},
    {"action-log", "admin action log, optionally scoped to a page", kNoAnalog},
};
// The rows describe one life cycle: "post" leaves a breadcrumb pending, "approve" or "reject"
// settles it, and "list" shows approved ones only. Who may act is given in brackets in the
// summaries, so a change of those rights means editing the text.
constexpr Verb kBreadcrumbVerbs[] = {
    {"list", "list approved breadcrumbs on a page", kNoAnalog},
    {"post", "drop a breadcrumb (pending until approved)", kNoAnalog},
    {"approve", "approve a pending breadcrumb (owner/admin)", kNoAnalog},
    {"reject", "reject a pending breadcrumb (owner/admin)", kNoAnalog},
    {"follow", "follow a breadcrumb to boost its rank", kNoAnalog},
    {"pin", "pin a breadcrumb to the top (owner)", kNoAnalog},
};
// "anchor" takes a page that is already a child, so by these summaries "add-child" comes first
// when a new page is to become the anchor.
constexpr Verb kFamilyVerbs[] = {
    {"show", "show a family's anchor and children", kNoAnalog},
    {"add-child", "add a child page to the family", kNoAnalog},
    {"remove-child", "remove a child page from the family", kNoAnalog},
    {"anchor", "set the family anchor (an existing child)", kNoAnalog},
};
// The active library can change through four of these verbs: "create" for the first library,
// "add", "set" with --active, and "activate". Their summaries have to stay in agreement when the
// rule for choosing it changes.
constexpr Verb kLibraryVerbs[] = {
    {"list", "your Cloud Libraries (active marker, items)", kNoAnalog},
    {"create", "create a library (first one becomes active)", kNoAnalog},
    {"show", "detail: items w/ resolved title/MPN/manufacturer", kNoAnalog},
    {"add", "add component pages, and make this the active library (idempotent; pg_ refs work)", kNoAnalog},
    {"remove", "remove an item (page untouched)", kNoAnalog},
    {"set", "rename/accent/description/--active", kNoAnalog},
    {"activate", "make it the one-click add target", kNoAnalog},
    {"duplicate", "copy a library with its items", kNoAnalog},
    {"delete", "delete a library (--confirm; pages untouched)", kNoAnalog},
    {"availability", "part x kicad/fusion/altium matrix w/ reasons", kNoAnalog},
    {"export", "print the export report + download the bundle", kNoAnalog},
    {"install", "export + stage + install into desktop KiCad (bridge)", kNoAnalog},
};
// "request", "status" and "watch" all accept a --batch, which the "batch" verb opens and closes,
// so the name of that option appears in several rows. "status" with --wait and "watch" both run
// until the requests end, but "watch" prints a line for each change.
constexpr Verb kPartVerbs[] = {
    {"lookup", "parts by ZPN (Zorv part number, pg_...), one or many, or a BOM's column with --file", kNoAnalog},
    {"request", "request one MPN, every part in --bom <file>, or one into --batch <id>; no email unless --email: this thread follows it", kNoAnalog},
    {"candidates", "the orderable part numbers behind a partial one", kNoAnalog},
    {"status", "one request, a --batch, or all of yours; --wait until it ends", kNoAnalog},
    {"watch", "follow requests or a --batch: a line per change, exit when each ends (for a background monitor)", kNoAnalog},
    {"batch", "open | close | list: a batch built part by part, one summary for the lot", kNoAnalog},
};
// These verbs are kept out of kPillars and counted by their own check. None of them shares a name
// with a pillar, which keeps a first word such as "status" or "share" from meaning both a verb and
// a group; check a new name against kPillars before adding it. The analogs here come from git, gh
// and npm alike.
constexpr Verb kMetaVerbs[] = {
    {"whoami", "print the current user/auth context", "gh auth status"},
    {"auth", "get/set the API token", "gh auth token"},
    {"config", "registry URL, token, insecure TLS", "git config"},
    {"alias", "define local command shortcuts", "gh alias"},
    {"secret", "manage a page's secrets (write-only)", "gh secret"},
    {"share", "share links for private pages: create, list, log, revoke", kNoAnalog},
    {"api", "raw authenticated API request", "gh api"},
    {"doctor", "diagnose setup + connectivity", "npm doctor"},
    {"health", "registry health", kNoAnalog},
    {"skills", "install/list/remove AI agent skills", kNoAnalog},
    {"self-update", "update to the latest published binary", kNoAnalog},
    {"status", "open-work rollup across the wiki", "gh status"},
    {"inbox", "notification feed w/ next actions; `inbox read` marks", kNoAnalog},
    {"brand", "an owner's brand guide: show, pull, push, set, confirm", kNoAnalog},
    {"search", "the registry's search box: words + key:value filters (in:docs finds the document and heading); --in <owner>/<slug> searches one page", "gh search"},
    {"settings", "an owner's shared NON-secret integration settings at <owner>/org-settings: show, get, set (members only)", kNoAnalog},
    {"activity", "private commit feed from this wiki's page repos; claim emails, --md report", kNoAnalog},
    {"widgets", "README widget catalog: registered ::name{} tags + attrs", kNoAnalog},
    {"watch", "show/set a page's notification watch (--all/--ignore/--default)", kNoAnalog},
    {"notifications", "show/set your account-wide notification default (--default/--clear)", kNoAnalog},
};

// The order here is the order help_pillars hands out. Each last field is a view of one of the
// tables above, so the tables must be declared first, and their static storage keeps the views
// valid for the whole run. The 17 is written by hand: an 18th pillar without raising it does not
// compile, while a number set too high would leave blank pillars at the end. Such a blank one has
// no verbs, so the total below would not reveal it.
constexpr std::array<Pillar, 17> kPillars{{
    {"repo", "operations on a page's file repository", "git", kRepoVerbs},
    {"pkg", "install, publish and manage packages", "npm", kPkgVerbs},
    {"release", "releases and downloadable binary assets", "gh release", kReleaseVerbs},
    {"issue", "page issues (aka discussions)", "gh issue", kIssueVerbs},
    {"pr", "pull requests against a page", "gh pr", kPrVerbs},
    {"branch", "branches on a page repo + live compare", "git branch", kBranchVerbs},
    {"page", "page hero, visibility, stars, stats", "gh repo", kPageVerbs},
    {"body", "package bodies shared by parts (`body <sha256>` = view)", kNoAnalog, kBodyVerbs},
    {"model", "a page's registry-built 3D models", kNoAnalog, kModelVerbs},
    {"scaffolds", "the boards layouts sit on (supported sizes first)", kNoAnalog, kScaffoldsVerbs},
    {"discover", "search and discovery", "gh search", kDiscoverVerbs},
    {"shortcut", "short aliases that resolve to a page", kNoAnalog, kShortcutVerbs},
    {"admin", "moderation, scoring, maintenance (superuser)", kNoAnalog, kAdminVerbs},
    {"breadcrumb", "third-party trail-markers on others' pages", kNoAnalog, kBreadcrumbVerbs},
    {"family", "parent/child page families (anchor + members)", kNoAnalog, kFamilyVerbs},
    {"library", "Cloud Libraries: component carts that export as EDA libraries", kNoAnalog, kLibraryVerbs},
    {"part", "parts by ZPN (Zorv part number), and requests for Zorv's factory to build a page for a part the wiki lacks",
     kNoAnalog, kPartVerbs},
}};

// Standing apart from the array, this pillar is absent from help_pillars and from verb_total. A
// full listing has to add it through meta_pillar, which brings 196 verbs to 216.
constexpr Pillar kMeta{"meta", "cross-cutting verbs", kNoAnalog, kMetaVerbs};

// Being constexpr, it can feed the static_assert, so the count costs nothing at run time.
constexpr std::size_t verb_total() {
  std::size_t n = 0;
  // Adds up table sizes in pillar order: 20 after repo, 51 after pkg, 63 after release, and so on
  // to 196 after part. A table that no pillar refers to adds nothing, so a new table shows up in
  // the total only once it is hooked into kPillars.
  for (const Pillar& p : kPillars) n += p.verbs.size();
  return n;
}
// Adding one row to any pillar's table makes the sum 197 and stops the build until this number is
// changed on purpose. It checks the sum only: moving a verb from one pillar to another, or
// replacing one row with another, still passes.
static_assert(verb_total() == 196);
// Checked separately because verb_total walks kPillars alone; a new cross-cutting verb changes
// this number and not the one above.
static_assert(kMeta.verbs.size() == 20);

}  // namespace

// Returns a view of the constant array, not a copy, so callers may keep it or references into it
// for the life of the program.
std::span<const Pillar> help_pillars() { return kPillars; }

// The reference is to a constant with static storage and stays valid for the whole run.
const Pillar& meta_pillar() { return kMeta; }

// Only pending is tested for, and whatever else comes in reads as "live". If VerbAvail gains
// another state, it would be reported as live until it gets a case here. The returned view points
// at a string literal, so it does not expire.
std::string_view avail_json_name(VerbAvail avail) { return avail == VerbAvail::pending ? "pending" : "live"; }

// Builds one object with four keys. The "ls" row of the repo table, for example, gives name "ls",
// its summary, analog "git ls-files" and the avail word for its state.
Json serialize_verb(const Verb& verb) {
  Json j = Json::object();
  j["name"] = verb.name;
  j["summary"] = verb.summary;
  // Written for verbs without an analog too, with kNoAnalog as the value, so the key is present in
  // each object and a consumer compares the value instead of testing for the key.
  j["analog"] = verb.analog;
  // Goes through avail_json_name so that the output holds a word and not the enum's number, which
  // would shift if the enumerators were reordered.
  j["avail"] = avail_json_name(verb.avail);
  return j;
}

// Nests the verbs inside their pillar, which keeps equal names such as the "delete" of repo and of
// branch apart in the output. It works for the meta pillar as well, since that has the same type.
Json serialize_pillar(const Pillar& pillar) {
  // Starting from an explicit array means a pillar without verbs still yields an empty list and
  // not a null.
  Json verbs = Json::array();
  // Appends in table order, so the branch pillar gives five objects from "list" to "compare".
  for (const Verb& v : pillar.verbs) verbs.push_back(serialize_verb(v));
  Json j = Json::object();
  j["name"] = pillar.name;
  j["summary"] = pillar.summary;
  j["analog"] = pillar.analog;
  // Moved because the array is not used again; this hands over the finished list without copying
  // each verb object.
  j["verbs"] = std::move(verbs);
  return j;
}

}  // namespace zw::help
