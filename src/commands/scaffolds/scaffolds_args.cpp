/*
 * Declares the options of `scaffolds list` and `scaffolds get`, and turns parsed matches into one
 * of two plain records. The two halves are tied together only by text: an id such as "line" or
 * "files" must be spelled alike in the definition and the reader, which the compiler cannot check.
 * Values are handed on as typed; blank lines and unknown file kinds are dealt with by the
 * commands.
 */
#include "commands/scaffolds/scaffolds_args.h"

#include <fmt/core.h>

#include "args/messages.h"

namespace zw::scaffolds {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Matches;

void define_scaffolds_commands(Command& scaffolds) {
  Command list("list");
  list.about_text("List scaffolds: by default only the sizes Zorv supports today, marked first");
  list.arg(Arg::option("line", "line", "Only one line of scaffolds: MedMed | LrgMed | LrgLrg").named("LINE"));
  list.arg(Arg::flag("all", "all", "Every scaffold you may see, supported or not"));

  Command get("get");
  get.about_text(
      "One scaffold's span, outline, machine pins, contact grid and model files. No reference: the scaffold Zorv "
      "supports today");
  get.arg(Arg::positional("reference",
                          "The scaffold: <owner>/<slug>, its pg_ id, its page URL, or a bare slug. Omit it for the "
                          "supported scaffold")
              .named("REFERENCE"));
  get.arg(Arg::option("out", "out",
                      "Download the scaffold's files into this folder under their own names (web, model and "
                      "footprint unless --files says otherwise), plus the entry itself as scaffold.json")
              .named("DIR")
              .path());
  // Tied to --out because without a folder the command ends before any file is downloaded.
  get.arg(Arg::option("files", "files",
                      "With --out: which files, a comma list of web,model,footprint,symbol,cad, or all")
              .named("LIST")
              .needs({"out"}));
  scaffolds.subcommand(std::move(list)).subcommand(std::move(get));
}

Result<ScaffoldsCommand> read_scaffolds_command(const Matches& scaffolds) {
  const Matches* m = scaffolds.subcommand();
  if (m == nullptr) return Error(std::string(cli::args::text::kReaderNoSubcommand));
  const std::string_view name = scaffolds.subcommand_name();
  if (name == "list") return ScaffoldsCommand{List{m->get_text("line"), m->get_flag("all")}};
  // Fields are filled by position, and all three have the same type, so a changed order in Get
  // would swap them silently.
  if (name == "get") return ScaffoldsCommand{Get{m->get_text("reference"), m->get_text("out"), m->get_text("files")}};
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

}  // namespace zw::scaffolds
