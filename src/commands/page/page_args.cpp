/*
 * Declares the grammar of the `page` subcommands and turns matched arguments into the typed values
 * that the commands take. build_page_command attaches one builder per subcommand; read_page_args
 * later takes the matches, picks the branch by subcommand name and reads each value by its
 * argument id. Ids and names are plain strings repeated in both halves, so a rename in a builder
 * needs the same rename in read_subcommand. Defaults, required values and exclusions are declared
 * in the builders, and the reading half relies on them instead of checking again.
 */
#include "commands/page/page_args.h"

#include <fmt/core.h>

#include "args/messages.h"
#include "client/deployment.h"
#include "commands/common/page_reference_arg.h"

namespace zw::page {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Matches;
using cli::args::PossibleValue;
using cli::args::StrictReader;

namespace {

// The largest std::uint32_t, 2^32 - 1. It bounds `--retire`, whose value read_subcommand narrows
// to 32 bits without a check of its own.
constexpr std::uint64_t kU32Max = 4294967295ULL;

// Used by `bom` and by the commands built with short_reference_only. Being a literal, it outlives
// the help rows that keep a view of it.
constexpr std::string_view kShortReferenceHelp =
    "Page reference: <owner>/<slug>, a bare unambiguous slug, or a pg_ public id";
constexpr std::string_view kReferencesHelp =
    "One or more page references: <owner>/<slug>, a bare unambiguous slug, or a pg_ public id";

// The values edit's `--type` accepts. Hardware is left out, in line with the option's help, which
// says that hardware pages cannot change type.
constexpr PossibleValue kEditTypes[] = {{"app", ""}, {"skill", ""}, {"bootstrap", ""}};
constexpr PossibleValue kShareRoles[] = {{"read", ""}, {"write", ""}};

// The page reference positional with another help text.
Arg reference_arg(std::string_view help) {
  // Starts from the shared positional, so everything but the help text stays as in the other
  // commands and the reader can still ask for `reference`. The help is stored as a view: pass text
  // that lives as long as the parser.
  Arg a = page_reference_arg();
  a.help = help;
  return a;
}

// Fixes the order of four texts that are easy to mix up: the id the reader asks for, the long name
// typed after `--`, the value name shown in help, and the help itself. Id and long name may
// differ, as with `tags` and `--tag`.
Arg option(std::string_view id, std::string_view long_name, std::string_view value_name, std::string_view help) {
  return Arg::option(id, long_name, help).named(value_name);
}

// The help rows keep string_views, so texts built at run time live here for the process.
std::string_view stars_about() {
  // Built on the first call and reused afterwards; a plain local string would leave the returned
  // view dangling.
  static const std::string text =
      fmt::format("List the pages you've starred (web: {}/users/<handle>/stars)", deployment::kPublicWebHost);
  return text;
}

Command delete_command() {
  Command c("delete");
  c.about_text(
      "Delete a page (soft by default; alias of `repo delete`). A duplicate of another page: `page merge` it instead "
      "(a delete breaks every link and install)");
  c.arg(page_reference_arg());
  c.arg(Arg::flag("confirm", "confirm", "Required for this destructive action; re-run with --confirm once you are sure"));
  // The need for `--confirm` stands in the help text only, not as a rule of this grammar. Both
  // flags are handed on as given.
  c.arg(Arg::flag("hard", "hard",
                  "Permanently delete (unrecoverable), requires --confirm; prompts for the exact <owner>/<slug> (type, "
                  "paste, or pipe it)"));
  // Tied to `--hard` because its value answers that flag's prompt; a soft delete has no such
  // prompt to skip.
  c.arg(option("confirm_hard", "confirm-hard", "OWNER/SLUG",
               "Skip the --hard prompt by passing the exact <owner>/<slug> (or the page URL) here; for scripts and "
               "--json")
            .needs({"hard"}));
  return c;
}

Command merge_command() {
  Command c("merge");
  c.about_text(
      "Retire a duplicate page into the page kept: its address redirects there (web, API, files, installs, "
      "dependencies) and the kept page lists its part number. Use this, not delete, for duplicates; `repo undelete` "
      "reverses it");
  // Two forms share this command: a reference together with `--into`, or `--file` without a
  // reference. The three rules on this positional encode that: `page merge acme/old` is refused
  // for want of `--into`, `page merge` for want of a reference or a file, and a reference beside
  // `--file` is a conflict.
  c.arg(Arg::positional("reference", "The page to retire: <owner>/<slug> (omit with --file)")
            .named("REFERENCE")
            .required_unless({"file"})
            .conflicts({"file"})
            .needs({"into"}));
  c.arg(option("into", "into", "OWNER/SLUG",
               "The page to keep: <owner>/<slug>. Both must be yours to manage and of the same type; a public page "
               "cannot merge into a private one"));
  // The 100 in this text is written by hand and has to follow kMergesPerCall if that constant
  // changes.
  c.arg(option("file", "file", "FILE",
               "Many merges: a CSV/TSV with from,into columns, or a JSON list of {\"from\",\"into\"} (- reads stdin). "
               "Sent 100 per call; a refused merge does not stop the rest. At most 64 MiB"));
  c.arg(Arg::flag("dry_run", "dry-run", "Check every merge without changing anything"));
  return c;
}

Command undelete_command() {
  Command c("undelete");
  c.about_text("Restore a soft-deleted page (alias of `repo undelete`)");
  c.arg(page_reference_arg());
  // Only records what the user asserts; the flag is passed on as a plain boolean.
  c.arg(Arg::flag("confirm_not_bloat", "confirm-not-bloat", "Assert the page is NOT resurrected bloat (see repo undelete)"));
  return c;
}

Command create_command() {
  Command c("create");
  c.about_text("Create a page (no package/tarball)");
  c.arg(Arg::positional("slug", "New page slug (kebab-case; the owner comes from your identity or --org)")
            .named("SLUG")
            .required());
  // The id carries an underscore to match the field `type_`, while users type `--type`. No value
  // list is declared, so the alias `component` is handed on as typed and is not turned into
  // `hardware` here.
  c.arg(option("type_", "type", "TYPE", "Page type: app | skill | hardware (legacy alias: component) | bootstrap")
            .required());
  c.arg(option("brief", "brief", "BRIEF", "One-line summary shown in listings and search").required());
  c.arg(option("title", "title", "TITLE", "Display title (default: humanized from the slug)"));
  // The default means that a value is present even if the user gives none. That is why
  // read_subcommand can use required_text for it although the option is not marked required.
  c.arg(option("version", "version", "VERSION", "Exact release version, its own positional (never <ref>@<ver>)")
            .defaults_to("0.1.0"));
  c.arg(option("org", "org", "ORG", "Create under an org, by HANDLE (e.g. \"zorv\"), not display name"));
  c.arg(Arg::flag("private", "private", "Create the page private"));
  // Free text to the grammar: the list of kinds is only in the help, so a new kind needs no change
  // to a value table here.
  c.arg(option("kind", "kind", "KIND",
               "Hardware kind: component | molecule | board | project | equipment | group (board = PCBs / board "
               "assemblies; molecule = a board with Zorv machine pins: its page holds sources only and the registry "
               "builds the GLB, footprint and symbol, so publish it with zorv/molecule-publish; group = a set of "
               "parts, tier class|series|cad)"));
  // Required, so a create without a reason stops while the arguments are parsed. The grammar sees
  // only whether a text was given; it does not judge placeholders.
  c.arg(option("because", "because", "BECAUSE",
               "Why no existing page is the right home for this content (the wiki-bloat question, zorv/wiki#106). "
               "Answered BEFORE anything is created; placeholder justifications are rejected")
            .required());
  // Optional here, and the minimum length is help text only, so a headline of 3 characters passes
  // the grammar and is handed on.
  c.arg(option("headline", "headline", "HEADLINE",
               "Hero billboard headline (>= 4 chars). The server requires a hero at create "
               "(HERO_REQUIRED_AT_CREATE); it composes a billboard from headline + subhead immediately"));
  c.arg(option("subhead", "subhead", "SUBHEAD", "Hero billboard subhead (>= 8 chars; one line on what the user gets)"));
  c.arg(option("screenshot", "screenshot", "SCREENSHOT",
               "Optional hero screenshot: repo-relative path, composes into the billboard once the file is pushed"));
  // Two flags carry three states: title bar wanted, title bar refused, and neither given, which
  // leaves the server's default in force. A single boolean could not tell the last two apart. The
  // conflict rules out the fourth combination.
  c.arg(Arg::flag("chrome", "chrome",
                  "Billboard: draw the \"Zorv webview\" title bar around the screenshot (the server's default for "
                  "app/skill/bootstrap; hardware defaults to none). Writes hero.chrome: true")
            .conflicts({"no_chrome"}));
  c.arg(Arg::flag("no_chrome", "no-chrome",
                  "Billboard: no title bar; the screenshot sits in a clean rounded, drop-shadowed panel (right for a "
                  "part render or board photo). Writes hero.chrome: false"));
  // Whether this is needed depends on the value of `--kind`. The grammar declares no such rule
  // between the two options, so a missing number is passed on as an absent value.
  c.arg(option("mpn", "mpn", "MPN",
               "Manufacturer part number, required for component-KIND hardware pages (writes component.mpn; "
               "molecule/project/equipment/group derive an identifier from the slug and do not need it)"));
  c.arg(option("source", "source", "SOURCE",
               "EDA/source provenance for hardware pages: which tool this page came from. Suggested: kicad, fusion, "
               "eagle, altium, easyeda, snapmagic, ultra-librarian, cse, part-gleaner, tscircuit, zorv-symbol, "
               "zorv-footprint, qx4lm (unknown tools pass through). `tool@version` sets the version too"));
  c.arg(option("source_url", "source-url", "SOURCE_URL", "Source URL for the provenance row (implies the object form)"));
  // Takes text, not a boolean, because the answer is either a part number or the word `false`. An
  // absent option is a third case: the user said nothing about this distributor. The next two
  // options work the same way.
  c.arg(option("mouser", "mouser", "MOUSER",
               "Mouser part number (component.distributor_links.mouser), or `false` when Mouser genuinely does not "
               "carry the part"));
  c.arg(option("digikey", "digikey", "DIGIKEY", "DigiKey part number, or `false`"));
  c.arg(option("lcsc", "lcsc", "LCSC", "LCSC C-number, or `false`"));
  // Each use adds one KEY=PART@URL text. The grammar does not split it, so the whole text reaches
  // the command as one entry of `suppliers`.
  c.arg(option("suppliers", "supplier", "KEY=PART@URL",
               "A direct supplier, as <key>=<part>@<https url> (repeatable), e.g. "
               "manufacturer=SPE-M3-12-P@https://supplier.example/... A new part needs at least one distributor "
               "number or one direct supplier. Without any of these flags, component.distributor_links is read from "
               "./package.json or ./page.json when present")
            .repeatable());
  // The id is plural and the long name singular: each `--trigger` adds one phrase to the list. The
  // minimum of 3 is not a rule of the grammar, since it depends on the page type.
  c.arg(option("triggers", "trigger", "PHRASE",
               "A discovery trigger: a short everyday phrase a user would say that should find this page "
               "(repeatable). App and skill pages need at least 3; without them `discover find` and the discovery "
               "prompt hook never return the page. A bare \"use <slug>\" does not count")
            .repeatable());
  return c;
}

Command edit_command() {
  Command c("edit");
  c.about_text("Edit page metadata (title / brief / tags) in one authenticated call");
  c.arg(page_reference_arg());
  c.arg(option("title", "title", "TITLE", "Title text"));
  c.arg(option("brief", "brief", "BRIEF", "One-line summary shown in listings and search"));
  // The tags given replace the old set, so `--tag a --tag b` leaves the page with those two. To
  // add one tag, the user has to repeat the existing ones.
  c.arg(option("tags", "tag", "TAGS", "Replace the tag set (repeatable; the full set you pass becomes the tags)")
            .repeatable());
  c.arg(option("changelog", "changelog", "CHANGELOG",
               "Commit message for the page.json change (auto-composed if omitted)"));
  c.arg(option("source", "source", "SOURCE", "EDA/source provenance (see page create --source); `tool@version` accepted"));
  c.arg(option("source_url", "source-url", "SOURCE_URL", "Source URL for the provenance row"));
  // The id is `page_type` here but `type_` in create, although both are typed as `--type`. Each
  // has to match the id that its own branch in read_subcommand asks for.
  c.arg(option("page_type", "type", "TYPE",
               "Change the page's type; it keeps its id, stars, installs, issues, releases, hero and history (page "
               "managers; hardware pages cannot change)")
            .one_of(kEditTypes));
  // Bound to `--type` and refused beside the other metadata edits, because only the type change
  // can be tried without being made. With `--title` allowed here, a user could take a real edit
  // for a trial. A new option for edit needs a decision on whether it joins this list.
  c.arg(Arg::flag("dry_run", "dry-run", "With --type: say what would change without changing it")
            .conflicts({"title", "brief", "tags", "source", "source_url"})
            .needs({"page_type"}));
  return c;
}

Command author_command() {
  Command c("author");
  c.about_text("Claim a page's author credit (default: yourself; --user is admin-only)");
  c.arg(page_reference_arg());
  // Leaving this out is how a user claims a page for themselves. It reaches the command as an
  // absent value, not as the user's own handle.
  c.arg(option("user", "user", "USER",
               "Assign author credit to another user by HANDLE (admin-only). Omit to claim the page for yourself"));
  return c;
}

Command hero_command() {
  Command c("hero");
  c.about_text("Set the hero (billboard or static, or --clear); with no flags, show its status");
  // The reference is the one argument every form shares. No option below is marked required,
  // because a call with the reference alone asks for the hero's status.
  c.arg(page_reference_arg());
  c.arg(option("headline", "headline", "HEADLINE", "Billboard headline (>= 4 chars)"));
  c.arg(option("subhead", "subhead", "SUBHEAD", "Billboard subhead (>= 8 chars; one line on what the user gets)"));
  c.arg(option("screenshot", "screenshot", "SCREENSHOT",
               "Repo-relative screenshot path; composes into the billboard once pushed"));
  c.arg(option("image", "image", "IMAGE",
               "Repo-relative path to a studio-stamped hero PNG (push the file first; page-repo path, never a local "
               "one). A local file read for it is at most 10 MiB, the image attachment cap"));
  c.arg(option("accent", "accent", "ACCENT", "Accent color hex for the billboard"));
  // The same pair of flags as in create: neither one given is a state of its own and leaves the
  // server's default.
  c.arg(Arg::flag("chrome", "chrome",
                  "Billboard: draw the \"Zorv webview\" title bar around the screenshot (the server's default for "
                  "app/skill/bootstrap; hardware defaults to none)")
            .conflicts({"no_chrome"}));
  c.arg(Arg::flag("no_chrome", "no-chrome",
                  "Billboard: no title bar; the screenshot sits in a clean rounded, drop-shadowed panel (right for a "
                  "part render or board photo)"));
  c.arg(Arg::flag("clear", "clear", "Clear the flag/value back to neutral"));
  return c;
}

Command workspace_command() {
  Command c("workspace");
  c.about_text(
      "Print a project's shared Kestane workspace (kestane/workspace.json) resolved: the pane tree, each app's "
      "availability, and the apply command. A bare ref means the main bench; <ref>#kestane/workspaces/<name>.json "
      "selects a variant. On a bare ref the variants are listed underneath");
  // The part after `#` belongs to the same argument and is not split here:
  // `acme/rig#kestane/workspaces/test.json` is read as one reference text.
  c.arg(reference_arg(
      "Page reference: <owner>/<slug>, a bare unambiguous slug, or a pg_ public id (rename-proof; shown as "
      "\"Permanent link\" on the page); append #<path> for a bench variant"));
  return c;
}

Command share_command() {
  Command c("share");
  c.about_text(
      "Grant a user access to a page, or remove a grant with --remove. A read grant (the default) lets them read a "
      "private page, its files and releases, and install its package; a write grant also lets them push files and "
      "publish new versions (pkg publish --owner). A grantee is never a manager: visibility, grants, transfer, "
      "rename and delete stay with the owner, and everyone else keeps the uniform 404. Grants need an Zorv account "
      "the person has signed in with. For someone without one (a customer, an applicant), make a share link "
      "instead: `zorv-wiki share create <ref> --note \"<who>\" --browsers N`");
  c.arg(page_reference_arg());
  c.arg(option("user", "user", "USER", "Wiki handle to grant (a leading @ is accepted)").required());
  // A removal has no role to set, and a folder grant gives read access only, hence the two
  // conflicts. There is no declared default: an absent role lets the command tell "not stated"
  // from an explicit read, which matters when a live grant already has another role.
  c.arg(option("role", "role", "ROLE",
               "read (the default for a new grant) or write (push files, publish new versions). Granting again with "
               "another role changes it")
            .one_of(kShareRoles)
            .conflicts({"remove", "path"}));
  // May be combined with `--remove`, where it limits the removal to the folders named; without it
  // the removal takes everything the user holds on the page.
  c.arg(option("path", "path", "FOLDER",
               "Let them read only this folder of a private page (its files, sub-readme and subfolders), nothing "
               "else on the page. Repeatable")
            .repeatable());
  // Read as text because both `30d` and `30` are accepted. The range of 1 to 365 days is stated in
  // the help and not declared as a rule here. The conflicts keep an end date from being set and
  // cleared, or set and removed with its grant, in one call.
  c.arg(option("expires", "expires", "DAYS",
               "The grant ends after this many days, 1 to 365 (`30d` or `30`); whole-page and folder grants alike. "
               "Left out, a live grant keeps its end date")
            .conflicts({"remove", "no_expiry"}));
  // Separate from `--expires` because leaving both out has its own meaning: a live grant keeps the
  // end date it has.
  c.arg(Arg::flag("no_expiry", "no-expiry", "Clear the grant's end date, so it lasts until removed")
            .conflicts({"remove"}));
  c.arg(Arg::flag("remove", "remove",
                  "Remove this user's grant instead of adding one; with --path, only those folders (without it, "
                  "everything they hold on the page)"));
  return c;
}

// Builds a subcommand whose sole argument is the shared page reference. Both views go into the
// command as they are, so callers pass literals.
Command reference_only(std::string_view name, std::string_view about) {
  Command c(name);
  c.about_text(about);
  c.arg(page_reference_arg());
  return c;
}

// The same shape as reference_only, with the short help text in place of the shared one.
Command short_reference_only(std::string_view name, std::string_view about) {
  Command c(name);
  c.about_text(about);
  c.arg(reference_arg(kShortReferenceHelp));
  return c;
}

Command visibility_command() {
  Command c("visibility");
  c.about_text(
      "Show or set visibility (source / releases axes, or a --preset). To let someone outside Zorv read a private "
      "page, create a share link instead: `zorv-wiki share create <owner>/<slug> --note \"<who it's for>\"`");
  // Needed only for the one-page form; either batch option lifts the requirement. The reader
  // therefore takes it as an optional value.
  c.arg(Arg::positional("reference",
                        "Page reference: <owner>/<slug>, a bare unambiguous slug, or a pg_ public id (rename-proof; "
                        "shown as \"Permanent link\" on the page); omit in batch mode (--batch / --batch-file)")
            .named("REFERENCE")
            .required_unless({"batch", "batch_file"}));
  // Batch mode needs this value, but the grammar cannot simply demand it: the one-page form may
  // leave it out to show the current state or to set only other axes. It is handed on as an
  // optional text.
  c.arg(Arg::positional("value", "public | private (the page itself); REQUIRED in batch mode").named("VALUE"));
  // The refs stay one comma-separated text at this point, and `-` is passed on as an ordinary
  // value; no input is read while the grammar is built or matched against this option.
  c.arg(option("batch", "batch", "REFS",
               "Batch mode: comma-separated page refs (owner/slug), or `-` to read refs from stdin (one per line or "
               "comma-separated). Every ref is manage-checked individually; per-ref failures are reported, the rest "
               "still apply. Only the page axis (public|private) is batchable"));
  c.arg(option("batch_file", "batch-file", "PATH",
               "Batch mode: read refs from a file (one per line; # comments and blank lines ignored; at most 64 MiB). "
               "Combines with --batch"));
  // Each axis has two opposite flags, so that giving neither leaves that axis unmentioned. A
  // single boolean could not tell "make private" from "leave as it is". The source flags below
  // follow the same pattern.
  c.arg(Arg::flag("public_releases", "public-releases", "Make release assets downloadable by anyone"));
  c.arg(Arg::flag("private_releases", "private-releases", "Restrict release assets to those with page access"));
  c.arg(Arg::flag("hide_source", "hide-source", "Hide the page repo files (sealed source)"));
  c.arg(Arg::flag("show_source", "show-source", "Make the page repo files visible"));
  c.arg(option("pkg", "pkg", "PKG", "installable-package visibility: public | private"));
  // Aliases are not resolved here: `public` arrives as `public`, not as `open`, so whoever reads
  // the preset has to know both words.
  c.arg(option("preset", "preset", "PRESET", "open (alias: public) | licensed | private (alias: preview)"));
  return c;
}

Command sensitive_command() {
  Command c("sensitive");
  c.about_text("Flag (or --clear) a page as sensitive; clearing is human-gated");
  c.arg(page_reference_arg());
  // `--set` and `--clear` exclude each other, but neither is required, so a call with just the
  // reference parses and leaves both booleans false.
  c.arg(Arg::flag("set", "set",
                  "Flag the page sensitive: widening visibility (and clearing the flag) then requires a human "
                  "approval from the page's Visibility panel in a browser")
            .conflicts({"clear"}));
  // Belongs to setting the flag. Since `--set` excludes `--clear`, needing `--set` also keeps a
  // reason from being given with `--clear`.
  c.arg(option("reason", "reason", "REASON", "Why it's flagged (recorded, shown to reviewers)").needs({"set"}));
  c.arg(Arg::flag("clear", "clear",
                  "Request the flag be cleared. This is human-gated by design: the call files a pending approval "
                  "request and stops (APPROVAL_REQUIRED)"));
  return c;
}

Command star_command() {
  Command c("star");
  c.about_text("Star (or --remove unstar) a page");
  c.arg(page_reference_arg());
  // One command serves both directions: without this flag the page is starred, with it the star is
  // taken away.
  c.arg(Arg::flag("remove", "remove", "Remove/undo instead of add"));
  return c;
}

// For listings about the user that take no page. `about` is kept as a view, so run-time text has
// to be stored the way stars_about does it.
Command no_arguments(std::string_view name, std::string_view about) {
  Command c(name);
  c.about_text(about);
  return c;
}

Command bounds_command() {
  Command c("bounds");
  c.about_text(
      "A page's 3D model size and extents (mm, the model's own frame; molecules are Z up), measured by the wiki: no "
      "GLB download. Several refs ask in one call");
  // Takes one or more references under the plural id `references`, so the shared positional is not
  // used here. `required` is what keeps the list from being empty, because the reader does not
  // test for that.
  c.arg(Arg::positional("references", kReferencesHelp).named("REFERENCES").many().required());
  return c;
}

Command bom_command() {
  Command c("bom");
  c.about_text(
      "The bill of materials a board, molecule or project ships, each line matched to its part on the wiki, with "
      "what it costs where a price is on file");
  c.arg(reference_arg(kShortReferenceHelp));
  // CSV and JSON would each take over the whole output, so only one of them can be asked for.
  c.arg(Arg::flag("csv", "csv", "Print it as CSV, under column names the wiki reads back").conflicts({"json"}));
  return c;
}

Command thumbnail_command() {
  Command c("thumbnail");
  c.about_text(
      "Download a page's small picture: a part's 512 px square when it has one, else the page's hero at 720 px "
      "wide. Several refs save into one folder");
  c.arg(Arg::positional("references", kReferencesHelp).named("REFERENCES").many().required());
  // Kept as typed, since a final `/` carries meaning: `pics/` names a folder even if it does not
  // exist yet, while `pics` may name a file. It conflicts with `--url` because that form prints an
  // address and saves nothing.
  c.arg(option("out", "out", "PATH",
               "Where to save it: a file, or a folder (existing, or ending in /). With several refs, always a folder. "
               "Default: <slug>.<ext> here, the extension taken from what the wiki sends (webp, png, jpg, svg)")
            .short_flag('o')
            .conflicts({"url"}));
  // Turns the fallback off: without this flag a page that has no square picture yields its hero,
  // with it the same page is an error.
  c.arg(Arg::flag("square", "square",
                  "Only a square thumbnail; a page without one is an error (THUMBNAIL_NONE) instead of its hero"));
  c.arg(Arg::flag("url", "url", "Print the picture's full URL instead of downloading it"));
  return c;
}

Command trending_command() {
  Command c("trending");
  c.about_text("Trending pages, ranked");
  // Declared as a whole number, so the reader uses `whole` and passes on an absent limit as
  // absent. Unlike `--retire`, it declares no range of its own.
  c.arg(option("limit", "limit", "LIMIT", "Maximum rows to return").whole());
  // The third id behind `--type` in these builders, after `type_` and `page_type`. Here it narrows
  // a listing and does not describe or change a page.
  c.arg(option("type_filter", "type", "TYPE_FILTER",
               "Filter by page type: app | skill | hardware (legacy alias component) | bootstrap"));
  return c;
}

Command attach_command() {
  Command c("attach");
  c.about_text("Upload image(s) to a page's attachment store; prints the wiki URLs");
  c.arg(page_reference_arg());
  // The type and size limits in this text are not rules of the grammar. Paths are collected as
  // texts under the id `files`, at least one of them.
  c.arg(Arg::positional("files", "Image files (png/jpg/jpeg/webp/gif, 10 MB each)").named("FILES").many().required());
  // Carries the user's consent only. Neither the kind of file nor the page's visibility is known
  // while arguments are parsed, so the flag cannot be required here.
  c.arg(Arg::flag("public_ok", "public-ok",
                  "A non-image file on a public page stops before upload (anyone can download it); add this if it is "
                  "meant to be public"));
  c.arg(option("allow_secret", "allow-secret", "SUBSTRING",
               "False positive in the secret scan on a public page: a substring of the flagged line"));
  return c;
}

Command verify_command() {
  Command c("verify");
  c.about_text(
      "Sign a verification record for a component page (you, today, file hashes at HEAD), or --retire one");
  c.arg(page_reference_arg());
  // Signing needs a title and retiring refuses one: `--retire` lifts the requirement here and
  // lists `title` among its conflicts below. The two rules have to change together.
  c.arg(option("title", "title", "TITLE",
               "What was checked, e.g. \"Footprint matches the land pattern\" (required unless --retire)")
            .required_unless({"retire"}));
  c.arg(option("scope", "scope", "SCOPE", "What the record covers (repeatable): footprint, symbol, model, pinout, ...")
            .repeatable());
  c.arg(option("variant", "variant", "VARIANT", "A variant (MPN) it applies to (repeatable); none means every variant")
            .repeatable());
  // The prefix is part of the value: `fail:pin 3` is one entry, and a text without a prefix stands
  // for a pass.
  c.arg(option("check", "check", "CHECK",
               "A check made (repeatable); prefix \"fail:\" or \"note:\" for those results, pass otherwise")
            .repeatable());
  c.arg(option("evidence", "evidence", "EVIDENCE",
               "Evidence as \"label=href\" (repeatable): an https URL or a path in the page's repo")
            .repeatable());
  // Not required, because leaving it out has a meaning of its own: the design files are pinned by
  // default.
  c.arg(option("file", "file", "FILE",
               "A repo file to pin by its hash (repeatable); default: the design files (symbol, footprint, 3D model, "
               "library)")
            .repeatable());
  // States its conflict with `--retire` on this side, which is why `open` is not in the conflict
  // list of `--retire`.
  c.arg(Arg::flag("open", "open", "Record an open problem instead of a verification").conflicts({"retire"}));
  // Excludes each option that describes a new record. Together with the conflict on `--open`, that
  // leaves a retiring call with the reference, the index and, if wanted, `--note`. An option added
  // for new records belongs in this list too.
  c.arg(option("retire", "retire", "INDEX",
               "Retire record N (from `page verification`): a verification that no longer stands, or an open item "
               "that was fixed. It stays in the log")
            .whole(0, kU32Max)
            .conflicts({"title", "scope", "variant", "check", "evidence", "file"}));
  c.arg(option("note", "note", "NOTE", "Why the record is retired (with --retire)").needs({"retire"}));
  return c;
}

Command render_command() {
  Command c("render");
  c.about_text("Get the no-chrome public render URL for a page file (e.g. privacy.html)");
  c.arg(page_reference_arg());
  // Declared after the page reference because positionals are filled in this order: first the
  // page, then the file on it.
  c.arg(Arg::positional("path", "File to render, e.g. privacy.html").named("PATH").required());
  return c;
}

// Lets a finished command gain an alias inside the chain of subcommand calls. read_subcommand has
// no branch for aliases, so the matches have to carry the main name, for example `stats` when the
// user typed `view`.
Command alias_of(Command c, std::string_view alias) {
  c.alias(alias);
  return c;
}

// ---- reading

Result<PageCommand> read_subcommand(std::string_view name, const StrictReader& r) {
  // The first branch whose name matches returns. The short forms fill their struct by position, so
  // the reads must follow the order of its fields: in Delete, `confirm` and `hard` are both
  // booleans, and swapping them would compile and change what the command does. ZW_TRY returns
  // early with the error if a required text cannot be read.
  if (name == Delete::kName)
    return PageCommand{
        Delete{ZW_TRY(r.required_text("reference")), r.flag("confirm"), r.flag("hard"), r.text("confirm_hard")}};
  // The reference is read as optional, because the `--file` form has none.
  if (name == Merge::kName)
    return PageCommand{Merge{r.text("reference"), r.text("into"), r.text("file"), r.flag("dry_run")}};
  if (name == Undelete::kName)
    return PageCommand{Undelete{ZW_TRY(r.required_text("reference")), r.flag("confirm_not_bloat")}};
  // Assigned field by name: with this many optional texts side by side, a positional list would
  // still compile with two of them swapped.
  if (name == Create::kName) {
    Create c;
    c.slug = ZW_TRY(r.required_text("slug"));
    c.type_ = ZW_TRY(r.required_text("type_"));
    c.brief = ZW_TRY(r.required_text("brief"));
    c.title = r.text("title");
    c.version = ZW_TRY(r.required_text("version"));
    c.org = r.text("org");
    c.private_ = r.flag("private");
    c.kind = r.text("kind");
    c.because = ZW_TRY(r.required_text("because"));
    c.headline = r.text("headline");
    c.subhead = r.text("subhead");
    c.screenshot = r.text("screenshot");
    // Both flags are kept instead of being folded into one, so the state with neither given
    // survives up to the command.
    c.chrome = r.flag("chrome");
    c.no_chrome = r.flag("no_chrome");
    c.mpn = r.text("mpn");
    c.source = r.text("source");
    c.source_url = r.text("source_url");
    c.mouser = r.text("mouser");
    c.digikey = r.text("digikey");
    c.lcsc = r.text("lcsc");
    c.suppliers = r.texts("suppliers");
    c.triggers = r.texts("triggers");
    return PageCommand{std::move(c)};
  }
  // Title, brief, source and the rest stay optional, so an option the user left out can be told
  // from one that carries a new value.
  if (name == Edit::kName) {
    Edit e;
    e.reference = ZW_TRY(r.required_text("reference"));
    e.title = r.text("title");
    e.brief = r.text("brief");
    e.tags = r.texts("tags");
    e.changelog = r.text("changelog");
    e.source = r.text("source");
    e.source_url = r.text("source_url");
    e.page_type = r.text("page_type");
    e.dry_run = r.flag("dry_run");
    return PageCommand{std::move(e)};
  }
  if (name == Author::kName) return PageCommand{Author{ZW_TRY(r.required_text("reference")), r.text("user")}};
  if (name == Hero::kName) {
    Hero h;
    h.reference = ZW_TRY(r.required_text("reference"));
    h.headline = r.text("headline");
    h.subhead = r.text("subhead");
    h.screenshot = r.text("screenshot");
    h.image = r.text("image");
    h.accent = r.text("accent");
    h.chrome = r.flag("chrome");
    h.no_chrome = r.flag("no_chrome");
    h.clear = r.flag("clear");
    return PageCommand{std::move(h)};
  }
  if (name == Workspace::kName) return PageCommand{Workspace{ZW_TRY(r.required_text("reference"))}};
  if (name == Share::kName) {
    Share s;
    s.reference = ZW_TRY(r.required_text("reference"));
    // The user is required for granting and for removing alike, so it is read the same way
    // whatever the other flags say.
    s.user = ZW_TRY(r.required_text("user"));
    s.role = r.text("role");
    s.path = r.texts("path");
    s.expires = r.text("expires");
    s.no_expiry = r.flag("no_expiry");
    s.remove = r.flag("remove");
    return PageCommand{std::move(s)};
  }
  if (name == Shares::kName) return PageCommand{Shares{ZW_TRY(r.required_text("reference"))}};
  if (name == Visibility::kName) {
    Visibility v;
    // Absent in batch mode. This branch copies the fields as they are and does not decide between
    // the one-page and the batch form.
    v.reference = r.text("reference");
    v.value = r.text("value");
    v.batch = r.text("batch");
    v.batch_file = r.text("batch_file");
    v.public_releases = r.flag("public_releases");
    v.private_releases = r.flag("private_releases");
    v.hide_source = r.flag("hide_source");
    v.show_source = r.flag("show_source");
    v.pkg = r.text("pkg");
    v.preset = r.text("preset");
    return PageCommand{std::move(v)};
  }
  if (name == Sensitive::kName)
    return PageCommand{
        Sensitive{ZW_TRY(r.required_text("reference")), r.flag("set"), r.text("reason"), r.flag("clear")}};
  if (name == Star::kName) return PageCommand{Star{ZW_TRY(r.required_text("reference")), r.flag("remove")}};
  if (name == Stars::kName) return PageCommand{Stars{}};
  if (name == SharedWithMe::kName) return PageCommand{SharedWithMe{}};
  if (name == Stargazers::kName) return PageCommand{Stargazers{ZW_TRY(r.required_text("reference"))}};
  if (name == Stats::kName) return PageCommand{Stats{ZW_TRY(r.required_text("reference"))}};
  // `texts` hands back a plain list with no error to pass on; that at least one reference is there
  // rests on the `required` rule in bounds_command. Thumbnail and attach read their lists the same
  // way.
  if (name == Bounds::kName) return PageCommand{Bounds{r.texts("references")}};
  if (name == Bom::kName) return PageCommand{Bom{ZW_TRY(r.required_text("reference")), r.flag("csv")}};
  if (name == Thumbnail::kName)
    return PageCommand{Thumbnail{r.texts("references"), r.text("out"), r.flag("square"), r.flag("url")}};
  if (name == Layouts::kName) return PageCommand{Layouts{ZW_TRY(r.required_text("reference"))}};
  if (name == Body::kName) return PageCommand{Body{ZW_TRY(r.required_text("reference"))}};
  if (name == Health::kName) return PageCommand{Health{ZW_TRY(r.required_text("reference"))}};
  if (name == Trending::kName) return PageCommand{Trending{r.whole("limit"), r.text("type_filter")}};
  if (name == Attach::kName)
    return PageCommand{
        Attach{ZW_TRY(r.required_text("reference")), r.texts("files"), r.flag("public_ok"), r.text("allow_secret")}};
  if (name == Verify::kName) {
    Verify v;
    v.reference = ZW_TRY(r.required_text("reference"));
    // Optional in the struct, since a retiring call has no title; for a signing call the grammar
    // has already made sure that there is one.
    v.title = r.text("title");
    v.scope = r.texts("scope");
    v.variant = r.texts("variant");
    v.check = r.texts("check");
    v.evidence = r.texts("evidence");
    v.file = r.texts("file");
    v.open = r.flag("open");
    // The grammar holds --retire to 32 bits.
    if (auto n = r.whole("retire")) v.retire = static_cast<std::uint32_t>(*n);
    v.note = r.text("note");
    return PageCommand{std::move(v)};
  }
  if (name == Verification::kName) return PageCommand{Verification{ZW_TRY(r.required_text("reference"))}};
  if (name == Render::kName)
    return PageCommand{Render{ZW_TRY(r.required_text("reference")), ZW_TRY(r.required_text("path"))}};
  // Reached when the grammar offers a subcommand that has no branch above, so a new builder needs
  // a branch here as well. fmt::runtime skips the compile-time check of the format, so the message
  // template must fit the single argument `name`.
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

}  // namespace

// Extends its own copy of the command and returns it, so the caller has to use the result. The
// names given here as literals, such as "shares" or "verification", must equal the kName of the
// struct that read_subcommand compares with; a mismatch would show up only when that subcommand is
// run.
Command build_page_command(Command page) {
  page.subcommand(delete_command())
      .subcommand(merge_command())
      .subcommand(undelete_command())
      .subcommand(create_command())
      .subcommand(edit_command())
      .subcommand(author_command())
      .subcommand(hero_command())
      .subcommand(workspace_command())
      .subcommand(share_command())
      .subcommand(reference_only("shares", "List who holds grants on a page, with each grant's role (manager-only)"))
      .subcommand(visibility_command())
      .subcommand(sensitive_command())
      .subcommand(star_command())
      .subcommand(no_arguments("stars", stars_about()))
      .subcommand(alias_of(no_arguments("shared-with-me",
                                        "What other people shared WITH you: private pages, folders, and pages you "
                                        "opened through a share link (web: Shared with me). `page shares <ref>` is the "
                                        "other direction"),
                           "shared"))
      .subcommand(reference_only("stargazers", "Who starred a page, newest first (up to 500)"))
      .subcommand(alias_of(
          reference_only("stats", "Page info, popularity, metadata; `size` is the 3D model's box when the page has one"),
          "view"))
      .subcommand(bounds_command())
      .subcommand(bom_command())
      .subcommand(thumbnail_command())
      .subcommand(short_reference_only(
          "layouts",
          "A hardware page's scaffold layouts (layout.json v1): each one's status, issues and the molecules it places; "
          "on a molecule page, the layouts that place it (`used in`)"))
      .subcommand(short_reference_only(
          "body",
          "A part's package body: its sha256, box, the other parts on the same body, and what was measured about it. "
          "`zorv-wiki body <sha256>` lists the parts on it"))
      .subcommand(reference_only("health", "Unresolved health issues for a page"))
      .subcommand(trending_command())
      .subcommand(attach_command())
      .subcommand(verify_command())
      .subcommand(reference_only(
          "verification",
          "A component page's verification log: who verified what, when, and whether the pinned files still match"))
      .subcommand(render_command());
  return page;
}

Result<PageCommand> read_page_args(const Matches& page) {
  // Null when `page` was given without a subcommand. That has to be settled before the dereference
  // below.
  const Matches* sub = page.subcommand();
  if (sub == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  // The reader wraps the matches of the subcommand, not those of `page`, because the ids are
  // declared on the subcommands.
  return read_subcommand(page.subcommand_name(), StrictReader(*sub));
}

}  // namespace zw::page
