// `page bounds`: the model box of one page through its own route, of several through the batch
// route, 100 references a request.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "client/request_path.h"
#include "client/page_ref.h"
#include "commands/page/page_inspect.h"
#include "commands/page/page_layouts.h"
#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "commands/common/query_string.h"

namespace zw::page {

namespace {

constexpr std::size_t kBatchSize = 100;  // the wiki's per-call cap

}  // namespace

// One reference prints the wiki's reply as it came, while any other number prints one object
// gathered from the batches. With no references no request is sent, and that object has a count of
// 0.
Result<int> run_page_bounds(const Bounds& args, const ApiClient& client) {
  std::vector<std::string> refs;
  refs.reserve(args.references.size());
  for (const std::string& r : args.references) refs.push_back(canonical_page_ref(client, r));

  if (refs.size() == 1) {
    JsonReply reply =
        ZW_TRY(client.request("GET", ZW_TRY(request_path("GET", {"/api/pages/", page_segments(refs[0]), "/bounds"}))));
    if (!is_2xx(reply.status)) return output::http_failure_for_ref(reply.status, reply.body, refs[0]);
    // The line is made first, as the next call moves the body away.
    const std::string line = print_page_bounds(reply.body, refs[0]);
    output::print_ok_lines({line}, std::move(reply.body));
    return 0;
  }

  // Used when no reply names a unit; otherwise the last one named holds for the whole output.
  Json unit = "mm";
  Json results = Json::array();
  // With 250 references the starts are 0, 100 and 200, and the last request carries 50. The min
  // below keeps the end of that slice inside the list.
  for (std::size_t start = 0; start < refs.size(); start += kBatchSize) {
    std::vector<std::string> batch(refs.begin() + static_cast<std::ptrdiff_t>(start),
                                   refs.begin() + static_cast<std::ptrdiff_t>(std::min(refs.size(), start + kBatchSize)));
    JsonReply reply = ZW_TRY(send_request(client, ZW_TRY(request_path("GET", {"/api/bounds"}))
                                                      .with_query(build_query_string({QueryItem::list("refs", std::move(batch))}))));
    // One failed request ends the command, and the rows gathered from earlier requests are not
    // printed.
    if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
    if (reply.body.is_object()) {
      if (reply.body.contains("unit")) unit = std::move(reply.body["unit"]);
      if (auto pages = reply.body.find("pages"); pages != reply.body.end() && pages->is_array())
        for (Json& p : *pages) results.push_back(std::move(p));
    }
  }

  Hints hints;
  const auto missing =
      std::count_if(results.begin(), results.end(), [](const Json& r) { return json::find(r, "error") != nullptr; });
  if (missing > 0)
    hints.push_back(hints::make_info_hint(
        "MODEL_BOUNDS_UNAVAILABLE",
        fmt::format("{} of {} pages have no box: no 3D model, or a page you cannot read", missing, results.size())));

  std::vector<std::string> lines;
  // Rows and references are paired by position, so the printed names rely on the replies keeping
  // the order of the request. If the lengths differ, only the common part is printed as lines,
  // while the data still holds each row.
  const std::size_t paired = std::min(results.size(), refs.size());
  lines.reserve(paired);
  for (std::size_t i = 0; i < paired; ++i) lines.push_back(print_page_bounds(results[i], refs[i]));

  // Taken before the rows are moved into the data.
  const std::size_t count = results.size();
  Json data = Json::object();
  data["unit"] = std::move(unit);
  data["count"] = count;
  data["pages"] = std::move(results);
  output::print_ok_lines(lines, std::move(data), std::move(hints));
  return 0;
}

}  // namespace zw::page
