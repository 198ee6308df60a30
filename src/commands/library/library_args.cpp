/*
 * Declares the grammar of the `library` subcommands and turns parsed matches into typed records.
 * define_library_commands describes what may be typed, and read_library_command later picks the
 * record by subcommand name. The two halves are tied together only by strings: subcommand names
 * and argument ids set in the first are looked up in the second, so a rename must be made in both.
 * A missing required text ends the reading with an error, while a missing option stays an empty
 * optional that later code can tell from an empty text.
 */
#include "commands/library/library_args.h"

#include <fmt/core.h>

#include "args/messages.h"

namespace zw::library {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Matches;

namespace {

constexpr std::string_view kReferenceHelp = "Library reference: lib_ id, or an exact unique library name";

Command sub(std::string_view name, std::string_view about) {
  Command c(name);
  c.about_text(about);
  return c;
}

// A subcommand whose first word is the library reference.
Command on_library(std::string_view name, std::string_view about) {
  Command c = sub(name, about);
  // Added before anything else, so the reference is the first positional and a subcommand's own
  // words follow it, as in `library remove REFERENCE ITEM`.
  c.arg(Arg::positional("reference", kReferenceHelp).named("REFERENCE").required());
  return c;
}

// Shared by install and export. The default lets the reader fetch the format as required text even
// though the user may leave it out.
Arg format_arg() { return Arg::option("format", "format", "Export format").named("FORMAT").defaults_to("kicad"); }

}  // namespace

void define_library_commands(Command& library) {
  library.subcommand(sub("list", "Your Cloud Libraries (ref, name, active marker, items, updated)"));

  Command create = sub("create", "Create a library (your first one becomes the active add-target)");
  create.arg(Arg::positional("name", "Library name").named("NAME").required());
  create.arg(Arg::option("accent", "accent", "Accent color, hex (e.g. \"#e87a1e\")").named("ACCENT"));
  create.arg(Arg::option("description", "description", "One-line description").named("DESCRIPTION"));
  library.subcommand(std::move(create));

  library.subcommand(on_library("show", "A library's detail: items with resolved title/MPN/manufacturer"));

  Command add = on_library("add",
                           "Add component pages to a library (idempotent; boards expand at export). This also makes "
                           "it your active library, the one the wiki's one-click add uses; `library activate <ref>` "
                           "switches back");
  // Takes many values, so it has to come after the reference, which on_library has already added.
  add.arg(Arg::positional("pages",
                          "Page reference(s): <owner>/<slug>, a bare unambiguous slug, or a pg_ public id "
                          "(rename-proof; shown as \"Permanent link\" on the page)")
              .named("PAGES")
              .many());
  library.subcommand(std::move(add));

  // One argument covers both spellings; the reader passes the text on without working out whether
  // it is an item id or a page reference.
  Command remove = on_library("remove", "Remove an item (by item id or page ref); the page itself is untouched");
  remove.arg(
      Arg::positional("item", "Item id (from `library show`), or the page's ref / pg_ id").named("ITEM").required());
  library.subcommand(std::move(remove));

  Command set = on_library("set", "Update name/accent/description, or make this the active library");
  set.arg(Arg::option("name", "name", "New name").named("NAME"));
  set.arg(Arg::option("accent", "accent", "New accent color, hex").named("ACCENT"));
  set.arg(Arg::option("description", "description", "New description").named("DESCRIPTION"));
  set.arg(Arg::flag("active", "active", "Make this the active library (the exclusive one-click add target)"));
  library.subcommand(std::move(set));

  // Has a record of its own in the reader; it is not rewritten there into a Set with active
  // switched on.
  library.subcommand(on_library("activate", "Make a library the active add-target [sugar for set --active]"));
  library.subcommand(on_library("duplicate", "Copy a library with its items"));

  Command del = on_library("delete", "Delete a library (items removed; the wiki pages in it are untouched)");
  // The grammar does not demand the flag. Leaving it out still parses and arrives in the record as
  // false, for the code that runs the command to judge.
  del.arg(Arg::flag("confirm", "confirm", "Required: deletion is immediate (parts on the wiki stay untouched)"));
  library.subcommand(std::move(del));

  library.subcommand(
      on_library("availability", "Per-part availability matrix across kicad/fusion/altium, with reasons"));

  Command install = on_library("install", "Export + stage to your desktop + install into KiCad via Zorv Bridge");
  install.arg(Arg::option("target", "target", "Bridge target (default: the single connected desktop)").named("TARGET"));
  install.arg(format_arg());
  // The first name, with an underscore, is the id the reader asks for; the second, with a hyphen,
  // is what the user types.
  install.arg(Arg::option("library_name", "library-name", "KiCad library name (default: the export's libName)")
                  .named("LIBRARY_NAME"));
  install.arg(Arg::flag("no_capture", "no-capture", "Skip the background Symbol Editor capture proof"));
  library.subcommand(std::move(install));

  Command exp = on_library("export", "Export as a native EDA library: prints the report, downloads the bundle");
  exp.arg(format_arg());
  // No default is set in the grammar because the file name depends on the library name, which is
  // known only once the export has replied.
  exp.arg(Arg::option("out", "out", "Output file (default ./<LibName>.zip)").named("OUT").short_flag('o').path());
  library.subcommand(std::move(exp));
}

Result<LibraryCommand> read_library_command(const Matches& library) {
  const Matches* m = library.subcommand();
  if (m == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  // Borrowed from the matches, as is the pointer above, so neither may outlive them. The records
  // below own their strings.
  const std::string_view name = library.subcommand_name();
  const auto text = [&](std::string_view id) { return m->required_text(id); };
  const auto opt = [&](std::string_view id) { return m->get_text(id); };
  const auto flag = [&](std::string_view id) { return m->get_flag(id); };
  if (name == "list") return LibraryCommand{List{}};
  // The records are filled by position, so the values must follow the order of the fields in the
  // header.
  if (name == "create") return LibraryCommand{Create{ZW_TRY(text("name")), opt("accent"), opt("description")}};
  if (name == "show") return LibraryCommand{Show{ZW_TRY(text("reference"))}};
  if (name == "add") return LibraryCommand{Add{ZW_TRY(text("reference")), m->get_texts("pages")}};
  // Values in braces are evaluated left to right, so a missing reference is reported before a
  // missing item.
  if (name == "remove") return LibraryCommand{Remove{ZW_TRY(text("reference")), ZW_TRY(text("item"))}};
  if (name == "set")
    return LibraryCommand{
        // Name, accent and description have the same type: swapping two of them would still
        // compile and update the wrong property.
        Set{ZW_TRY(text("reference")), opt("name"), opt("accent"), opt("description"), flag("active")}};
  if (name == "activate") return LibraryCommand{Activate{ZW_TRY(text("reference"))}};
  if (name == "duplicate") return LibraryCommand{Duplicate{ZW_TRY(text("reference"))}};
  if (name == "delete") return LibraryCommand{Delete{ZW_TRY(text("reference")), flag("confirm")}};
  if (name == "availability") return LibraryCommand{Availability{ZW_TRY(text("reference"))}};
  if (name == "install") {
    // Filled by field name, since reference and format share one type and target and library_name
    // another.
    Install i;
    i.reference = ZW_TRY(text("reference"));
    i.target = opt("target");
    i.format = ZW_TRY(text("format"));
    i.library_name = opt("library_name");
    i.no_capture = flag("no_capture");
    return LibraryCommand{std::move(i)};
  }
  if (name == "export") {
    Export e;
    e.reference = ZW_TRY(text("reference"));
    e.format = ZW_TRY(text("format"));
    e.out = opt("out");
    return LibraryCommand{std::move(e)};
  }
  // Reached when a subcommand has been defined above but has no branch here. The message is a
  // runtime format string, so its placeholder is checked only when this line runs.
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

}  // namespace zw::library
