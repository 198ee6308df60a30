/*
 * Declares the command line of `body` and reads its matches into a BodyArgs record. The command
 * has two forms, a bare digest with an optional `--all`, or one of the subcommands `view` and
 * `facts`, and the record keeps them apart by whether `command` is set. The argument ids written
 * in build_body_command are the keys read_body_args looks up, so the two have to change together.
 */
#include "commands/body/body_args.h"

#include "args/messages.h"

namespace zw::body {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Group;
using cli::args::Matches;

namespace {

constexpr std::string_view kAllHelp = "Page through every part on the body, not just the first 50";

}  // namespace

void build_body_command(Command& body) {
  Command view("view");
  view.about_text("A body's box, what was measured about it, and the parts that carry it");
  // The reader compares against "view" alone, so it relies on the parser reporting that name when
  // `show` was typed.
  view.alias("show");
  view.group(Group{.id = "View", .members = {"sha256", "all"}});
  view.arg(Arg::positional("sha256", "The body's sha256 (64 hex characters; `zorv-wiki page body <ref>` gives it)")
               .named("SHA256")
               .required());
  view.arg(Arg::flag("all", "all", kAllHelp));
  body.subcommand(std::move(view));

  Command facts("facts");
  facts.about_text(
      "Write what was measured about a body (keys sent replace, the others stay) and print the check against the "
      "model's box. Anyone who may edit a part on the body may write");
  facts.group(Group{.id = "Facts", .members = {"sha256", "dims", "tol", "source", "file"}});
  facts.arg(Arg::positional("sha256", "The body's sha256 (64 hex characters)").named("SHA256").required());
  facts.arg(Arg::option("dims", "dims",
                        "Measured length, width and height in mm: L,W,H (any order; the check sorts both sides)")
                .named("L,W,H"));
  // A tolerance belongs to measured dimensions, hence the need for `dims`; `source` is tied to
  // them in the same way.
  facts.arg(Arg::option("tol", "tol", "Tolerance for the check in mm (the wiki's default is 0.1)")
                .named("MM")
                .real()
                .needs({"dims"}));
  facts.arg(Arg::option("source", "source", "Who or what measured it, e.g. mervik").named("SOURCE").needs({"dims"}));
  facts.arg(Arg::option("file", "file",
                        "A JSON file of facts: { dims, leads, pin1, colors, vision, notes } (or { \"facts\": {...} }); "
                        "--dims, --tol and --source override its dims; at most 16 MiB")
                .named("FILE")
                .path());
  body.subcommand(std::move(facts));

  // Not required here, unlike in the subcommands, because `body facts ...` has to parse without a
  // digest at this level.
  body.arg(Arg::positional("sha256",
                           "A body's sha256 (64 hex characters; `zorv-wiki page body <ref>` gives it). Same as `body "
                           "view <sha256>`")
               .named("SHA256"));
  body.arg(Arg::flag("all", "all", kAllHelp));
  body.args_exclude_subcommands();
}

// A missing required digest returns early with an error. The bare form leaves `command` empty, and
// its digest may be empty as well, so the caller has to handle that case.
Result<BodyArgs> read_body_args(const Matches& body) {
  BodyArgs a;
  if (const Matches* sub = body.subcommand()) {
    const std::string_view name = body.subcommand_name();
    if (name == "view") {
      a.command = BodyCommand{View{ZW_TRY(sub->required_text("sha256")), sub->get_flag("all")}};
    } else if (name == "facts") {
      Facts f;
      f.sha256 = ZW_TRY(sub->required_text("sha256"));
      // Kept as the text that was typed: neither the L,W,H form nor the file's contents are
      // examined at this stage.
      f.dims = sub->get_text("dims");
      f.tol = sub->get_real("tol");
      f.source = sub->get_text("source");
      f.file = sub->get_text("file");
      a.command = BodyCommand{std::move(f)};
    }
  }
  // These hold the bare form's values; a subcommand's own digest and `--all` live inside
  // `command`.
  a.sha256 = body.get_text("sha256");
  a.all = body.get_flag("all");
  return a;
}

}  // namespace zw::body
