/*
 * Sends a backfill as a POST whose options travel in the query string, then prints the reply, with
 * a dry-run hint if nothing was to be applied.
 */
#include "commands/admin/backfill.h"

#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "commands/common/query_string.h"
#include "hints/hints.h"
#include "output/output.h"

namespace zw::admin {

PathQuery backfill_query(bool execute, std::optional<std::uint64_t> limit) {
  using O = std::optional<std::string>;
  // `execute` is not sent as false; leaving it out is what makes the run a dry one. Applying with
  // a limit of 20 gives `?execute=true&limit=20`.
  return build_query_string({{"execute", execute ? O("true") : O()}, {"limit", limit ? O(fmt::format("{}", *limit)) : O()}});
}

Result<void> run_admin_backfill(const ApiClient& client, const RequestPath& path, bool execute,
                                std::optional<std::uint64_t> limit) {
  const JsonReply reply = ZW_TRY(send_request(client, path.with_query(backfill_query(execute, limit)), Json::object()));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  Hints hints;
  if (!execute) hints.push_back(hints::make_info_hint("DRY_RUN", "this was a dry run; re-run with --execute to apply"));
  output::print_ok(reply.body, std::move(hints));
  return {};
}

}  // namespace zw::admin
