/*
 * Declares the command line of `pkg` and turns a parsed line into one typed record for the verb
 * chosen. The grammar functions run first, on the command definition; after parsing,
 * read_pkg_command finds the chosen verb and read_verb fills its struct. The two halves meet only
 * through strings: verb names and argument ids must be spelled alike in both. `dist-tag` repeats
 * the same pattern one level down, with its own grammar and reader. Values are passed on largely
 * as typed, leaving checks on their meaning to the verbs.
 */
#include "commands/pkg/pkg_args.h"

#include <fmt/core.h>

#include "args/messages.h"
#include "commands/common/page_reference_arg.h"

namespace zw::pkg {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Matches;

namespace {

// Shared by the message of `deprecate` and the one of `notes`, so a change of wording shows in the
// help of both.
constexpr std::string_view kCommitMessageHelp = "Commit message (page edits reuse it as the changelog, verbatim)";
constexpr std::string_view kLimitHelp = "Maximum rows to return";

Command verb(std::string_view name, std::string_view about) {
  Command c(name);
  c.about_text(about);
  return c;
}

// For verbs that act on one page. The reference is added before the caller's own arguments, in
// line with usage such as `<owner>/<slug>@<version> <tag>`, and the readers fetch it under the id
// `reference`.
Command reference_verb(std::string_view name, std::string_view about) {
  Command c = verb(name, about);
  c.arg(page_reference_arg());
  return c;
}

// Marked as a whole number to go with get_whole in the reader. The first string is the id, the
// second the long flag; here they are the same.
Arg limit_arg() { return Arg::option("limit", "limit", kLimitHelp).named("LIMIT").whole(); }

}  // namespace

// The names `add`, `rm` and `ls` are matched again in read_dist_tag_args, so a rename has to be
// made in both. Each sub-verb gets its arguments before it is moved into the parent, as the local
// is not to be used after that.
void dist_tag_grammar(Command& dist_tag) {
  constexpr std::string_view kTagHelp = "Dist-tag name (e.g. latest, beta)";
  Command add = reference_verb("add", "Tag a version: <owner>/<slug>@<version> <tag>");
  add.arg(Arg::positional("tag", kTagHelp).named("TAG").required());
  dist_tag.subcommand(std::move(add));
  Command rm = reference_verb("rm", "Remove a tag: <owner>/<slug> <tag>");
  rm.arg(Arg::positional("tag", kTagHelp).named("TAG").required());
  dist_tag.subcommand(std::move(rm));
  dist_tag.subcommand(reference_verb("ls", "List dist-tags: <owner>/<slug>"));
}

Result<DistTagCommand> read_dist_tag_args(const Matches& dist_tag) {
  const Matches* m = dist_tag.subcommand();
  // The grammar of `pkg` requires a sub-verb for `dist-tag`; this check keeps the reader from
  // following a null pointer if none was matched all the same.
  if (m == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  const std::string_view name = dist_tag.subcommand_name();
  // Braces evaluate their items from left to right, so with both values missing the error is the
  // one about the reference.
  if (name == "add") return DistTagCommand{dist_tag::Add{ZW_TRY(m->required_text("reference")), ZW_TRY(m->required_text("tag"))}};
  if (name == "rm") return DistTagCommand{dist_tag::Rm{ZW_TRY(m->required_text("reference")), ZW_TRY(m->required_text("tag"))}};
  if (name == "ls") return DistTagCommand{dist_tag::Ls{ZW_TRY(m->required_text("reference"))}};
  // The message is a format string that fmt does not check while compiling, hence fmt::runtime.
  // Its placeholders must fit the single name passed here, or fmt throws when the line runs.
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

// Verbs are added in the order of PkgCommand and kPkgVerbs. The static_assert in the header
// compares only the number of names, so a new verb needs its struct, its place in both lists, its
// definition here and its branch in read_verb.
void pkg_command_grammar(Command& pkg) {
  Command install = verb("install", "Install packages with their dependencies");
  // `install` and `add` take the same arguments from one shared grammar; only the record type
  // tells them apart later.
  install_args_grammar(install);
  pkg.subcommand(std::move(install));

  Command add = verb("add", "Add a package to the local manifest and install it");
  install_args_grammar(add);
  pkg.subcommand(std::move(add));

  Command uninstall = verb("uninstall", "Remove a package (and refuse if others depend on it)");
  // Not marked as required, so a bare `uninstall` parses and yields an empty list, which removes
  // nothing. For `update` below, the same empty list means every installed package.
  uninstall.arg(Arg::positional("refs", "Package references (<owner>/<slug>)")
                    .named("REFS")
                    .many());
  uninstall.arg(Arg::flag("force", "force", "Remove even if other installed packages depend on it"));
  pkg.subcommand(std::move(uninstall));

  Command permissions = verb("permissions",
                             "Composed agent-permission posture: managed autoMode + bash rules; --sweep folds "
                             "subsumed one-offs");
  permissions.arg(Arg::flag("sweep", "sweep",
                            "Fold one-off Bash rules subsumed by managed Bash(<bin>:*) wildcards out of settings.json "
                            "+ settings.local.json"));
  pkg.subcommand(std::move(permissions));

  Command update = verb("update", "Update installed packages to latest");
  update.arg(Arg::positional("refs",
                             "Package references (<owner>/<slug>); empty = sweep every installed package (tolerant: "
                             "skips and warns on per-package failures)")
                 .named("REFS")
                 .many());
  pkg.subcommand(std::move(update));

  Command outdated = verb("outdated", "Show installed packages with newer versions available");
  outdated.arg(Arg::flag("quiet", "quiet",
                         "Print nothing; exit non-zero when an installed package is behind the registry (for "
                         "hooks/scripts: a cheap staleness probe)"));
  pkg.subcommand(std::move(outdated));

  pkg.subcommand(verb("list", "List installed packages"));

  Command hero = verb("hero",
                      "Build a component page's annotated 3D hero (zorv-hero 1.4: pad outlines, silkscreen + pin 1, "
                      "signal names)");
  // The default in the help is not filled in by the grammar. Without the option the record holds
  // an empty optional, and the verb has to settle on the current directory. The other options that
  // name a default work the same way.
  hero.arg(Arg::option("path", "path", "Component page directory (default: current dir)").named("PATH"));
  hero.arg(Arg::flag("check", "check", "Only run the standard's checks against the hero already on disk"));
  hero.arg(Arg::flag("force", "force", "Rebuild even when the hero is current"));
  pkg.subcommand(std::move(hero));

  pkg.subcommand(reference_verb("why", "Explain why a package is installed"));

  Command link = reference_verb("link", "Point a slug at a local checkout");
  link.arg(Arg::option("path", "path", "Local checkout directory (default: current dir)").named("PATH"));
  pkg.subcommand(std::move(link));

  pkg.subcommand(reference_verb("unlink", "Restore a linked slug (remove the local-checkout link)"));
  pkg.subcommand(verb("audit", "Deprecation report over installed packages"));

  Command vouch = reference_verb("vouch", "Vouch for a page in one click, any page type (--remove to retract)");
  // The exclusion is declared on both arguments, and by id (`remove_user`), not by the flag as
  // typed (`--remove-user`).
  vouch.arg(Arg::flag("remove", "remove", "Remove/undo instead of add").conflicts({"remove_user"}));
  vouch.arg(Arg::option("remove_user", "remove-user",
                        "Admin: remove another user's vouch by handle (written to the audit log)")
                .named("HANDLE")
                .conflicts({"remove"}));
  pkg.subcommand(std::move(vouch));

  pkg.subcommand(reference_verb("vouches", "Who vouched for a page (newest 50; --json for one row per voucher)"));
  pkg.subcommand(reference_verb("secrets-list", "List a page's configured secret names (no values)"));
  pkg.subcommand(verb("ci", "Clean reinstall from the lockfile"));

  Command bootstrap = verb("bootstrap", "Install the zorv-core meta-package (or a given bootstrap slug)");
  bootstrap.arg(Arg::positional("slug", "Page slug (kebab-case)").named("SLUG"));
  pkg.subcommand(std::move(bootstrap));

  Command search = verb("search", "Full-text search the registry");
  search.arg(Arg::positional("query", "Search query text").named("QUERY").required());
  // Typed as `--type` but read back as `type_filter`; the reader must use the id. The types listed
  // are help text only: no set of choices is attached, so another word reaches the verb as it
  // stands.
  search.arg(Arg::option("type_filter", "type",
                         "Filter by page type: app | skill | hardware (legacy alias component) | bootstrap")
                 .named("TYPE_FILTER"));
  search.arg(Arg::option("sort", "sort",
                         "Order: relevance (default) | installs (30-day, desc) | recent (last updated, desc)")
                 .named("SORT"));
  search.arg(Arg::option("kind", "kind",
                         "Hardware kind filter: component | molecule | board | project | equipment | group "
                         "(component also matches parts published before kinds existed)")
                 .named("KIND"));
  search.arg(limit_arg());
  pkg.subcommand(std::move(search));

  pkg.subcommand(reference_verb("info", "Package version history + dist-tags"));

  Command changelog = reference_verb("changelog", "Changelog feed: each version's changelog, newest-first");
  changelog.arg(Arg::option("since", "since", "Only versions strictly newer than this semver (\"what you missed\")")
                    .named("SINCE"));
  // Uses the same option as `search`, so `--limit` has one help text and one number rule in both
  // verbs.
  changelog.arg(limit_arg());
  pkg.subcommand(std::move(changelog));

  pkg.subcommand(reference_verb("view", "The published manifest for a version"));

  Command init = verb("init", "Scaffold a new page/package directory");
  init.arg(Arg::positional("slug", "New page slug (kebab-case; the owner comes from your identity or --org)")
               .named("SLUG")
               .required());
  // The id has a trailing underscore, as does the field in Init, while the user types `--type`.
  init.arg(Arg::option("type_", "type",
                       "Manifest type: app | skill | hardware (legacy alias: component) | bootstrap (default: app)")
               .named("TYPE"));
  init.arg(Arg::option("kind", "kind",
                       "Hardware kind: component (purchasable part) | molecule (Zorv-built module) | project (factory "
                       "scaffold layout; needs no MPN, must ship a layout JSON) | equipment (factory gear) | board "
                       "(alias: project)")
               .named("KIND"));
  init.arg(Arg::option("archetype", "archetype", "Higher-level template: page | skillpack | family").named("ARCHETYPE"));
  init.arg(Arg::option("title", "title", "Display title (default: humanized from the slug)").named("TITLE"));
  init.arg(Arg::flag("force", "force", "Scaffold into the directory even if it already exists"));
  pkg.subcommand(std::move(init));

  Command build = reference_verb("build", "Show the build plan / recipe for a version on this platform (build-back)");
  build.arg(Arg::option("platform", "platform", "Target platform (default: this host's platform)").named("PLATFORM"));
  build.arg(Arg::flag("run", "run",
                      "Fetch the source, run the recipe locally, and vouch the artifact (executes the package's build "
                      "commands on your machine)"));
  pkg.subcommand(std::move(build));

  Command pack = verb("pack", "Build a tarball locally without uploading");
  pack.arg(Arg::option("out", "out", "Output path (default: a name derived from the asset/package)").named("OUT"));
  pack.arg(Arg::flag("include_media", "include-media",
                     "Ship page-asset media (hero, screenshots/, videos) in the tarball"));
  pkg.subcommand(std::move(pack));

  Command lint = verb("lint", "Run the pre-publish linter (dry run)");
  lint.arg(Arg::flag("fix", "fix",
                     "Auto-fix recoverable SKILL.md frontmatter (rewrite unquoted fields as `>-` block scalars, "
                     "preserving the text)"));
  pkg.subcommand(std::move(lint));

  Command version = verb("version", "Bump the manifest version");
  // The id `kind` is also used by options of `search` and `init`. They do not clash, since each
  // verb is a Command with arguments of its own.
  version.arg(Arg::positional("kind", "Bump kind: major | minor | patch, or an explicit semver to set")
                  .named("KIND")
                  .required());
  pkg.subcommand(std::move(version));

  Command publish = verb("publish", "Publish the current directory to the registry");
  publish_args_grammar(publish);
  pkg.subcommand(std::move(publish));

  pkg.subcommand(reference_verb("verify", "Verify a published package's integrity + signature"));

  Command dist_tag = verb("dist-tag", "Manage dist-tags");
  dist_tag_grammar(dist_tag);
  // Set on this level only: `dist-tag` has no action of its own, so a bare call is answered with
  // help.
  dist_tag.require_subcommand().help_when_bare();
  pkg.subcommand(std::move(dist_tag));

  Command deprecate = reference_verb("deprecate", "Deprecate (or, with an empty message, un-deprecate) a version");
  // Read back as a list of words, so a message need not be quoted: `use the new one` becomes four
  // entries. With no words the list is empty, which means un-deprecate.
  deprecate.arg(Arg::positional("message", kCommitMessageHelp).named("MESSAGE").trailing());
  pkg.subcommand(std::move(deprecate));

  Command notes = reference_verb("notes", "Set release notes (markdown) for a version");
  // Neither this nor `--file` is required, and no conflict is declared between them, so Notes may
  // arrive with both, one or none, and the verb decides which text counts.
  notes.arg(Arg::option("message", "message", kCommitMessageHelp).short_flag('m').named("MESSAGE"));
  notes.arg(Arg::option("file", "file", "Read the text from a file instead of the flag/stdin (at most 16 MiB)").named("FILE"));
  pkg.subcommand(std::move(notes));

  // Lets an unknown first word through the parser, so that it reaches the External case at the end
  // of read_verb.
  pkg.allow_external_subcommands();
}

namespace {

// Compares the name with each verb in turn and builds its record; ZW_TRY hands a failed read
// straight back to the caller. A verb known to the grammar but without a branch here would not
// fail: it would fall through to External, so keep the two in step.
Result<PkgCommand> read_verb(std::string_view name, const Matches& m) {
  // Called only in the branches that need a reference, so verbs without one, such as `list` or
  // `audit`, never ask for it and cannot fail over it.
  const auto ref = [&]() { return m.required_text("reference"); };
  if (name == "install") return PkgCommand{Install{ZW_TRY(read_install_args(m))}};
  if (name == "add") return PkgCommand{Add{ZW_TRY(read_install_args(m))}};
  if (name == "uninstall") return PkgCommand{Uninstall{m.get_texts("refs"), m.get_flag("force")}};
  if (name == "permissions") return PkgCommand{Permissions{m.get_flag("sweep")}};
  if (name == "update") return PkgCommand{Update{m.get_texts("refs")}};
  if (name == "outdated") return PkgCommand{Outdated{m.get_flag("quiet")}};
  if (name == "list") return PkgCommand{List{}};
  // Records are filled by position, so the values must follow the field order of the struct.
  // `check` and `force` are both bool, and swapping them would still compile.
  if (name == "hero") return PkgCommand{Hero{m.get_text("path"), m.get_flag("check"), m.get_flag("force")}};
  if (name == "why") return PkgCommand{Why{ZW_TRY(ref())}};
  if (name == "link") return PkgCommand{Link{ZW_TRY(ref()), m.get_text("path")}};
  if (name == "unlink") return PkgCommand{Unlink{ZW_TRY(ref())}};
  if (name == "audit") return PkgCommand{Audit{}};
  if (name == "vouch") return PkgCommand{Vouch{ZW_TRY(ref()), m.get_flag("remove"), m.get_text("remove_user")}};
  if (name == "vouches") return PkgCommand{Vouches{ZW_TRY(ref())}};
  if (name == "secrets-list") return PkgCommand{SecretsList{ZW_TRY(ref())}};
  if (name == "ci") return PkgCommand{Ci{}};
  if (name == "bootstrap") return PkgCommand{Bootstrap{m.get_text("slug")}};
  // Only the query must be there. The three filters are all optional strings in a row, so their
  // order has to match Search, as the compiler cannot tell them apart.
  if (name == "search")
    return PkgCommand{Search{ZW_TRY(m.required_text("query")), m.get_text("type_filter"), m.get_text("sort"),
                             m.get_text("kind"), m.get_whole("limit")}};
  if (name == "info") return PkgCommand{Info{ZW_TRY(ref())}};
  if (name == "changelog") return PkgCommand{Changelog{ZW_TRY(ref()), m.get_text("since"), m.get_whole("limit")}};
  if (name == "view") return PkgCommand{View{ZW_TRY(ref())}};
  // The four optional strings stand in the order of Init's fields: type, kind, archetype, title.
  if (name == "init")
    return PkgCommand{Init{ZW_TRY(m.required_text("slug")), m.get_text("type_"), m.get_text("kind"),
                           m.get_text("archetype"), m.get_text("title"), m.get_flag("force")}};
  if (name == "build") return PkgCommand{Build{ZW_TRY(ref()), m.get_text("platform"), m.get_flag("run")}};
  if (name == "pack") return PkgCommand{Pack{m.get_text("out"), m.get_flag("include_media")}};
  if (name == "lint") return PkgCommand{Lint{m.get_flag("fix")}};
  if (name == "version") return PkgCommand{Version{ZW_TRY(m.required_text("kind"))}};
  if (name == "publish") return PkgCommand{Publish{ZW_TRY(read_publish_args(m))}};
  if (name == "verify") return PkgCommand{Verify{ZW_TRY(ref())}};
  // Here `m` holds the matches of `dist-tag` itself, and its reader goes one level further. `pkg
  // dist-tag add <owner>/<slug>@1.2.0 beta` becomes a DistTag around a dist_tag::Add with the tag
  // `beta`, which is a different type from the Add of `pkg add`.
  if (name == "dist-tag") return PkgCommand{DistTag{ZW_TRY(read_dist_tag_args(m))}};
  if (name == "deprecate") return PkgCommand{Deprecate{ZW_TRY(ref()), m.get_texts("message")}};
  if (name == "notes") return PkgCommand{Notes{ZW_TRY(ref()), m.get_text("message"), m.get_text("file")}};
  // No verb matched, so the line is kept as words: the name first, then the raw words after it.
  // `pkg foo --bar baz` gives `foo`, `--bar`, `baz`, with the flag left unread.
  External e;
  // One more than the raw words, to make room for the name.
  e.words.reserve(m.raw_words().size() + 1);
  e.words.emplace_back(name);
  e.words.insert(e.words.end(), m.raw_words().begin(), m.raw_words().end());
  return PkgCommand{std::move(e)};
}

}  // namespace

// The way in for callers. It must be given the matches of `pkg`, not of the whole program, since
// it looks just one level down for the verb. Without a verb it returns an error instead of a
// record.
Result<PkgCommand> read_pkg_command(const Matches& pkg) {
  const Matches* m = pkg.subcommand();
  if (m == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  return read_verb(pkg.subcommand_name(), *m);
}

}  // namespace zw::pkg
