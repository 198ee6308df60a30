// Data codes about a page's file repository, its branches, its forks and its pull requests.
#include <fmt/core.h>

#include "hints/advisories.h"
#include "hints/data_code_families.h"
#include "hints/hints.h"
#include "hints/read.h"
#include "support/text.h"

namespace zw::hints {

namespace {
// A value for the command line, unless it is the placeholder that stood in for a missing one.
std::string value_or_placeholder(std::string_view value, std::string_view placeholder) {
  // The placeholder is recognised by its text, so a caller must pass the same literal that filled
  // the gap earlier. sync_conflict falls back to "<owner>" and make_sync_conflict_hint compares
  // with "<owner>"; with two different spellings the placeholder would be quoted as if it were a
  // real name.
  return value == placeholder ? std::string(placeholder) : quote_cmd_value(value);
}
}  // namespace

// Takes the conflict in two forms: paths feeds the message, which lists them all, while first_path
// feeds the sample command. With ann, notes and the paths a.md and b.md the message starts
// "ann/notes and its source both changed the same lines in a.md, b.md". An absent owner, slug or
// first path must arrive as its placeholder, because an empty string would be quoted as a value.
Hint make_sync_conflict_hint(std::string_view owner, std::string_view slug, std::string_view first_path,
                             std::span<const std::string> paths) {
  // An empty list still has to read as a sentence, so the message then says "some files".
  std::string files = paths.empty() ? std::string("some files") : join(paths, ", ");
  Hint h = make_error_hint("SYNC_CONFLICT", fmt::format("{}/{} and its source both changed the same lines in {}; "
                                                        "nothing moved",
                                                        owner, slug, files));
  // h is moved into the call and assigned back from its result, so dropping the assignment would
  // leave a moved-from hint. <source> and <path> stay as literal text for the reader to fill in.
  h = add_hint_action(std::move(h),
                      fmt::format("settle every conflicting file in one sync: <path>=fork keeps the fork's file, "
                                  "<path>=source takes the source's, <path>=@<local file> sends a merged version. Read "
                                  "both sides with `zorv-wiki repo show {}/{} <path>` and `repo show <source> <path>`",
                                  value_or_placeholder(owner, "<owner>"), value_or_placeholder(slug, "<slug>")));
  // The command settles one path, as a pattern to copy. With several conflicts the user adds the
  // other paths to the same sync, as the action text says.
  return add_hint_cmd_owned(std::move(h), fmt::format("zorv-wiki repo sync {}/{} --resolve {}=source",
                                                      value_or_placeholder(owner, "<owner>"),
                                                      value_or_placeholder(slug, "<slug>"),
                                                      value_or_placeholder(first_path, "<path>")));
}

namespace detail {

namespace {

using Arm = std::optional<Hint>;

// Owner and slug for a message, with their placeholders.
std::string owner_slug(const Json* data) {
  // The two halves fall back separately: a reply that has just the slug notes gives
  // "<owner>/notes". The text is not quoted for a shell, so commands below use cmd_owner_slug
  // instead.
  return field_or(data, "owner", "<owner>") + "/" + field_or(data, "slug", "<slug>");
}

// A code gets a function like this one, in place of a fixed row, when its text depends on the
// reply's data. Here a max of 50 ends the message with "(50)", and without max the brackets are
// left out too.
Arm branch_cap(std::string_view code, const Json* data, std::uint16_t) {
  auto max = field(data, "max");
  return row_hint(kError, code,
                  fmt::format("this repo is at its branch cap{}", max ? fmt::format(" ({})", *max) : std::string()),
                  "delete stale branches (merged ones auto-delete; `branch list` shows the rest) before creating more",
                  "zorv-wiki branch delete <owner>/<slug> <name>");
}

// Serves both BRANCH_NAME_REQUIRED and BAD_BRANCH_NAME, hence "missing or invalid". The code is
// passed through, so the two stay distinct in the hint.
Arm branch_name(std::string_view code, const Json*, std::uint16_t) {
  return row_hint(kError, code, "the branch name is missing or invalid",
                  "use a plain git-style name (letters, digits, - _ / .), no spaces or leading -");
}

// Shared by MERGE_CONFLICT and REBASE_CONFLICT, so the wording has to hold for both. That is why
// it warns against a rebase, which would run into the same hunk again.
Arm merge_conflict(std::string_view code, const Json*, std::uint16_t) {
  return row_hint(kError, code, "conflicting edits to the same hunk between the branch and the default",
                  "make the branch's version of each conflicting path match the default's, then merge; or recreate "
                  "the branch off the current default and redo the change (a rebase re-replays the original commit "
                  "and hits the same conflict)");
}

// The incoming code is ignored: PR_IS_DRAFT from the server comes out as a hint coded
// DRAFT_BLOCKS_MERGE. Code that searches the hints must look for the latter.
Arm pr_is_draft(std::string_view, const Json* data, std::uint16_t) {
  return row_hint(kWarn, "DRAFT_BLOCKS_MERGE", "this PR is a draft; drafts cannot be merged", "mark it ready, then merge",
                  fmt::format("zorv-wiki pr ready {}", cmd_field(data, "pr_id", "<id>")));
}

// Owner and slug here name the page that holds the open PR, not the fork. With number 12 the
// subject becomes "ann/notes#12".
Arm pr_exists(std::string_view code, const Json* data, std::uint16_t) {
  auto number = field(data, "number");
  std::string subject = owner_slug(data);
  if (number) subject += "#" + *number;
  // Without a number there is no PR to view, so the command is passed as an empty string instead
  // of one with a placeholder.
  return row_hint(kWarn, code, fmt::format("that fork branch already has an open PR here: {}", subject),
                  "push more commits to the fork's branch; the open PR follows it, so there is nothing to reopen",
                  number ? fmt::format("zorv-wiki pr view {}", quote_cmd_value(*number)) : std::string());
}

// Owner and slug name the proposed head, and the command asks for the status of that same page,
// because its status tells which page it was forked from.
Arm pr_head_not_related(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kError, code,
                  fmt::format("{} is not a fork of this page (nor its source, nor a fork of the same source)",
                              owner_slug(data)),
                  "open the PR on the page the fork came from; `repo status` on the fork names it",
                  fmt::format("zorv-wiki repo status {}", cmd_owner_slug(data)));
}

// The head page belongs to someone else, so no command is offered on it; the way forward starts
// with a fork of the user's own.
Arm pr_head_not_yours(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kError, code, fmt::format("you cannot write {}, so you cannot open a PR from it", owner_slug(data)),
                  "fork the page yourself, push your change to your fork, and open the PR from there");
}

// A warning, not an error: the head simply has nothing new. The command pushes to the head page,
// and its <files> and <message> are left for the user to fill in.
Arm pr_nothing_to_merge(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kWarn, code,
                  fmt::format("{}'s branch has no commits this page lacks; there is nothing to propose", owner_slug(data)),
                  "push your change to the fork first, then open the PR",
                  fmt::format("zorv-wiki repo push {} --files <files> -m \"<message>\"", cmd_owner_slug(data)));
}

// The data names the fork that already exists, not the page the user tried to fork, so the sync
// command can be run on it directly.
Arm fork_exists(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kWarn, code,
                  fmt::format("you already have a fork: {} (one fork of a page per owner)", owner_slug(data)),
                  "work in that fork; bring it up to date with its source first",
                  fmt::format("zorv-wiki repo sync {}", cmd_owner_slug(data)));
}

// One code covers both a malformed and a reserved name, so the message gives both reasons and the
// action states the accepted characters.
Arm fork_bad_name(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kError, code,
                  fmt::format("'{}' cannot be a page name (invalid, or reserved like brand / org-settings)",
                              field_or(data, "name", "that name")),
                  "pick another --as name: lowercase letters, digits and dashes, or leave --as off to keep the "
                  "source's slug");
}

// Unlike in fork_exists, the owner and slug here are those of the source page, which the user can
// edit without a fork.
Arm fork_same_owner(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kWarn, code, fmt::format("you already own the source {}; no fork needed", owner_slug(data)),
                  "edit it directly, or open a PR with your change");
}

// The visibility is put into the text three times, so its fallback has to read well in each place.
// For ann/notes and private, the message says "ann/notes is a fork, so it stays private" and the
// action says "keep ann/notes private (drop the visibility change, or set it to private in the
// manifest)".
Arm fork_visibility_locked(std::string_view code, const Json* data, std::uint16_t) {
  std::string page = owner_slug(data);
  std::string visibility = field_or(data, "visibility", "its source's visibility");
  return row_hint(kError, code,
                  fmt::format("{} is a fork, so it stays {}: a fork always has its source's visibility", page, visibility),
                  fmt::format("keep {} {} (drop the visibility change, or set it to {} in the manifest)", page,
                              visibility, visibility));
}

// The same code arrives when the page was not forked and when its source is gone, so the message
// names both and the status command lets the user tell them apart.
Arm not_a_fork(std::string_view code, const Json* data, std::uint16_t) {
  return row_hint(kError, code,
                  fmt::format("{} is not a fork (or its source was deleted), so there is nothing to sync from",
                              owner_slug(data)),
                  "sync the fork, not its source; `repo status` shows forked_from on a fork",
                  fmt::format("zorv-wiki repo status {}", cmd_owner_slug(data)));
}

// The path is optional because a malformed entry may not yield one; the message then speaks of "a
// --resolve entry". The 10 MB limit is stated in both messages and in the action and is not
// checked here, so a change to it must reach all three texts.
Arm bad_resolve(std::string_view code, const Json* data, std::uint16_t) {
  auto path = field(data, "path");
  return row_hint(kError, code,
                  path ? fmt::format("the --resolve for {} is not usable (malformed, or the merged file is over 10 MB)",
                                     *path)
                       : std::string("a --resolve entry is malformed, or a merged file is over 10 MB"),
                  "each conflicting path takes one of: <path>=fork, <path>=source, or <path>=@<local file> (the "
                  "merged text, 10 MB at most)");
}

// Unpacks the reply for make_sync_conflict_hint, which sets the SYNC_CONFLICT code itself, so the
// incoming code is not needed.
Arm sync_conflict(std::string_view, const Json* data, std::uint16_t) {
  std::vector<std::string> paths = text_list(data, "conflicts");
  // With no conflicts listed, the path falls back to the exact placeholder that
  // make_sync_conflict_hint leaves unquoted.
  std::string first = paths.empty() ? std::string("<path>") : paths.front();
  return make_sync_conflict_hint(field_or(data, "owner", "<owner>"), field_or(data, "slug", "<slug>"), first, paths);
}

}  // namespace

// Pairs each server code with what builds its hint: fixed for constant texts, given as template
// arguments, or a function above when the reply's data shapes the text. The size must be changed
// along with the rows: 29 stands for 29 rows, one more row would not compile, and too large a size
// can leave blank entries at the end. Limits quoted in the texts, such as 2000 paths, are wording
// and are not enforced here.
constexpr std::array<DataCodeArm, 29> kRepoCodes{{
    {"REPO_NOT_FOUND",
     fixed<kError, "the page has no git repo (tarball-only package), so there is nothing to archive",
           "the package still installs; for its payload use pkg install, or repo push files to give the page a "
           "source repo">},
    {"ARCHIVE_FAILED", fixed<kError, "the server could not start the archive for this repo",
                             "retry once; if it repeats the repo may be corrupt server-side, report the page">},
    {"SOURCE_PRIVATE", fixed<kError, "the page is public but its source repo is sealed to org members",
                             "the package install and release downloads may still be open; ask the owning org for "
                             "membership if you need the files">},
    {"TOO_MANY_PATHS", fixed<kError, "too many paths in one delete (the wiki takes 2000)",
                             "name folders instead of their files: a folder path (boards/) removes everything under "
                             "it">},
    {"PATHS_NOT_FOUND", fixed<kError, "none of the paths are at the page's latest commit; nothing was removed",
                              "list the page's files to get the exact paths", "zorv-wiki repo ls <owner>/<slug>">},
    {"BRANCH_NOT_FOUND", fixed<kError, "no such branch on this page repo",
                               "`repo push --branch` and PRs need an existing branch: create it first, then retry "
                               "(branch list shows what exists)",
                               "zorv-wiki branch create <owner>/<slug> <name>">},
    {"BRANCH_EXISTS", fixed<kError, "a branch of that name already exists on this repo",
                            "push to it (`repo push --branch <name>`) or pick another name; `branch list` shows every "
                            "branch with ahead/behind">},
    {"BRANCH_CAP", branch_cap},
    {"BRANCH_GONE", fixed<kError, "the PR's source branch was deleted, so it cannot be merged",
                          "recreate the branch off the current default and redo the change, then open a fresh PR; or "
                          "close this PR">},
    {"DEFAULT_BRANCH", fixed<kError, "that is the repo's default branch; it cannot be deleted",
                             "the live page tracks the default branch, so it always exists. Delete feature branches "
                             "only; merged ones auto-delete">},
    {"BASE_REF_NOT_FOUND", fixed<kError, "the --from ref (branch, tag, or sha) does not exist",
                                 "check `branch list` for branch names, or omit --from to branch off the default "
                                 "branch's HEAD">},
    {"BRANCH_NAME_REQUIRED", branch_name},
    {"BAD_BRANCH_NAME", branch_name},
    {"MERGE_CONFLICT", merge_conflict},
    {"REBASE_CONFLICT", merge_conflict},
    {"ALREADY_MERGED", fixed<kWarn, "the source branch is already fully contained in the base; nothing to merge",
                             "close the PR, or push new commits to the branch first">},
    {"PR_IS_DRAFT", pr_is_draft},
    {"PR_EXISTS", pr_exists},
    {"PR_HEAD_NOT_RELATED", pr_head_not_related},
    {"PR_HEAD_NOT_YOURS", pr_head_not_yours},
    {"PR_NOTHING_TO_MERGE", pr_nothing_to_merge},
    {"BAD_PR_HEAD", fixed<kError, "--head must be <owner>/<slug> or <owner>/<slug>:<branch>",
                          "name the fork page, and its branch after a colon when it is not the default">},
    {"FORK_EXISTS", fork_exists},
    {"FORK_BAD_NAME", fork_bad_name},
    {"FORK_SAME_OWNER", fork_same_owner},
    {"FORK_VISIBILITY_LOCKED", fork_visibility_locked},
    {"NOT_A_FORK", not_a_fork},
    {"BAD_RESOLVE", bad_resolve},
    {"SYNC_CONFLICT", sync_conflict},
}};

}  // namespace detail

}  // namespace zw::hints
