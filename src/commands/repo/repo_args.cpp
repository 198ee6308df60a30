/*
 * Declares the command line of `repo` and turns a finished parse into one typed RepoCommand. The
 * builder registers each subcommand with its arguments, and the reader later picks the branch for
 * the chosen name and copies the values into that command's struct. The two halves are tied only
 * by strings: the subcommand name and the argument ids must be spelled the same in both. Nothing
 * is carried out here, and limits or confirmations mentioned in help texts are left to the code
 * that receives the struct.
 */
#include "commands/repo/repo_args.h"

#include <fmt/core.h>

#include "args/messages.h"
#include "args/value_enums.h"
#include "commands/common/page_reference_arg.h"

namespace zw::repo {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Group;
using cli::args::Matches;

namespace {

constexpr std::string_view kGitRefHelp = "Git ref: branch, tag, or commit (default: HEAD)";
constexpr std::string_view kCommitMessageHelp = "Commit message (page edits reuse it as the changelog, verbatim)";

// The id is "git_ref" while the user types --ref, so the reader must ask for "git_ref". The help
// can be replaced where the shared text about HEAD does not fit, as `download` does.
Arg git_ref_arg(std::string_view help = kGitRefHelp) {
  return Arg::option("git_ref", "ref", help).named("GIT_REF");
}

Arg apply_arg(std::string_view what) {
  return Arg::flag("apply", "apply", what);
}

// Starts a subcommand with a group that has the same name and lists its argument ids. The ids are
// written before the arguments exist, so an argument added to or dropped from a subcommand needs
// the same change in its list.
Command sub(std::string_view name, std::string_view about, std::initializer_list<std::string_view> ids) {
  Command c(name);
  c.about_text(about);
  c.group(Group{.id = name, .members = ids});
  return c;
}

// A subcommand that takes the page reference and nothing else.
Command reference_only(std::string_view name, std::string_view about) {
  Command c = sub(name, about, {"reference"});
  c.arg(page_reference_arg());
  return c;
}

}  // namespace

// Each block fills a local Command and then moves it into `repo`. Arguments have to be added
// before that move, because the local no longer holds the subcommand afterwards.
void build_repo_command(Command& repo) {
  Command clone = sub("clone",
                      "Copy a page's files into a local directory (files-only working copy: no .git, no history -- "
                      "the wiki exposes no git wire protocol by design; pair with `repo push` for the edit loop)",
                      {"reference", "dir", "git_ref", "apply"});
  clone.arg(page_reference_arg());
  // No default is declared, since the slug is known only once the reference is resolved; the
  // reader passes the directory on as optional.
  clone.arg(Arg::option("dir", "dir", "Target directory (default: the slug)").named("DIR"));
  clone.arg(git_ref_arg());
  clone.arg(apply_arg("When the page ships a shared Kestane workspace (kestane/workspace.json), apply it after "
                      "cloning (shells `zorv-cli kestane workspace apply`; prints the command when zorv-cli is "
                      "absent)"));
  repo.subcommand(std::move(clone));

  Command download = sub("download",
                         "One-shot whole-repo ZIP: get the files OUT and go (streamed, any size; for the "
                         "edit-and-push loop use `repo clone` instead)",
                         {"reference", "git_ref", "out", "extract"});
  download.arg(page_reference_arg());
  // Has its own text because leaving --ref out here is described as the default branch.
  download.arg(git_ref_arg("Branch, tag, or sha (default branch otherwise)"));
  download.arg(Arg::option("out", "out", "Output zip path (default: the server's filename, <slug>.zip or "
                                         "<slug>-<ref>.zip)")
                   .short_flag('o')
                   .named("OUT"));
  download.arg(Arg::option("extract", "extract", "Unpack into this directory and discard the zip").named("EXTRACT"));
  repo.subcommand(std::move(download));

  Command pull = sub("pull",
                     "Refresh a working copy: fetches only files whose blob hash changed; a fresh/empty dir takes one "
                     "streamed whole-repo archive",
                     {"reference", "dir", "git_ref"});
  pull.arg(page_reference_arg());
  // The declared default "." is what lets the reader treat "dir" as required for `pull`, unlike
  // for `clone`. Without it a plain `repo pull <page>` would fail in the reader.
  pull.arg(Arg::option("dir", "dir", "Working-copy directory (default: the current one)").named("DIR").defaults_to("."));
  pull.arg(git_ref_arg());
  repo.subcommand(std::move(pull));

  Command push = sub("push", "Commit + push files to a page's repo",
                     {"reference", "files", "message", "branch", "wait", "timeout", "appear"});
  push.alias("commit");
  // The shared argument is copied and made optional for `push` alone. --files takes many values,
  // so in `repo push --files a.md ana/board` the reference is swallowed as a second file and the
  // positional stays empty. The parse has to succeed for later code to recognize it.
  Arg push_reference = page_reference_arg();
  push_reference.is_required = false;
  push.arg(std::move(push_reference));
  // Both forms are accepted: several values after one --files, and --files given more than once.
  // They are read back as one list.
  push.arg(Arg::option("files", "files",
                       "Files and directories to push (required; repeatable). Directories expand recursively and "
                       "honor .gitignore and .zorvignore (an explicitly named file always pushes)")
               .named("FILES")
               .many()
               .repeatable()
               .required());
  push.arg(Arg::option("message", "message", kCommitMessageHelp).short_flag('m').named("MESSAGE"));
  push.arg(Arg::option("branch", "branch",
                       "Commit onto this branch instead of the default. The branch must exist (`branch create` "
                       "first). Nothing on the live page changes until a PR merges it into the default branch")
               .named("BRANCH"));
  // Barred together with --branch because the wait is for a build on the default branch only.
  push.arg(Arg::flag("wait", "wait",
                     "After the push, wait for the model build it queues and report it, with the exit codes of "
                     "`model wait` (0 passed, 1 failed, 3 timed out; no build within --appear is 0). Default branch "
                     "only")
               .conflicts({"branch"}));
  // The default comes from the shared table of numeric defaults, not from a literal here. Given
  // without --wait, the option is refused instead of being silently ignored.
  push.arg(Arg::option("timeout", "timeout", "With --wait: seconds to wait for the build to end")
               .named("TIMEOUT")
               .whole()
               .defaults_to(cli::numeric_default_text(cli::NumericDefault::repo_push_timeout))
               .needs({"wait"}));
  push.arg(Arg::option("appear", "appear", "With --wait: seconds to wait for a build to appear")
               .named("APPEAR")
               .whole()
               .defaults_to(cli::numeric_default_text(cli::NumericDefault::repo_push_appear))
               .needs({"wait"}));
  repo.subcommand(std::move(push));

  Command show = sub("show", "Print a file at a ref", {"reference", "path", "git_ref", "out"});
  show.arg(page_reference_arg());
  // Declared after the reference, and positionals are filled in that order: `repo show ana/board
  // docs/hero.png`.
  show.arg(Arg::positional("path", "Repo-relative file path (e.g. docs/hero.png)").named("PATH").required());
  show.arg(git_ref_arg());
  show.arg(Arg::option("out", "out",
                       "Write the file here instead of stdout (binary-safe; the only way to get a binary file when "
                       "stdout is a terminal)")
               .named("OUT")
               .path());
  repo.subcommand(std::move(show));

  Command log = sub("log", "Commit history", {"reference", "limit"});
  log.arg(page_reference_arg());
  // Without a default the limit stays absent in the Log struct, so "not given" can be told from a
  // number.
  log.arg(Arg::option("limit", "limit", "Maximum rows to return").named("LIMIT").whole());
  repo.subcommand(std::move(log));

  repo.subcommand(reference_only("status", "Page status / detail"));
  repo.subcommand(reference_only("contributors", "List contributors"));

  Command ls = sub("ls", "List a page's files at a ref (every file, or those under one folder)",
                   {"reference", "path", "git_ref"});
  ls.arg(page_reference_arg());
  // Optional here, whereas `show` requires its path: without one, `ls` covers the whole repo.
  ls.arg(Arg::positional("path", "Only the files under this folder (e.g. boards/)").named("PATH"));
  ls.arg(git_ref_arg());
  repo.subcommand(std::move(ls));

  Command rm = sub("rm", "Remove files or folders from the repo, in one commit",
                   {"reference", "paths", "message"});
  rm.arg(page_reference_arg());
  // Takes all remaining positionals, so it must stay the last one declared. The 2000 appears only
  // in the help; no count is set on the argument, so a changed limit has to be updated in this
  // text too.
  rm.arg(Arg::positional("paths",
                         "Repo-relative files or folders (e.g. docs/hero.png boards/); a folder removes everything "
                         "under it. Several go in one commit (2000 at most)")
             .named("PATHS")
             .many()
             .required());
  rm.arg(Arg::option("message", "message", "Commit message (default: \"Delete <path>\" or \"Delete N paths\")")
             .short_flag('m')
             .named("MESSAGE"));
  repo.subcommand(std::move(rm));

  Command purge = sub("purge",
                      "Remove paths from EVERY commit of a page, HEAD included (cannot be undone; previews first, then "
                      "asks for the exact <owner>/<slug>)",
                      {"reference", "paths", "reason", "yes"});
  purge.arg(page_reference_arg());
  // The paths are exact, unlike those of `rm`, where a folder stands for everything beneath it.
  purge.arg(Arg::positional("paths", "Repo-relative file paths, exact (no directories or globs)")
                .named("PATHS")
                .many()
                .required());
  // The figure in the help is plain text that matches kPurgeReasonChars (500) in purge.h; change
  // the two together.
  purge.arg(Arg::option("reason", "reason", "Why, recorded in the audit log (500 characters at most)").named("REASON"));
  purge.arg(Arg::flag("yes", "yes", "Skip the confirmation prompt (required under --json)"));
  repo.subcommand(std::move(purge));

  // There are two separate confirmations: --confirm is a bare flag, while --confirm-hard carries
  // the typed reference as text. The reader passes on both along with --hard and does not weigh
  // them against each other.
  Command del = sub("delete",
                    "Soft-delete a page (--hard permanently: prompts for the exact reference)",
                    {"reference", "confirm", "hard", "confirm_hard"});
  del.arg(page_reference_arg());
  del.arg(Arg::flag("confirm", "confirm",
                    "Required for this destructive action; re-run with --confirm once you are sure"));
  del.arg(Arg::flag("hard", "hard",
                    "HARD delete: unrecoverable, repos and tarballs are not in backups; prefer the soft delete or "
                    "repo transfer. Prompts for the exact <owner>/<slug> (type, paste, or pipe it)"));
  // Tied to --hard, so a reference typed for a permanent delete cannot be given to a soft one. The
  // id has an underscore and the option a hyphen.
  del.arg(Arg::option("confirm_hard", "confirm-hard",
                      "Skip the --hard prompt by passing the exact <owner>/<slug> (or the page URL) here; for scripts "
                      "and --json")
              .named("OWNER/SLUG")
              .needs({"hard"}));
  repo.subcommand(std::move(del));

  Command undelete = sub("undelete", "Restore a soft-deleted page", {"reference", "confirm_not_bloat"});
  undelete.arg(page_reference_arg());
  undelete.arg(Arg::flag("confirm_not_bloat", "confirm-not-bloat",
                         "Assert the page is NOT resurrected bloat: a soft-delete is often a judgment someone already "
                         "made. Without this the server discloses who deleted it and when, and refuses "
                         "(UNDELETE_NEEDS_CONFIRM)"));
  repo.subcommand(std::move(undelete));

  Command transfer = sub("transfer", "Transfer a page to an org or user",
                         {"reference", "to_org", "to_user"});
  transfer.arg(page_reference_arg());
  // Both destinations are optional to the parser, so Transfer can arrive with neither of them set.
  transfer.arg(Arg::option("to_org", "to-org", "Destination org, by HANDLE (e.g. zorv), never display name")
                   .named("TO_ORG"));
  transfer.arg(Arg::option("to_user", "to-user", "Destination user, by HANDLE, never display name").named("TO_USER"));
  repo.subcommand(std::move(transfer));

  repo.subcommand(reference_only("reindex", "Rebuild a page's index from its repo (admin)"));

  // Uses the ids "from" and "to" and has no "reference", which is why its branch in the reader
  // does not go through ref().
  Command rename = sub("rename", "Rename a page slug; the old slug 301s everywhere afterward",
                       {"from", "to"});
  rename.arg(Arg::positional("from", "Current slug: <owner>/<slug>").named("FROM").required());
  rename.arg(Arg::positional("to", "New slug (same owner; old URLs 301 on reads)").named("TO").required());
  repo.subcommand(std::move(rename));

  Command fork = sub("fork",
                     "Fork a page under your own owner, or into an org: the fork shows the source's full history and "
                     "keeps its visibility",
                     {"reference", "org", "name", "all_branches", "apply"});
  fork.arg(page_reference_arg());
  fork.arg(Arg::option("org", "org", "Fork into an org you belong to (default: your own handle)").named("ORG"));
  // The id and the typed option differ: `--as demo` is read back under "name".
  fork.arg(Arg::option("name", "as", "Name the fork's page (default: the source's slug)").named("NAME"));
  fork.arg(Arg::flag("all_branches", "all-branches", "Take every branch (default: the default branch, plus tags)"));
  fork.arg(apply_arg("When the fork carries a shared Kestane workspace (kestane/workspace.json), apply it after "
                     "forking (shells `zorv-cli kestane workspace apply`; prints the command when zorv-cli is absent)"));
  repo.subcommand(std::move(fork));

  Command sync = sub("sync", "Bring a fork's default branch up to date with its source's",
                     {"reference", "resolve"});
  // Declared by hand instead of through page_reference_arg() so the help can stress that the fork
  // is named, not its source. The id must stay "reference" for the reader's ref() to find it.
  sync.arg(Arg::positional("reference", "The FORK: <owner>/<slug>, a bare unambiguous slug, or a pg_ public id")
               .named("REFERENCE")
               .required());
  // Repeatable but not many: each --resolve takes one value. `--resolve a.md=fork --resolve
  // b.md=@merged.md` arrives as two texts, and they are not split at "=" here.
  sync.arg(Arg::option("resolve", "resolve",
                       "Settle a conflict: <path>=fork (keep the fork's file), <path>=source (take the source's), or "
                       "<path>=@<local file> (a merged version). Repeatable; every conflicting path needs one in the "
                       "same call")
               .named("PATH=fork|source|@FILE")
               .repeatable());
  repo.subcommand(std::move(sync));

  repo.subcommand(reference_only("forks", "List a page's forks, newest first"));
}

namespace {

// The structs are filled by position, so the order of the values must follow the order of their
// fields. Neighbouring optional texts, such as the ref, output and extract values of Download,
// could be swapped without a compile error. Braced lists are evaluated from left to right, so a
// missing reference is reported before a later missing value.
Result<RepoCommand> read_subcommand(std::string_view name, const Matches& m) {
  // Wrapped in a lambda so that it is asked only in the branches that need it; `rename` has no
  // such id and `push` may lack the value.
  const auto ref = [&]() { return m.required_text("reference"); };
  if (name == "clone")
    return RepoCommand{Clone{ZW_TRY(ref()), m.get_text("dir"), m.get_text("git_ref"), m.get_flag("apply")}};
  if (name == "download")
    return RepoCommand{Download{ZW_TRY(ref()), m.get_text("git_ref"), m.get_text("out"), m.get_text("extract")}};
  if (name == "pull") return RepoCommand{Pull{ZW_TRY(ref()), ZW_TRY(m.required_text("dir")), m.get_text("git_ref")}};
  if (name == "push") {
    // Filled field by field, which keeps its seven values tied to names instead of positions.
    Push p;
    p.reference = m.get_text("reference");
    p.files = m.get_texts("files");
    p.message = m.get_text("message");
    p.branch = m.get_text("branch");
    p.wait = m.get_flag("wait");
    // Required even when --wait is absent: the declared defaults supply both numbers, so a plain
    // push passes. Dropping a default from the builder would make every push without that option
    // fail here.
    p.timeout = ZW_TRY(m.required_whole("timeout"));
    p.appear = ZW_TRY(m.required_whole("appear"));
    return RepoCommand{std::move(p)};
  }
  if (name == "show")
    return RepoCommand{Show{ZW_TRY(ref()), ZW_TRY(m.required_text("path")), m.get_text("git_ref"), m.get_text("out")}};
  // get_whole leaves a missing limit empty, while required_whole would turn it into an error.
  if (name == "log") return RepoCommand{Log{ZW_TRY(ref()), m.get_whole("limit")}};
  if (name == "status") return RepoCommand{Status{ZW_TRY(ref())}};
  if (name == "contributors") return RepoCommand{Contributors{ZW_TRY(ref())}};
  if (name == "ls") return RepoCommand{Ls{ZW_TRY(ref()), m.get_text("path"), m.get_text("git_ref")}};
  if (name == "rm") return RepoCommand{Rm{ZW_TRY(ref()), m.get_texts("paths"), m.get_text("message")}};
  if (name == "purge")
    return RepoCommand{Purge{ZW_TRY(ref()), m.get_texts("paths"), m.get_text("reason"), m.get_flag("yes")}};
  if (name == "delete")
    return RepoCommand{Delete{ZW_TRY(ref()), m.get_flag("confirm"), m.get_flag("hard"), m.get_text("confirm_hard")}};
  if (name == "undelete") return RepoCommand{Undelete{ZW_TRY(ref()), m.get_flag("confirm_not_bloat")}};
  if (name == "transfer") return RepoCommand{Transfer{ZW_TRY(ref()), m.get_text("to_org"), m.get_text("to_user")}};
  if (name == "reindex") return RepoCommand{Reindex{ZW_TRY(ref())}};
  if (name == "rename") return RepoCommand{Rename{ZW_TRY(m.required_text("from")), ZW_TRY(m.required_text("to"))}};
  if (name == "fork")
    return RepoCommand{Fork{ZW_TRY(ref()), m.get_text("org"), m.get_text("name"), m.get_flag("all_branches"),
                            m.get_flag("apply")}};
  if (name == "sync") return RepoCommand{Sync{ZW_TRY(ref()), m.get_texts("resolve")}};
  if (name == "forks") return RepoCommand{Forks{ZW_TRY(ref())}};
  // Reached when a subcommand is registered in the builder but has no branch above, so a new one
  // needs both.
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

}  // namespace

// `repo` holds the matches of the level above; the arguments themselves sit in the nested matches.
// A bare `repo` has none, and the null test must come before `*m` is used.
Result<RepoCommand> read_repo_args(const Matches& repo) {
  const Matches* m = repo.subcommand();
  if (m == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  return read_subcommand(repo.subcommand_name(), *m);
}

}  // namespace zw::repo
