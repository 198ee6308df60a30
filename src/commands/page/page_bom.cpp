// `page bom`: the wiki's reading of the page's BOM file, as a table or as CSV.
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "client/request_path.h"
#include "client/http.h"
#include "client/page_ref.h"
#include "client/raw_reply.h"
#include "commands/common/bom_text.h"
#include "commands/page/page_bom_reader.h"
#include "commands/page/page_inspect.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/growing_text.h"

namespace zw::page {

namespace {

// Each hint depends on the view alone, so both ways of reading the reply give the same hints. The
// numbers are those of the lines held in the view, not of the file: with 40 lines held and 3
// without a part number, the first hint says 3 of 40.
Hints bom_hints(const BomView& view) {
  Hints hints;
  const std::size_t count = view.lines.size();
  std::size_t missing = 0;
  // An empty text is the only mark of an unmatched line; a line whose number was absent or not a
  // text ends up empty too.
  for (const BomLineView& l : view.lines) missing += l.zorv_number.empty() ? 1 : 0;
  if (missing > 0)
    hints.push_back(hints::add_hint_action(
        hints::make_info_hint("BOM_LINES_UNMATCHED",
                              fmt::format("{} of {} lines have no part on the wiki, or one you cannot open", missing,
                                          count)),
        "a line is matched best by its ZPN, the Zorv part number: put it in a column named ZPN. A maker's part "
        "number (MPN) works too"));

  if (view.truncated > 0)
    hints.push_back(hints::make_warn_hint(
        "BOM_TRUNCATED",
        fmt::format("the wiki reads the first {} lines; {} more are in {}", count, view.truncated, view.path)));

  if (!view.other_files.empty())
    hints.push_back(hints::add_hint_action(
        hints::make_info_hint("BOM_OTHER_FILES",
                              fmt::format("this is {}; the page also has {}", view.path, view.other_files)),
        "to use another one, name it in page.json: \"bom\": \"<path>\""));
  return hints;
}

// Shared by the quick path and the value path, so that the same view prints the same text
// whichever way it was read.
std::string bom_text(const Bom& args, std::string_view canonical, const BomView& view) {
  return args.csv ? bom_csv_text(view) : bom_table_text(canonical, view);
}

}  // namespace

Result<int> run_page_bom(const Bom& args, const ApiClient& client) {
  const std::string canonical = canonical_page_ref(client, args.reference);
  // The reply stays text: a BOM of thousands of lines is read straight into what is printed.
  GrowingText received;
  RawJsonReply raw = ZW_TRY(request_text_by_method_name(
      client, "GET", ZW_TRY(request_path("GET", {"/api/pages/", page_segments(canonical), "/bom"})), {}, received));
  // Must stay alive while the view is used: the texts in the view mostly point into this string.
  std::string body = received.take();
  output::Printer printer = output::process_printer();
  const std::uint16_t status = raw.status;
  // When the quick reader gives up, control drops out of this block with body untouched, and the
  // reply is read again as a value below. A status outside 2xx skips the quick reader altogether.
  if (is_2xx(status))
    if (std::optional<BomReplyText> read = read_bom_reply(body)) {
      // Built before body is handed to the printer, as the view reads from it.
      const std::string text = bom_text(args, canonical, read->view);
      printer.ok_text_of_reply(text, std::move(body), read->facts, bom_hints(read->view),
                               [status](std::string_view body) { return reply_body_value(status, body); });
      return 0;
    }

  // Anything else goes through the reply's value.
  JsonReply reply{status, reply_body_value(status, body)};
  add_captured_members(status, raw.headers, reply.body);
  // Tested ahead of the general failure below, which would otherwise answer first and lose the
  // pointer to the repo.
  if (hints::is_missing_endpoint(reply.status, reply.body)) {
    Hint hint = hints::make_error_hint("BOM_UNAVAILABLE", "this wiki does not read BOMs yet");
    hint = hints::add_hint_action(std::move(hint), "the BOM file itself is in the page's repo");
    // The canonical form may come from a reply: quoted when a shell would read it otherwise.
    hint = hints::add_hint_cmd_owned(std::move(hint),
                                     fmt::format("zorv-wiki repo ls {}", hints::quote_cmd_value(canonical)));
    Json data = Json::object();
    data["http_status"] = reply.status;
    data["response"] = std::move(reply.body);
    return output::failure(std::move(data), Hints{std::move(hint)});
  }
  if (!is_2xx(reply.status)) return output::http_failure_for_ref(reply.status, reply.body, canonical);

  // Stands in when "lines" is missing or not an array, so that such a reply prints as a BOM
  // without lines instead of failing.
  static const Json kNoLines = Json::array();
  const Json* found = json::find(reply.body, "lines");
  BomView view;
  read_bom_view(reply.body, found != nullptr && found->is_array() ? *found : kNoLines, view);
  // Made before reply.body is moved into the output, because the view's texts may lie inside that
  // value.
  const std::string text = bom_text(args, canonical, view);
  printer.ok_text(text, std::move(reply.body), bom_hints(view));
  return 0;
}

}  // namespace zw::page
