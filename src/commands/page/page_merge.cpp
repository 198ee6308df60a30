// `page merge` of one page named on the command line.
#include <string>
#include <vector>

#include <fmt/core.h>

#include "client/page_ref.h"
#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/page/merge_readers.h"
#include "commands/page/page_writes.h"
#include "output/output.h"

namespace zw::page {

Result<int> run_page_merge(const Merge& a, const ApiClient& client) {
  // The --file form is dispatched elsewhere and does not reach this function, so here both the
  // page and its target are required.
  if (!a.reference || !a.into)
    return Error("give the page to retire and --into <owner>/<slug>, or --file <merges.csv>");
  Json body = Json::object();
  body["into"] = normalize_page_ref(*a.into);
  // The key is sent only for a dry run; a real merge leaves it out.
  if (a.dry_run) body["dry_run"] = true;
  JsonReply reply =
      ZW_TRY(client.request("POST", ZW_TRY(request_path("POST", {"/api/pages/", page_segments(*a.reference), "/merge"})), body));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  // Both names come from the reply, not from the arguments, so the line reports the pages the
  // server acted on. They are copied out before the body is moved into the output.
  const std::string from = field_text_or_empty(reply.body, "from");
  const std::string into = field_text_or_empty(reply.body, "into");
  std::vector<std::string> lines;
  lines.push_back(a.dry_run ? fmt::format("dry run: {} would retire into {}; nothing changed", from, into)
                            : fmt::format("merged {} into {}", from, into));
  lines.push_back(fmt::format("  {}", merge_dependents_note(reply.body)));
  output::print_ok_lines(lines, std::move(reply.body));
  return 0;
}

}  // namespace zw::page
