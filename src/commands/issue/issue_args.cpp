/*
 * Declares the grammar of the `issue` subcommands and turns parsed matches into an IssueCommand.
 * Small factories make the arguments that several subcommands share, one function per larger
 * subcommand puts them together, and build_issue_command attaches them all. read_issue_args then
 * picks the record by subcommand name. Argument ids such as "body_file" are plain strings that tie
 * the two halves together, so a rename on one side needs the same on the other. Records are filled
 * by position, so the order of their fields matters as well.
 */
#include "commands/issue/issue_args.h"

#include <string_view>

#include <fmt/core.h>

#include "args/messages.h"
#include "commands/common/page_reference_arg.h"

namespace zw::issue {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Matches;

namespace {

constexpr std::string_view kIdHelp =
    "Issue address: <owner>/<slug>#<n> or a pasted issue URL. Bare numbers are REFUSED: they are per-page "
    "ordinals, not global ids";
constexpr std::string_view kBodyHelp =
    "Inline LITERAL body text (another tool's @file shorthand does NOT expand here); use --body-file for file "
    "contents, multi-line bodies, or anything with backticks/$()";
// Shared by create, edit and edit-comment. The comment subcommand has its own wording with the
// same size, so a new limit has to be changed in both texts.
constexpr std::string_view kBodyFileHelp = "Read the body from a file (long or multi-line bodies; at most 16 MiB)";
constexpr std::string_view kImagesHelp = "Attach an image (repeatable): uploads and embeds each URL in flag order";
constexpr std::string_view kFilesHelp =
    "Attach any-type files (repeatable): logs, patches, CAD, archives...; embeds a [name](url) link per file, in "
    "flag order (after images)";
constexpr std::string_view kPublicOkHelp =
    "A non-image file on a public page stops before upload (anyone can download it); add this if it is meant to "
    "be public";
constexpr std::string_view kAllowSecretHelp =
    "False positive in the secret scan on a public page: a substring of the flagged line";
constexpr std::string_view kReplyIdHelp = "Reply id (from `issue view <id>`)";

constexpr std::string_view kNames[] = {"create", "list",   "view",   "comment", "answer",
                                       "triage", "attachments", "subscribe", "mute", "close",
                                       "reopen", "edit", "edit-comment", "delete-comment", "delete"};

// The id is the key the reader asks for, the long name is what the user types, and the two can
// differ: id "labels" is typed as --label. The value name comes before the help text here.
Arg option(std::string_view id, std::string_view long_name, std::string_view value_name, std::string_view help) {
  return Arg::option(id, long_name, help).named(value_name);
}

// The address is accepted as any text; the grammar does not check its form.
Arg id_arg() { return Arg::positional("id", kIdHelp).named("ID").required(); }
Arg reply_id_arg(std::string_view help) { return Arg::positional("reply_id", help).named("REPLY_ID").required(); }
// The conflict refers to body_file by id, so each subcommand that takes this argument also takes
// body_file_arg.
Arg body_arg() { return option("body", "body", "BODY", kBodyHelp).short_flag('b').conflicts({"body_file"}); }
Arg body_file_arg(std::string_view help) { return option("body_file", "body-file", "BODY_FILE", help); }
// Can be given several times, so the reader fetches it as a list with get_texts, not get_text.
Arg images_arg(std::string_view help) { return option("images", "image", "IMAGES", help).repeatable(); }
Arg files_arg(std::string_view help) { return option("files", "file", "FILES", help).repeatable(); }
Arg public_ok_arg() { return Arg::flag("public_ok", "public-ok", kPublicOkHelp); }
Arg allow_secret_arg() { return option("allow_secret", "allow-secret", "SUBSTRING", kAllowSecretHelp); }
// The accepted words come from IssueCategory, the same enum the reader converts to, so they are
// not spelled out a second time here.
Arg category_arg(std::string_view help) {
  return option("category", "category", "CATEGORY", help).one_of(cli::possible_values<IssueCategory>());
}

Command sub(std::string_view name, std::string_view about) {
  Command c(name);
  c.about_text(about);
  return c;
}

// Start of the subcommands that act on one issue. The id is added before the caller adds anything,
// so it is the first positional: in `answer` the reply id comes second. `mute` and `reopen` use
// the result as it is.
Command id_only(std::string_view name, std::string_view about) {
  Command c = sub(name, about);
  c.arg(id_arg());
  return c;
}

// Unlike comment, neither body argument is required, so an issue with just a page and a title
// passes the grammar.
Command create_command() {
  Command c = sub("create", "Open an issue on a page");
  c.arg(page_reference_arg());
  c.arg(option("title", "title", "TITLE", "Title text").required());
  c.arg(body_arg());
  c.arg(body_file_arg(kBodyFileHelp));
  c.arg(category_arg("Omit to let the server default it to general"));
  c.arg(images_arg(kImagesHelp));
  c.arg(files_arg(kFilesHelp));
  c.arg(public_ok_arg());
  c.arg(allow_secret_arg());
  return c;
}

Command list_command() {
  Command c = sub("list", "List a page's issues");
  c.arg(page_reference_arg());
  // Has its own enum because a filter may ask for in-progress, while triage takes only open or
  // closed as a status and has a separate option for progress.
  c.arg(option("status", "status", "STATUS",
               "Filter by status: open | closed | in-progress (open issues someone marked, or with an open linked "
               "PR)")
            .one_of(cli::possible_values<IssueListStatus>()));
  c.arg(category_arg("Filter by category (a typo'd filter would silently match nothing)"));
  return c;
}

Command view_command() {
  Command c = id_only("view", "View an issue + replies");
  // Optional second positional, so both `view ann/guide 4` and `view ann/guide#4` fit the grammar.
  c.arg(Arg::positional("number", "Per-page issue number when `id` is <owner>/<slug>").named("NUMBER"));
  return c;
}

Command comment_command() {
  Command c = id_only("comment", "Comment on (answer) an issue");
  // Together with the conflict inside body_arg this asks for exactly one of --body and
  // --body-file. An image or file alone is not enough for a comment, though it is for edit.
  c.arg(body_arg().required_unless({"body_file"}));
  c.arg(body_file_arg("Read the reply body from a file (long or multi-line bodies; at most 16 MiB)"));
  c.arg(option("parent_reply_id", "parent", "PARENT_REPLY_ID", "Reply id to respond under (threads one level deep)"));
  c.arg(images_arg(kImagesHelp));
  c.arg(files_arg(kFilesHelp));
  c.arg(option("page", "page", "PAGE",
               "Override the page <owner>/<slug> for the attachment (auto-resolved from the discussion otherwise)"));
  c.arg(public_ok_arg());
  c.arg(allow_secret_arg());
  return c;
}

Command answer_command() {
  Command c = id_only("answer", "Mark a reply as the answer");
  c.arg(reply_id_arg("Reply id, from `issue view <address>`"));
  return c;
}

Command triage_command() {
  Command c = id_only("triage", "Pin / lock / set status / set labels (triage)");
  c.arg(option("status", "status", "STATUS", "Set status: open | closed")
            .one_of(cli::possible_values<IssueTriageStatus>()));
  c.arg(Arg::flag("pin", "pin", "Pin the issue to the top of the list"));
  // Pin and unpin, like lock and unlock, are separate flags that the reader passes on one by one,
  // so the record tells apart neither, one and both.
  c.arg(Arg::flag("unpin", "unpin", "Unpin the issue"));
  c.arg(Arg::flag("lock", "lock", "Lock the thread (no new replies)"));
  c.arg(Arg::flag("unlock", "unlock", "Unlock the thread"));
  c.arg(option("labels", "label", "LABELS", "Replace the label set (comma-separated)").repeatable());
  // A bare --in-progress reads as true through optional_value; false has to be written out, as in
  // `--in-progress false`.
  c.arg(option("in_progress", "in-progress", "BOOL",
               "Mark the issue in progress (you are working on it; editors only). No reply or notification is "
               "sent. Closing clears it, so never clear it before a close; --in-progress false is only for "
               "stopping work on an issue that stays open")
            .boolean()
            .optional_value("true"));
  return c;
}

// Works on a page, so like create and list it takes a page reference in place of an issue id.
Command attachments_command() {
  Command c = sub("attachments",
                  "A page's uploaded attachments, newest 200 (page managers only); --unlinked lists files no live "
                  "text links to");
  c.arg(page_reference_arg());
  c.arg(Arg::flag("unlinked", "unlinked", "Only files nothing links to"));
  return c;
}

Command subscribe_command() {
  Command c = id_only("subscribe", "Subscribe to an issue's notifications");
  c.arg(Arg::flag("default", "default",
                  "Reset to the default instead (participating if you've participated, else none)"));
  return c;
}

Command close_command() {
  Command c = id_only("close", "Close an issue (triage status=closed)");
  // The closing comment is inline text only: close has no body file or attachment arguments.
  c.arg(option("comment", "comment", "COMMENT", "Post a closing comment first, then close").short_flag('c'));
  return c;
}

Command edit_command() {
  Command c = id_only("edit", "Edit an issue body; --image appends (rewrite images via --body)");
  // Any one of the four is enough, so `edit ann/guide#4 --image a.png` is accepted without a body.
  // The page, public-ok and allow-secret arguments do not count towards this.
  c.arg(body_arg().required_unless({"body_file", "images", "files"}));
  c.arg(body_file_arg(kBodyFileHelp));
  c.arg(images_arg(
      "Attach an image (repeatable): APPENDS to the body being written; to replace images, pass the corrected "
      "full body via --body/--body-file"));
  c.arg(files_arg("Attach any-type files (repeatable): APPENDS a [name](url) link per file, after any --image "
                  "embeds"));
  c.arg(option("page", "page", "PAGE", "Page override for the attachment (auto-resolved from the issue otherwise)"));
  c.arg(public_ok_arg());
  c.arg(allow_secret_arg());
  return c;
}

// Takes no images or files, and so neither --page nor --public-ok. Exactly one of --body and
// --body-file is needed.
Command edit_comment_command() {
  Command c = id_only("edit-comment", "Edit one of an issue's replies");
  c.arg(reply_id_arg(kReplyIdHelp));
  c.arg(body_arg().required_unless({"body_file"}));
  c.arg(body_file_arg(kBodyFileHelp));
  c.arg(allow_secret_arg());
  return c;
}

Command delete_comment_command() {
  Command c = id_only("delete-comment", "Delete one of an issue's replies, leaving a tombstone");
  c.arg(reply_id_arg(kReplyIdHelp));
  return c;
}

Command delete_command() {
  Command c = id_only("delete", "Delete a whole issue (--confirm)");
  // Not marked as required, so the grammar accepts a delete without it; the reader passes the
  // value on in the record.
  c.arg(Arg::flag("confirm", "confirm", "Deleting an issue removes it and every reply for everyone"));
  return c;
}

// Gives an Error when the value is absent, which ZW_TRY hands to the caller. The grammar already
// requires title, id and reply_id, so for them this mainly shows up an id that differs between the
// two halves.
Result<std::string> required(const Matches& m, std::string_view id) { return m.required_text(id); }

}  // namespace

// The names attached here are the ones read_issue_args compares with. A subcommand added only here
// would parse and then end in the reader's unknown-subcommand error.
void build_issue_command(Command& issue) {
  issue.subcommand(create_command())
      .subcommand(list_command())
      .subcommand(view_command())
      .subcommand(comment_command())
      .subcommand(answer_command())
      .subcommand(triage_command())
      .subcommand(attachments_command())
      .subcommand(subscribe_command())
      .subcommand(id_only("mute", "Mute an issue's notifications"))
      .subcommand(close_command())
      .subcommand(id_only("reopen", "Reopen a closed issue (triage status=open)"))
      .subcommand(edit_command())
      .subcommand(edit_comment_command())
      .subcommand(delete_comment_command())
      .subcommand(delete_command());
}

// Each branch returns a complete record, so the order of the tests does not matter; names are
// compared whole, and "edit" does not catch "edit-comment".
Result<IssueCommand> read_issue_args(const Matches& issue) {
  const Matches* m = issue.subcommand();
  if (m == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  const std::string_view name = issue.subcommand_name();
  // Only create and list declare a category, so it is read when one of those branches calls this
  // and not up front for every subcommand.
  const auto category = [&] { return cli::get_enum<IssueCategory>(*m, "category"); };
  // Braced initialisers are evaluated from left to right, so when several required values are
  // absent the error is about the first one.
  if (name == "create")
    return IssueCommand{Create{ZW_TRY(required(*m, "reference")), ZW_TRY(required(*m, "title")), m->get_text("body"),
                               m->get_text("body_file"), category(), m->get_texts("images"), m->get_texts("files"),
                               m->get_flag("public_ok"), m->get_text("allow_secret")}};
  if (name == "list")
    return IssueCommand{
        List{ZW_TRY(required(*m, "reference")), cli::get_enum<IssueListStatus>(*m, "status"), category()}};
  if (name == "view") return IssueCommand{View{ZW_TRY(required(*m, "id")), m->get_text("number")}};
  if (name == "comment")
    return IssueCommand{Comment{ZW_TRY(required(*m, "id")), m->get_text("body"), m->get_text("body_file"),
                                m->get_text("parent_reply_id"), m->get_texts("images"), m->get_texts("files"),
                                m->get_text("page"), m->get_flag("public_ok"), m->get_text("allow_secret")}};
  if (name == "answer") return IssueCommand{Answer{ZW_TRY(required(*m, "id")), ZW_TRY(required(*m, "reply_id"))}};
  // Labels are passed on as typed, one entry per --label; a comma-separated value is not split
  // here.
  if (name == "triage")
    return IssueCommand{Triage{ZW_TRY(required(*m, "id")), cli::get_enum<IssueTriageStatus>(*m, "status"),
                               m->get_flag("pin"), m->get_flag("unpin"), m->get_flag("lock"), m->get_flag("unlock"),
                               m->get_texts("labels"), m->get_bool("in_progress")}};
  if (name == "attachments")
    return IssueCommand{Attachments{ZW_TRY(required(*m, "reference")), m->get_flag("unlinked")}};
  if (name == "subscribe") return IssueCommand{Subscribe{ZW_TRY(required(*m, "id")), m->get_flag("default")}};
  if (name == "mute") return IssueCommand{Mute{ZW_TRY(required(*m, "id"))}};
  if (name == "close") return IssueCommand{Close{ZW_TRY(required(*m, "id")), m->get_text("comment")}};
  if (name == "reopen") return IssueCommand{Reopen{ZW_TRY(required(*m, "id"))}};
  if (name == "edit")
    return IssueCommand{Edit{ZW_TRY(required(*m, "id")), m->get_text("body"), m->get_text("body_file"),
                             m->get_texts("images"), m->get_texts("files"), m->get_text("page"),
                             m->get_flag("public_ok"), m->get_text("allow_secret")}};
  if (name == "edit-comment")
    return IssueCommand{EditComment{ZW_TRY(required(*m, "id")), ZW_TRY(required(*m, "reply_id")),
                                    m->get_text("body"), m->get_text("body_file"), m->get_text("allow_secret")}};
  if (name == "delete-comment")
    return IssueCommand{DeleteComment{ZW_TRY(required(*m, "id")), ZW_TRY(required(*m, "reply_id"))}};
  if (name == "delete") return IssueCommand{Delete{ZW_TRY(required(*m, "id")), m->get_flag("confirm")}};
  // Reached only by a name that has no branch above.
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

}  // namespace zw::issue
