/*
 * Declares the grammar of the `part` command and turns its parsed matches into a typed
 * PartCommand. build_part_command attaches one builder's result per subcommand; after parsing,
 * read_part_command branches on the subcommand's name and copies the values out by id. The two
 * halves are tied together only by strings, so an id or name changed in one must change in the
 * other. Rules between options (required, conflicts, needs) are stated in the grammar, and the
 * reader does not check them again.
 */
#include "commands/part/part_args.h"

#include <fmt/core.h>

#include "args/messages.h"

namespace zw::part {

using cli::args::Arg;
using cli::args::Command;
using cli::args::Matches;

namespace {

// The top of the 32-bit range, used as a bound so that the narrowing in whole_u32 loses nothing.
constexpr std::uint64_t kU32Max = 4294967295ULL;

// Shared by `request` and `batch open`, so both use the same id and the same range of one minute
// to one day (1440 minutes). Only the help differs.
Arg deadline_arg(std::string_view help) {
  return Arg::option("deadline", "deadline", help).named("MINUTES").whole(1, 1440);
}

Command request_command() {
  Command c("request");
  c.about_text(
      "Ask the factory to build a part's component page (one MPN, or every part in --bom). More than one part for "
      "the same job: use --bom or a batch (`part batch open`), so there is one summary (an email only with "
      "--email), not one per part. A request from the CLI sends no email: the thread that asked follows it "
      "(`part watch <id>`) until its deadline");
  // The two rules together ask for exactly one of MPN and --bom: giving neither fails the first,
  // giving both fails the second.
  c.arg(Arg::positional("mpn", "Manufacturer part number, e.g. LMR36015SFBRNXR")
            .named("MPN")
            .required_unless({"bom"})
            .conflicts({"bom"}));
  // Describes the single part on the command line, as --datasheet does. With --bom these come from
  // each row's own columns, hence the conflict.
  c.arg(Arg::option("manufacturer", "manufacturer", "Manufacturer, when the part number alone is ambiguous")
            .named("MANUFACTURER")
            .conflicts({"bom"}));
  c.arg(Arg::option("datasheet", "datasheet",
                    "A public http(s) link to the part's datasheet, to help the factory (optional; in a BOM, a "
                    "Datasheet column)")
            .named("URL")
            .conflicts({"bom"}));
  // The 128 in this text repeats kMaxPartNumberChars from bom_file.h by hand; change both
  // together.
  c.arg(Arg::option("bom", "bom",
                    "A BOM: CSV/TSV with an MPN column (Manufacturer and Datasheet optional), a JSON list, or one "
                    "MPN per line; up to 200 parts and 16 MiB, one batch, one summary (an email only with --email). A part "
                    "number holds at most 128 characters and no control character")
            .named("FILE")
            .path());
  c.arg(Arg::option("batch", "batch",
                    "Add this part to an open batch (from `part batch open`): it sends nothing of its own; the "
                    "batch's summary covers it")
            .named("BATCH")
            .conflicts({"bom"}));
  // Needing --batch also rules out --bom, because --batch conflicts with it.
  c.arg(Arg::option("replaces", "replaces",
                    "The part number this request stands in for (a re-request under an orderable number); the "
                    "summary shows it beside that part. Needs --batch")
            .named("MPN")
            .needs({"batch"}));
  // Neither flag is required. When both are absent the Request carries two false values, which
  // means "not stated" and leaves room for the different defaults of a single part and a BOM.
  c.arg(Arg::flag("later", "later", "No rush, anytime today: the factory's cheaper batch wave (the default for --bom)")
            .conflicts({"now"}));
  c.arg(Arg::flag("now", "now", "Build right away (the default for a single part)").conflicts({"later"}));
  // The id is "reference" while the flag is typed --ref; the reader must ask for the id.
  c.arg(Arg::option("reference", "ref",
                    "A name for the batch: the board or BOM it came from (agents doing a board's BOM: always pass it)")
            .named("NAME")
            .needs({"bom"}));
  c.arg(Arg::option("source", "source", "Where the batch came from: board | bom | molecule")
            .named("SOURCE")
            .needs({"bom"}));
  c.arg(Arg::flag("email", "email",
                  "Email the result too: a person asked for the email, or the work will outlive this thread. Without "
                  "it no email is sent and this thread follows the request (`part watch`)"));
  // The default of 20 belongs to the wiki, so nothing is filled in here: an absent option stays
  // nullopt in the Request.
  c.arg(deadline_arg(
      "Minutes until this thread stops waiting and builds the part itself (1 to 1440; the wiki's default is 20)"));
  return c;
}

Command candidates_command() {
  Command c("candidates");
  c.about_text("The orderable part numbers behind a partial one (e.g. LMR36015 -> LMR36015SFBRNXR, ...)");
  c.arg(Arg::positional("query", "A partial or full part number").named("QUERY").required());
  return c;
}

Command lookup_command() {
  Command c("lookup");
  c.about_text(
      "Look parts up by ZPN, the Zorv part number (pg_..., also called the Zorv #): maker's part number, package, "
      "stock and prices on file, in the order asked. Any number of them; exits 1 when one is not found");
  // There is no conflict with --file, so both may be given and both are handed on; only leaving
  // out both is refused.
  c.arg(Arg::positional("numbers", "ZPNs, or <owner>/<slug> to get a page's ZPN")
            .named("ZPN")
            .many()
            .required_unless({"file"}));
  c.arg(Arg::option("file", "file",
                    "A BOM (CSV, TSV or semicolons) with a column named ZPN, Zorv # or Zorv Number, or a list with "
                    "one ZPN per line; - reads standard input; at most 16 MiB")
            .named("FILE")
            .path());
  return c;
}

Command status_command() {
  Command c("status");
  c.about_text("Where your part requests stand: one by id, one batch, or all of yours");
  // Optional, and in conflict with --batch: an id asks for one request, --batch for one batch, and
  // neither for all of yours.
  c.arg(Arg::positional("id", "A request id (from `part request`); none lists all of yours").named("ID"));
  c.arg(Arg::option("batch", "batch",
                    "A batch: its b_... id (from `part request --bom` or `part batch open`), or the factory's batch "
                    "number")
            .named("BATCH")
            .conflicts({"id"}));
  // The help of `part watch` refers to these exit codes, so a change here changes what that text
  // promises too.
  c.arg(Arg::flag("wait", "wait",
                  "Wait here until the part (or every part in --batch) is built, cannot be built, needs a review, or "
                  "is past its deadline, printing one line per change. Exits 0 when built, 3 cannot be built, 4 "
                  "needs a review, 5 past its deadline, 6 when --timeout runs out"));
  // No range is set because the value is read with get_whole and never narrowed to 32 bits.
  c.arg(Arg::option("timeout", "timeout", "With --wait: give up after this many minutes (exit 6)")
            .named("MINUTES")
            .whole()
            .needs({"wait"}));
  return c;
}

Command watch_command() {
  Command c("watch");
  c.about_text(
      "Follow part requests until each is built, cannot be built, needs a review, or is past its deadline: one "
      "stdout line per change and nothing else, then exit. Made for a background monitor, so the thread keeps "
      "working and hears the moment a part lands. Exit codes as `part status --wait`");
  // Unlike in `status`, ids and --batch may be combined; at least one of them must be given.
  c.arg(Arg::positional("ids", "Request ids (from `part request`)").named("IDS").many().required_unless({"batch"}));
  c.arg(Arg::option("batch", "batch", "Follow every part in a batch (b_...)").named("BATCH"));
  // Stands alone, without the --wait that `status` asks for, since watching is waiting already.
  c.arg(Arg::option("timeout", "timeout", "Give up after this many minutes (exit 6)").named("MINUTES").whole());
  return c;
}

Command batch_command() {
  Command c("batch");
  c.about_text(
      "Batches built part by part: open one, add parts with `part request <MPN> --batch <id>`, close it. One "
      "summary for the lot (an email only with --email)");

  Command open("open");
  open.about_text(
      "Open a batch; add parts with `part request <MPN> --batch <id>`. It closes itself after ten minutes with no "
      "new request");
  open.arg(Arg::option("reference", "ref", "What the parts are for, e.g. \"Board X, Rev B\" (shown in the summary)")
               .named("NAME"));
  open.arg(Arg::flag("email", "email",
                     "Email the summary too (a person asked for it, or the batch will outlive this thread). Without "
                     "it nothing is emailed: follow it with `part watch --batch <id>`"));
  open.arg(deadline_arg("Minutes until this thread stops waiting for the batch's parts (1 to 1440)"));

  Command close("close");
  close.about_text("No more parts: the summary goes when every part has finished. Prints the batch's table");
  close.arg(Arg::positional("id", "The batch id (b_...)").named("ID").required());

  Command list("list");
  list.about_text("Your batches, newest first");
  // The range is that of the 32-bit field the value ends up in, not the 200 the help speaks of; 0
  // passes as well.
  list.arg(Arg::option("limit", "limit", "At most this many (default 50, at most 200)").named("LIMIT").whole(0, kU32Max));

  c.subcommand(std::move(open)).subcommand(std::move(close)).subcommand(std::move(list));
  c.require_subcommand().help_when_bare();
  return c;
}

// This error and the next are the reader's own fallbacks, for matches that name no subcommand or
// one without a branch, such as a subcommand added to the grammar but not to the reader.
Error no_subcommand() { return Error(std::string(cli::args::text::kReaderNoSubcommand)); }
Error unknown_subcommand(std::string_view name) {
  // fmt::runtime skips the compile-time check of the format text. A constant that asks for more
  // than this one argument would throw when the message is built.
  return Error(fmt::format(fmt::runtime(cli::args::text::kReaderUnknownSubcommand), name));
}

// Use this only for options whose grammar sets a range within 32 bits, as --deadline and --limit
// do. After a bare whole(), 4294967296 would come out as 0.
std::optional<std::uint32_t> whole_u32(const Matches& m, std::string_view id) {
  auto v = m.get_whole(id);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);  // the grammar holds these to 32-bit ranges
}

// `m` holds the matches of `batch` itself; the options of open, close and list sit one level
// deeper, so values are read from `sub`.
Result<PartBatchCommand> read_batch(const Matches& m) {
  const Matches* sub = m.subcommand();
  if (sub == nullptr) return no_subcommand();
  const std::string_view name = m.subcommand_name();
  // The values fill the struct by position, so their order must follow its fields.
  if (name == "open") return PartBatchCommand{BatchOpen{sub->get_text("reference"), sub->get_flag("email"),
                                                        whole_u32(*sub, "deadline")}};
  // The id is required by the grammar; should it still be absent, ZW_TRY returns that error from
  // here.
  if (name == "close") return PartBatchCommand{BatchClose{ZW_TRY(sub->required_text("id"))}};
  if (name == "list") return PartBatchCommand{BatchList{whole_u32(*sub, "limit")}};
  return unknown_subcommand(name);
}

}  // namespace

// Each subcommand attached here needs a branch of the same name in read_part_command.
void build_part_command(Command& part) {
  part.subcommand(request_command())
      .subcommand(candidates_command())
      .subcommand(lookup_command())
      .subcommand(status_command())
      .subcommand(watch_command())
      .subcommand(batch_command());
}

Result<PartCommand> read_part_command(const Matches& part) {
  const Matches* m = part.subcommand();
  if (m == nullptr) return no_subcommand();
  const std::string_view name = part.subcommand_name();
  // Fields are set by name, since so many optional texts in a row could be swapped unnoticed in a
  // positional list. By the grammar's rules, one of mpn and bom is set here and the other is
  // empty.
  if (name == "request") {
    Request r;
    r.mpn = m->get_text("mpn");
    r.manufacturer = m->get_text("manufacturer");
    r.datasheet = m->get_text("datasheet");
    r.bom = m->get_text("bom");
    r.batch = m->get_text("batch");
    r.replaces = m->get_text("replaces");
    r.later = m->get_flag("later");
    r.now = m->get_flag("now");
    r.reference = m->get_text("reference");
    r.source = m->get_text("source");
    r.email = m->get_flag("email");
    r.deadline = whole_u32(*m, "deadline");
    return PartCommand{std::move(r)};
  }
  if (name == "candidates") return PartCommand{Candidates{ZW_TRY(m->required_text("query"))}};
  if (name == "lookup") return PartCommand{Lookup{m->get_texts("numbers"), m->get_text("file")}};
  // Filled by position: id, batch, wait, timeout. With id and batch both absent, this stands for
  // all requests.
  if (name == "status")
    return PartCommand{Status{m->get_text("id"), m->get_text("batch"), m->get_flag("wait"), m->get_whole("timeout")}};
  if (name == "watch") return PartCommand{Watch{m->get_texts("ids"), m->get_text("batch"), m->get_whole("timeout")}};
  // The nested subcommand is read first, and its error becomes the result of the whole read.
  if (name == "batch") return PartCommand{Batch{ZW_TRY(read_batch(*m))}};
  return unknown_subcommand(name);
}

}  // namespace zw::part
