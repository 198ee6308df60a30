/*
 * Builds the grammar of the `pr` command and turns a parsed line back into one typed record.
 * build_pr_command hangs the subcommands on the caller's Command; once a line is parsed,
 * read_pr_args sees which subcommand matched and copies its values into the matching alternative
 * of PrCommand. The two halves are tied only by strings, so a subcommand name or argument id
 * changed in one must be changed in the other. Rules between options, such as conflicts and "one
 * of these is needed", sit in the grammar; the reader does not compare values with each other.
 */
#include "commands/pr/pr_args.h"

#include <string_view>

#include <fmt/core.h>

#include "args/messages.h"

namespace zw::pr {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Group;
using cli::args::Matches;

namespace {

// Reaches the twelve subcommands that act on an existing pull request through id_arg; create and
// list take a page reference instead.
constexpr std::string_view kIdHelp =
    "PR address: <owner>/<slug>#<n> where <n> is the PR's per-page number (what the page and your inbox show), a "
    "pasted PR URL, or a bare global id";
// Default help of body_arg, so it has to hold for create, comment, edit-comment and review alike;
// edit passes its own text.
constexpr std::string_view kBodyHelp =
    "Inline LITERAL body text (an @file shorthand does NOT expand here); use --body-file for file contents, "
    "multi-line bodies, or anything with backticks/$()";
// Edit needs its own wording because the text overwrites the current body, while --image and
// --file add to it.
constexpr std::string_view kEditBodyHelp =
    "Inline LITERAL body text that REPLACES the body (an @file shorthand does NOT expand here); use --body-file for "
    "file contents, multi-line bodies, or anything with backticks/$()";
constexpr std::string_view kBodyFileHelp = "Read the body from a file (multi-line, backticks, $() all safe; at most 16 MiB)";
constexpr std::string_view kPublicOkHelp =
    "A non-image file on a public page stops before upload (anyone can download it); add this if it is meant to "
    "be public";
// Shared by create, comment, edit and edit-comment, the four that carry allow_secret in their
// records.
constexpr std::string_view kAllowSecretHelp =
    "False positive in the secret scan on a public page: a substring of the flagged line";
constexpr std::string_view kCommentIdHelp = "Comment id (from `pr view <id>`)";

// Takes the value name before the help, while Arg::option takes the help third and gets the value
// name through named. All four parameters are string views, so a swapped pair still compiles.
Arg option(std::string_view id, std::string_view long_name, std::string_view value_name, std::string_view help) {
  return Arg::option(id, long_name, help).named(value_name);
}

// The id string "id" is the key read_pr_args passes to required_text, so it cannot be renamed here
// alone.
Arg id_arg() { return Arg::positional("id", kIdHelp).named("ID").required(); }
Arg comment_id_arg() { return Arg::positional("comment_id", kCommentIdHelp).named("COMMENT_ID").required(); }
// Left optional, since create, edit and review work without a body; a subcommand that must have
// one adds required_unless({"body_file"}) to the returned Arg. The conflict keeps body and
// body_file from both reaching a record, and it is declared on this option only, so a subcommand
// taking --body-file without --body would not get it.
Arg body_arg(std::string_view help = kBodyHelp) {
  return option("body", "body", "BODY", help).short_flag('b').conflicts({"body_file"});
}
Arg body_file_arg(std::string_view help = kBodyFileHelp) { return option("body_file", "body-file", "BODY_FILE", help); }
Arg public_ok_arg() { return Arg::flag("public_ok", "public-ok", kPublicOkHelp); }
Arg allow_secret_arg() { return option("allow_secret", "allow-secret", "SUBSTRING", kAllowSecretHelp); }

// Each subcommand's group lists all of its argument ids and allows them together.
Command& grouped(Command& c, std::string_view group) {
  // The member list is a snapshot of c.args at this moment. The call therefore has to come after
  // the last c.arg, or later arguments are left out of the group.
  Group g{.id = group, .members = {}};
  for (const Arg& a : c.args) g.members.push_back(a.id);
  return c.group(std::move(g));
}

Command sub(std::string_view name, std::string_view about) {
  Command c(name);
  c.about_text(about);
  return c;
}

// Complete grammar for subcommands whose only argument is the address: view, close, diff, revert,
// ready and reopen. The reader still needs a branch for each name.
Command id_only(std::string_view name, std::string_view group, std::string_view about) {
  Command c = sub(name, about);
  c.arg(id_arg());
  grouped(c, group);
  return c;
}

// Three ways to open a pull request share this one grammar, and the conflicts below keep them
// apart. --files excludes --from, --head and --to-source; --head also excludes --from and
// --to-source. The one pair that may be combined is --from with --to-source, where --from names a
// branch of the fork.
Command create_command() {
  Command c = sub("create", "Propose changes: from a branch (--from), a fork (--head, --to-source) or as a file set "
                            "(--files)");
  // The meaning of this value depends on another flag: with --to-source it is the fork, and the
  // receiving page is looked up from it in run_create and fork_pr.
  c.arg(Arg::positional("reference",
                        "The page that receives the change: <owner>/<slug>, a bare unambiguous slug, or a pg_ public "
                        "id. With --to-source, your FORK instead")
            .named("REFERENCE")
            .required());
  c.arg(option("title", "title", "TITLE", "Title text").required());
  c.arg(body_arg());
  c.arg(body_file_arg());
  c.arg(Arg::flag("draft", "draft", "Open as a draft (merge is blocked until `pr ready`)"));
  // The id is source_branch although the flag is --from; conflicts and required_unless name ids,
  // not flags. There is no conflict with to_source, because `--to-source --from fix` is a valid
  // line.
  c.arg(option("source_branch", "from", "SOURCE_BRANCH",
               "Branch PR: the source branch (must exist and differ from base). Merges as a true 2-parent merge "
               "commit; the branch auto-deletes on a clean merge. With --to-source: the fork's branch to propose "
               "(default: its default branch)")
            .conflicts({"files", "head"}));
  // No conflict with files is declared here. run_create is what refuses --base for a file set,
  // with a message that explains why.
  c.arg(option("base_branch", "base", "BASE_BRANCH",
               "The base branch to merge into (default: the receiving page's default branch)"));
  c.arg(option("head", "head", "OWNER/SLUG[:BRANCH]",
               "Fork PR: the fork that carries the change, <owner>/<slug>[:<branch>]. The PR follows that branch "
               "while open; merging leaves the fork alone")
            .conflicts({"files", "to_source"}));
  c.arg(Arg::flag("to_source", "to-source",
                  "Fork PR, shorter: the reference is YOUR fork, and the PR opens on the page it was forked from (the "
                  "fork's default branch, or --from <branch>)")
            .conflicts({"files"}));
  // The required_unless list covers the other modes, so a line naming none of them is refused
  // here. Without it run_create would fall through to file_set_pr with no files and post an empty
  // set.
  c.arg(option("files", "files", "FILES", "File-set PR: local files whose contents become the proposed change (text, at most 16 MiB each)")
            .many()
            .repeatable()
            .required_unless({"source_branch", "head", "to_source"}));
  c.arg(option("images", "image", "IMAGES",
               "Attach an image (repeatable): uploads it to the page's attachments and embeds it in the body, in "
               "flag order. Never commit screenshots to the branch to show them in a PR: they stay in the page's "
               "history")
            .repeatable());
  // In this subcommand --file has the id attach_files, because the id files already belongs to the
  // file set. In comment the same flag has the id files, so check the subcommand before reusing an
  // id.
  c.arg(option("attach_files", "file", "ATTACH_FILES",
               "Attach any-type files (repeatable, singular --file; --files is the file-set PR): a [name](url) link "
               "per file, after the images")
            .repeatable());
  c.arg(public_ok_arg());
  c.arg(allow_secret_arg());
  grouped(c, "Create");
  return c;
}

Command list_command() {
  Command c = sub("list", "List pull requests");
  c.arg(Arg::positional("reference",
                        "Page reference: <owner>/<slug>, a bare unambiguous slug, or a pg_ public id (rename-proof; "
                        "shown as \"Permanent link\" on the page)")
            .named("REFERENCE")
            .required());
  // The accepted words come from the same enum type that read_pr_args hands to get_enum, so the
  // grammar and the reader cannot drift apart when a state is added.
  c.arg(option("status", "status", "STATUS", "Filter by state (a typo'd filter used to return the wrong rows)")
            .one_of(cli::possible_values<PrListStatus>()));
  grouped(c, "List");
  return c;
}

Command comment_command() {
  Command c = sub("comment", "Comment on a pull request");
  c.arg(id_arg());
  // Together with the conflict inside body_arg this asks for exactly one of --body and
  // --body-file. Attachments do not count as a body, so a comment made of an image alone still
  // needs a text.
  c.arg(body_arg().required_unless({"body_file"}));
  c.arg(body_file_arg());
  c.arg(option("images", "image", "IMAGES", "Attach an image (repeatable): uploads and embeds each URL in flag order")
            .repeatable());
  c.arg(option("files", "file", "FILES",
               "Attach any-type files (repeatable): embeds a [name](url) link per file, in flag order (after images)")
            .repeatable());
  c.arg(option("page", "page", "PAGE",
               "Override the page <owner>/<slug> for the attachment (auto-resolved from the PR otherwise)"));
  c.arg(public_ok_arg());
  c.arg(allow_secret_arg());
  grouped(c, "Comment");
  return c;
}

// Only the address is required by this grammar: title, body and attachments are all optional, and
// a line with none of them still parses.
Command edit_command() {
  Command c = sub("edit", "Edit a pull request's title or body (its author, the page's managers, an admin)");
  c.arg(id_arg());
  c.arg(option("title", "title", "TITLE", "New title"));
  c.arg(body_arg(kEditBodyHelp));
  c.arg(body_file_arg("Read the replacement body from a file (multi-line, backticks, $() all safe; at most 16 MiB)"));
  c.arg(option("images", "image", "IMAGES",
               "Attach an image (repeatable): APPENDS to the body (the current one, or the --body/--body-file text); "
               "to replace an image, pass the corrected full body")
            .repeatable());
  c.arg(option("attach_files", "file", "ATTACH_FILES",
               "Attach any-type files (repeatable): APPENDS a [name](url) link per file, after the images")
            .repeatable());
  c.arg(public_ok_arg());
  c.arg(allow_secret_arg());
  grouped(c, "Edit");
  return c;
}

Command edit_comment_command() {
  Command c = sub("edit-comment", "Edit one of a pull request's comments");
  // The two positionals are added in the order they are typed, the address first and the comment
  // id second.
  c.arg(id_arg());
  c.arg(comment_id_arg());
  c.arg(body_arg().required_unless({"body_file"}));
  c.arg(body_file_arg());
  c.arg(allow_secret_arg());
  grouped(c, "EditComment");
  return c;
}

Command delete_comment_command() {
  Command c = sub("delete-comment", "Delete one of a pull request's comments, leaving a tombstone");
  c.arg(id_arg());
  c.arg(comment_id_arg());
  grouped(c, "DeleteComment");
  return c;
}

Command merge_command() {
  Command c = sub("merge", "Merge a pull request; a branch PR lands as a true 2-parent merge commit");
  c.arg(id_arg());
  // The flag is phrased as the exception, so its default of false matches the default of deleting
  // the branch; run_merge sends the key only when the flag is set.
  c.arg(Arg::flag("keep_branch", "keep-branch",
                  "Branch PR: keep the source branch after a clean merge (default: auto-delete it)"));
  grouped(c, "Merge");
  return c;
}

// Neither verdict flag is marked as required, so a line without both parses; run_review is what
// turns it into an error.
Command review_command() {
  Command c = sub("review", "Approve / request changes");
  c.arg(id_arg());
  c.arg(Arg::flag("approve", "approve", "Submit as an approval"));
  c.arg(Arg::flag("request_changes", "request-changes", "Submit as request-changes"));
  c.arg(body_arg());
  c.arg(body_file_arg());
  grouped(c, "Review");
  return c;
}

}  // namespace

// A new subcommand needs four matching edits: its grammar here, a record and a PrCommand
// alternative in the header, and a branch in read_pr_args. If the last is forgotten, the line
// parses and then ends in the unknown-subcommand error.
void build_pr_command(Command& pr) {
  pr.subcommand(create_command())
      .subcommand(list_command())
      .subcommand(id_only("view", "View", "View a pull request"))
      .subcommand(comment_command())
      .subcommand(edit_command())
      .subcommand(edit_comment_command())
      .subcommand(delete_comment_command())
      .subcommand(merge_command())
      .subcommand(id_only("close", "Close", "Close a pull request"))
      .subcommand(id_only("diff", "Diff", "Show a pull request diff"))
      .subcommand(review_command())
      .subcommand(id_only("revert", "Revert", "Revert a merged pull request"))
      .subcommand(id_only("ready", "Ready", "Mark a draft ready"))
      .subcommand(id_only("reopen", "Reopen", "Reopen a closed pull request"));
}

// Expects the matches of the `pr` command itself, not those of the whole line. A required text
// that is absent returns early through ZW_TRY with that error, so no half-filled record gets out.
Result<PrCommand> read_pr_args(const Matches& pr) {
  const Matches* m = pr.subcommand();
  if (m == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  const std::string_view name = pr.subcommand_name();
  // These helpers read through m, which is why they come after the null check.
  const auto text = [&](std::string_view id) { return m->get_text(id); };
  const auto texts = [&](std::string_view id) { return m->get_texts(id); };
  const auto flag = [&](std::string_view id) { return m->get_flag(id); };
  if (name == "create") {
    // Filled by field name, as so many neighbouring fields have the same type. The other records
    // are filled by position, so reordering their fields in the header changes what is stored here
    // without a compile error.
    Create c;
    c.reference = ZW_TRY(m->required_text("reference"));
    c.title = ZW_TRY(m->required_text("title"));
    c.body = text("body");
    c.body_file = text("body_file");
    c.draft = flag("draft");
    c.source_branch = text("source_branch");
    c.base_branch = text("base_branch");
    c.head = text("head");
    c.to_source = flag("to_source");
    c.files = texts("files");
    c.images = texts("images");
    c.attach_files = texts("attach_files");
    c.public_ok = flag("public_ok");
    c.allow_secret = text("allow_secret");
    return PrCommand{std::move(c)};
  }
  if (name == "list")
    return PrCommand{List{ZW_TRY(m->required_text("reference")), cli::get_enum<PrListStatus>(*m, "status")}};
  if (name == "view") return PrCommand{View{ZW_TRY(m->required_text("id"))}};
  if (name == "comment")
    return PrCommand{Comment{ZW_TRY(m->required_text("id")), text("body"), text("body_file"), texts("images"),
                             texts("files"), text("page"), flag("public_ok"), text("allow_secret")}};
  // Title, body and body_file are three optional strings in a row; their order must follow the
  // fields of Edit.
  if (name == "edit")
    return PrCommand{Edit{ZW_TRY(m->required_text("id")), text("title"), text("body"), text("body_file"),
                          texts("images"), texts("attach_files"), flag("public_ok"), text("allow_secret")}};
  if (name == "edit-comment") {
    // Taken in its own statement, so a line lacking both values reports the address before the
    // comment id.
    std::string id = ZW_TRY(m->required_text("id"));
    return PrCommand{EditComment{std::move(id), ZW_TRY(m->required_text("comment_id")), text("body"),
                                 text("body_file"), text("allow_secret")}};
  }
  if (name == "delete-comment") {
    std::string id = ZW_TRY(m->required_text("id"));
    return PrCommand{DeleteComment{std::move(id), ZW_TRY(m->required_text("comment_id"))}};
  }
  if (name == "merge") return PrCommand{Merge{ZW_TRY(m->required_text("id")), flag("keep_branch")}};
  if (name == "close") return PrCommand{Close{ZW_TRY(m->required_text("id"))}};
  if (name == "diff") return PrCommand{Diff{ZW_TRY(m->required_text("id"))}};
  if (name == "review")
    return PrCommand{Review{ZW_TRY(m->required_text("id")), flag("approve"), flag("request_changes"), text("body"),
                            text("body_file")}};
  if (name == "revert") return PrCommand{Revert{ZW_TRY(m->required_text("id"))}};
  if (name == "ready") return PrCommand{Ready{ZW_TRY(m->required_text("id"))}};
  if (name == "reopen") return PrCommand{Reopen{ZW_TRY(m->required_text("id"))}};
  // The template is a shared message rather than a literal, hence fmt::runtime: its placeholders
  // are checked when this line runs, not at compile time.
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

}  // namespace zw::pr
