/*
 * Builds the grammar of the `release` subcommands and turns parsed matches into one typed
 * ReleaseCommand. define_release_commands assembles the subcommands from small argument builders;
 * after parsing, read_release_command looks the values up by the same ids and moves them into the
 * record for the chosen name. Grammar and reader are linked only by those id strings and the
 * subcommand names, so a renamed or added argument has to change on both sides. Nothing here
 * checks platform or arch words, opens a file or talks to the registry.
 */
#include "commands/release/release_args.h"

#include <fmt/core.h>

#include "args/messages.h"
#include "commands/common/page_reference_arg.h"

namespace zw::release {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Matches;

namespace {

// Shared by the --platform options and by the positional of `release platform`, so an edit to this
// text shows up in all of them.
constexpr std::string_view kPlatformHelp = "Coarse OS family: any | linux | macos | windows (never arch-specific)";
// Upload has its own arch text because there the option tags the files; download and verify use
// the same option as a filter.
constexpr std::string_view kUploadArchHelp =
    "CPU arch: x64 | arm64 | universal | any (raw uname -m is folded server-side; omitted -> guessed from the "
    "filename)";
constexpr std::string_view kFilterArchHelp = "Only assets for this CPU arch: x64 | arm64 | universal | any";

// Names the reader accepts, in the order define_release_commands adds them. Apart from `list`,
// which returns before the check, a subcommand missing here is reported as unknown even if the
// grammar parses it.
constexpr std::string_view kNames[] = {"create", "upload", "download", "list",   "view",         "assets",
                                       "notes",  "platform", "verify", "edit", "delete-asset", "delete"};

Arg version_arg() {
  return Arg::positional("version", "Exact release version, its own positional (never <ref>@<ver>)")
      .named("VERSION")
      .required();
}

// A subcommand that begins with REFERENCE and, but for `list`, VERSION.
Command release_subcommand(std::string_view name, std::string_view about, bool with_version = true) {
  Command c(name);
  c.about_text(about);
  // REFERENCE and VERSION go in first, so a subcommand's own positionals, such as FILES or
  // FILENAME, come after them.
  c.arg(page_reference_arg());
  if (with_version) c.arg(version_arg());
  return c;
}

// `id` is the key the reader looks up and `long_name` the flag the user types; they can differ, as
// with binary_path and --binary-path.
Arg text_option(std::string_view id, std::string_view long_name, std::string_view value_name, std::string_view help) {
  return Arg::option(id, long_name, help).named(value_name);
}

Arg title_arg() { return text_option("title", "title", "TITLE", "Title text"); }
Arg changelog_arg() { return text_option("changelog", "changelog", "CHANGELOG", "Changelog text for this release"); }
Arg platform_option() { return text_option("platform", "platform", "PLATFORM", kPlatformHelp); }
Arg filter_arch_option() { return text_option("arch", "arch", "ARCH", kFilterArchHelp); }

Command create_command() {
  Command c = release_subcommand("create", "Create a release for a page");
  c.arg(title_arg());
  c.arg(changelog_arg());
  // The handler sends this value to the registry as text and does not open the file.
  c.arg(text_option("binary_path", "binary-path", "BINARY_PATH",
                    "A committed repo-relative file to attach as the release binary"));
  return c;
}

Command upload_command() {
  Command c = release_subcommand("upload", "Upload per-platform downloadable asset(s)");
  // Kept as the last positional so that further bare words can count as files: after REFERENCE and
  // VERSION, `x.zip y.zip` gives two entries.
  c.arg(Arg::positional("files",
                        "One or more local files to upload as downloadable assets (binaries, installers); "
                        "repeatable, all tagged with the same --platform/--arch. Files of 8 MiB and up go through "
                        "the registry's chunked upload (8 MiB requests a slow line survives); a failed single "
                        "upload of the smaller ones is retried that way too")
            .named("FILES")
            .many()
            .required());
  c.arg(platform_option());
  // Not filter_arch_option, because the help differs; the id is the same, so the reader fetches it
  // the same way.
  c.arg(text_option("arch", "arch", "ARCH", kUploadArchHelp));
  return c;
}

Command download_command() {
  Command c = release_subcommand("download", "Download release asset(s)");
  c.arg(platform_option());
  c.arg(filter_arch_option());
  // The default means a value is present even without --out, which is why the reader can demand it
  // through required().
  c.arg(text_option("out", "out", "OUT", "Output path (default: a name derived from the asset/package)")
            .defaults_to("."));
  return c;
}

Command notes_command() {
  Command c = release_subcommand("notes", "Set release notes / changelog");
  // The grammar requires neither option. The handler refuses the command when both are missing and
  // lets --file win when both are given.
  c.arg(text_option("message", "message", "MESSAGE", "Commit message (page edits reuse it as the changelog, verbatim)")
            .short_flag('m'));
  c.arg(text_option("file", "file", "FILE", "Read the text from a file instead of the flag/stdin (at most 16 MiB)"));
  return c;
}

Command platform_command() {
  Command c = release_subcommand("platform", "Re-tag an asset's platform");
  // Here the id "platform" is a positional holding the new tag, while in upload, download and
  // verify it names an option. The reader looks ids up in the matches of the chosen subcommand, so
  // the two do not clash.
  c.arg(Arg::positional("platform", kPlatformHelp).named("PLATFORM").required());
  c.arg(text_option("from", "from", "FROM", "The platform tag the asset carries now").defaults_to("any"));
  return c;
}

Command verify_command() {
  Command c = release_subcommand("verify", "Verify a version's assets against their published sha256");
  c.arg(platform_option());
  c.arg(filter_arch_option());
  return c;
}

Command edit_command() {
  Command c = release_subcommand("edit", "Edit a release's title/changelog");
  c.arg(title_arg());
  c.arg(changelog_arg());
  c.arg(text_option("changelog_file", "changelog-file", "CHANGELOG_FILE",
                    "Read the changelog from a file (overrides --changelog)")
            .path());
  return c;
}

Command delete_asset_command() {
  Command c = release_subcommand("delete-asset", "Delete a single asset from a version");
  c.arg(Arg::positional("filename", "Asset filename exactly as `release assets` lists it").named("FILENAME").required());
  return c;
}

Command delete_command() {
  Command c = release_subcommand(
      "delete", "Delete a whole release: every platform's tarball + assets + tag (requires --confirm)");
  // Left optional in the grammar, so omitting it still parses; the handler then sees false and
  // refuses with a message naming the version.
  c.arg(Arg::flag("confirm", "confirm",
                  "Required for this destructive action; re-run with --confirm once you are sure"));
  c.arg(Arg::flag("force", "force", "Unpublish even if other packages depend on this version (breaks them)"));
  return c;
}

Error no_subcommand() { return Error(std::string(cli::args::text::kReaderNoSubcommand)); }

Error unknown_subcommand(std::string_view name) {
  // fmt::runtime turns off the compile-time check of the format string, so a mismatch between the
  // message and its argument would show only when this runs.
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

Result<std::string> required(const Matches& m, std::string_view id) { return m.required_text(id); }

}  // namespace

// `list`, `view` and `assets` have no arguments of their own and come straight from
// release_subcommand; the `false` leaves VERSION out for `list`.
void define_release_commands(Command& release) {
  release.subcommand(create_command())
      .subcommand(upload_command())
      .subcommand(download_command())
      .subcommand(release_subcommand("list", "List releases", false))
      .subcommand(release_subcommand("view", "View a release"))
      .subcommand(release_subcommand("assets", "List a version's downloadable assets"))
      .subcommand(notes_command())
      .subcommand(platform_command())
      .subcommand(verify_command())
      .subcommand(edit_command())
      .subcommand(delete_asset_command())
      .subcommand(delete_command());
}

// Picks the record by subcommand name and moves the values into it. A ZW_TRY that fails midway
// returns its error, and the values read so far are dropped.
Result<ReleaseCommand> read_release_command(const Matches& release) {
  const Matches* m = release.subcommand();
  if (m == nullptr) return no_subcommand();
  const std::string_view name = release.subcommand_name();
  std::string reference = ZW_TRY(required(*m, "reference"));
  // Handled ahead of the version lookup because `list` defines no VERSION and asking for one would
  // fail.
  if (name == "list") return ReleaseCommand{List{std::move(reference)}};
  // Every other subcommand names the version after the reference.
  bool known = false;
  for (std::string_view n : kNames) known = known || n == name;
  // Rejecting unknown names before the version lookup gives them the right message, and lets the
  // last return assume `delete`.
  if (!known) return unknown_subcommand(name);
  std::string version = ZW_TRY(required(*m, "version"));
  if (name == "create")
    return ReleaseCommand{Create{std::move(reference), std::move(version), m->get_text("title"),
                                 m->get_text("changelog"), m->get_text("binary_path")}};
  if (name == "upload") {
    std::vector<std::string> files = m->get_texts("files");
    // Backs up the grammar's required(), so the handler is not given an Upload without files.
    if (files.empty()) return Error(fmt::format(fmt::runtime(cli::args::text::kReaderMissing), "files"));
    return ReleaseCommand{Upload{std::move(reference), std::move(version), std::move(files), m->get_text("platform"),
                                 m->get_text("arch")}};
  }
  if (name == "download")
    return ReleaseCommand{Download{std::move(reference), std::move(version), m->get_text("platform"),
                                   m->get_text("arch"), ZW_TRY(required(*m, "out"))}};
  if (name == "view") return ReleaseCommand{View{std::move(reference), std::move(version)}};
  if (name == "assets") return ReleaseCommand{Assets{std::move(reference), std::move(version)}};
  if (name == "notes")
    return ReleaseCommand{
        Notes{std::move(reference), std::move(version), m->get_text("message"), m->get_text("file")}};
  if (name == "platform")
    return ReleaseCommand{Platform{std::move(reference), std::move(version), ZW_TRY(required(*m, "platform")),
                                   ZW_TRY(required(*m, "from"))}};
  if (name == "verify")
    return ReleaseCommand{
        Verify{std::move(reference), std::move(version), m->get_text("platform"), m->get_text("arch")}};
  if (name == "edit")
    return ReleaseCommand{Edit{std::move(reference), std::move(version), m->get_text("title"),
                               m->get_text("changelog"), m->get_text("changelog_file")}};
  if (name == "delete-asset")
    return ReleaseCommand{DeleteAsset{std::move(reference), std::move(version), ZW_TRY(required(*m, "filename"))}};
  // Only "delete" gets here, as the other names in kNames have returned above. A name added to
  // kNames needs its own branch before this line, or it would be read as a delete.
  return ReleaseCommand{Delete{std::move(reference), std::move(version), m->get_flag("confirm"), m->get_flag("force")}};
}

}  // namespace zw::release
