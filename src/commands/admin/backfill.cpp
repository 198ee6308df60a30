#include "commands/admin/backfill.h"

#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "hints/hints.h"
#include "output/output.h"

namespace zw::admin {

std::string backfill_path(std::string_view path, bool execute, std::optional<std::uint64_t> limit) {
  std::vector<std::string> parts;
  if (execute) parts.emplace_back("execute=true");
  if (limit) parts.push_back(fmt::format("limit={}", *limit));
  if (parts.empty()) return std::string(path);
  return fmt::format("{}?{}", path, fmt::join(parts, "&"));
}

Result<void> run_admin_backfill(const ApiClient& client, std::string_view path, bool execute,
                                std::optional<std::uint64_t> limit) {
  const JsonReply reply = ZW_TRY(client.request("POST", ApiPath::unconverted_text(backfill_path(path, execute, limit)), Json::object()));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  Hints hints;
  if (!execute) hints.push_back(hints::make_info_hint("DRY_RUN", "this was a dry run; re-run with --execute to apply"));
  output::print_ok(reply.body, std::move(hints));
  return {};
}

}  // namespace zw::admin
