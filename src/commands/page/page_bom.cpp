// `page bom`: the wiki's reading of the page's BOM file, as a table or as CSV.
#include <string>
#include <vector>

#include <fmt/core.h>

#include "client/request_path.h"
#include "client/page_ref.h"
#include "commands/common/bom_text.h"
#include "commands/page/page_inspect.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"

namespace zw::page {

namespace {

bool unmatched(const Json& line) {
  const Json* zpn = json::find(line, "zorv_number");
  return zpn == nullptr || !zpn->is_string() || zpn->get_ref<const std::string&>().empty();
}

Hints bom_hints(const Json& reply, const Json& lines) {
  Hints hints;
  const std::size_t count = lines.is_array() ? lines.size() : 0;
  std::size_t missing = 0;
  if (lines.is_array())
    for (const Json& l : lines) missing += unmatched(l) ? 1 : 0;
  if (missing > 0)
    hints.push_back(hints::add_hint_action(
        hints::make_info_hint("BOM_LINES_UNMATCHED",
                              fmt::format("{} of {} lines have no part on the wiki, or one you cannot open", missing,
                                          count)),
        "a line is matched best by its ZPN, the Zorv part number: put it in a column named ZPN. A maker's part "
        "number (MPN) works too"));

  const std::string path = json_str_field(reply, "path");
  if (const std::uint64_t more = json::non_negative_integer(json::find(reply, "truncated")).value_or(0); more > 0)
    hints.push_back(hints::make_warn_hint(
        "BOM_TRUNCATED", fmt::format("the wiki reads the first {} lines; {} more are in {}", count, more, path)));

  std::string others;
  if (const Json* files = json::find(reply, "other_files"); files != nullptr && files->is_array())
    for (const Json& f : *files)
      if (f.is_string()) others += (others.empty() ? "" : ", ") + f.get<std::string>();
  if (!others.empty())
    hints.push_back(hints::add_hint_action(
        hints::make_info_hint("BOM_OTHER_FILES", fmt::format("this is {}; the page also has {}", path, others)),
        "to use another one, name it in page.json: \"bom\": \"<path>\""));
  return hints;
}

}  // namespace

Result<int> run_page_bom(const Bom& args, const ApiClient& client) {
  const std::string canonical = canonical_page_ref(client, args.reference);
  JsonReply reply =
      ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/pages/", page_segments(canonical), "/bom"}))));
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

  static const Json kNoLines = Json::array();
  const Json* found = json::find(reply.body, "lines");
  const Json& lines = found != nullptr && found->is_array() ? *found : kNoLines;
  Hints hints = bom_hints(reply.body, lines);
  const std::vector<std::string> text =
      args.csv ? write_bom_csv(lines) : print_bom_table(canonical, reply.body, lines);
  output::print_ok_lines(text, std::move(reply.body), std::move(hints));
  return 0;
}

}  // namespace zw::page
