/*
 * Decides from client telemetry whether versions below a given floor are still in use.
 * run_admin_clients fetches the rows; drain_gate_report filters them once per floor, adds up the
 * users of the rows it keeps and marks the floor as droppable when the sum is 0. any_floor_holds
 * then folds the floors into one verdict hint. Versions are compared as lists of numbers made by
 * version_parts, not as text. Rows or fields of an unexpected shape are skipped or read as null or
 * 0, so they raise no error.
 */
#include "commands/admin/drain_gate.h"

#include <algorithm>
#include <limits>

#include <fmt/core.h>

#include "hints/hints.h"
#include "output/output.h"
#include "support/json_util.h"
#include "support/numbers.h"
#include "commands/common/query_string.h"

namespace zw::admin {

namespace {

constexpr std::string_view kHoldMessage =
    "below-floor traffic is still live in the window; remember the cohorts that CANNOT self-update (service "
    "containers with no interactive prompt, zorv/hook#4; tar-bricked macs below 1.0.70) will not drain by waiting";
constexpr std::string_view kClearMessage = "no below-floor traffic in the window; the escalation can proceed";

std::uint64_t piece_value(std::string_view piece) {
  const auto n = numbers::parse_whole(piece);
  return n ? *n : 0;
}

Json field_or_null(const Json& row, std::string_view key) {
  // An absent key becomes null, so a reduced row has the same three keys whatever the server sent.
  const Json* v = row.is_object() ? json::find(row, key) : nullptr;
  return v != nullptr ? *v : Json(nullptr);
}

// The distinct users a reduced row adds: a whole non-negative JSON number, else nothing.
std::uint64_t users_of(const Json& row) {
  const Json* v = json::find(row, "distinct_users");
  if (v == nullptr || !v->is_number()) return 0;
  return json::as_u64(*v).value_or(0);
}

}  // namespace

std::vector<std::uint64_t> version_parts(std::string_view version) {
  std::vector<std::uint64_t> parts;
  while (true) {
    const std::size_t dot = version.find('.');
    // Without a further dot, `dot` is npos and substr yields the whole rest, so the last piece is
    // stored before the loop ends. `1.0.70` gives 1, 0, 70, and an empty text gives a single 0.
    parts.push_back(piece_value(version.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return parts;
}

bool is_below_floor(const Json& row, std::span<const std::uint64_t> floor) {
  if (!row.is_object()) return false;
  const Json* v = json::find(row, "version");
  if (v == nullptr || !v->is_string()) return false;
  const std::vector<std::uint64_t> parts = version_parts(v->get_ref<const std::string&>());
  const std::size_t shared = std::min(parts.size(), floor.size());
  // The first differing piece decides. 1.0.9 against a floor of 1.0.70 compares 9 with 70 and is
  // below, where a text comparison would put it above.
  for (std::size_t i = 0; i < shared; ++i)
    if (parts[i] != floor[i]) return parts[i] < floor[i];
  // All shared pieces are equal here, so the shorter list is the lower one; a version equal to the
  // floor has the same length and is not below it.
  return parts.size() < floor.size();
}

Json below_floor_rows(const Json& rows, std::span<const std::uint64_t> floor) {
  Json out = Json::array();
  if (!rows.is_array()) return out;
  for (const Json& row : rows) {
    if (!is_below_floor(row, floor)) continue;
    Json reduced = Json::object();
    reduced["version"] = field_or_null(row, "version");
    reduced["distinct_users"] = field_or_null(row, "distinct_users");
    reduced["requests"] = field_or_null(row, "requests");
    out.push_back(std::move(reduced));
  }
  return out;
}

bool any_floor_holds(const Json& below) {
  if (!below.is_object()) return false;
  return std::ranges::any_of(below.items(), [](const auto& item) {
    const Json* safe = json::find(item.value(), "safe_to_drop");
    // An entry whose flag is missing or not a boolean counts as holding, so the clear verdict
    // needs an explicit true from every floor.
    return safe == nullptr || !safe->is_boolean() || !safe->template get<bool>();
  });
}

DrainReport drain_gate_report(const Clients& args, const Json& reply) {
  const Json* found = reply.is_object() ? json::find(reply, "versions") : nullptr;
  // Copied out of the reply, since the rows are filtered for the floors and also placed in the
  // report unchanged.
  const Json rows = found != nullptr && found->is_array() ? *found : Json::array();

  Json below = Json::object();
  for (const std::string& floor_text : args.floors) {
    const std::vector<std::uint64_t> floor = version_parts(floor_text);
    Json listed = below_floor_rows(rows, floor);
    // Saturates instead of wrapping: a wrapped sum could read 0 and clear the gate.
    std::uint64_t active = 0;
    for (const Json& row : listed) {
      const std::uint64_t n = users_of(row);
      // The room left is compared before adding: `max - active` cannot wrap, while testing the sum
      // afterwards could.
      active = n > std::numeric_limits<std::uint64_t>::max() - active ? std::numeric_limits<std::uint64_t>::max()
                                                                      : active + n;
    }
    Json entry = Json::object();
    entry["versions"] = std::move(listed);
    entry["active_below"] = active;
    // Depends on the user sum and not on the number of rows: a row whose user count reads as 0 is
    // still listed under `versions` but does not hold the floor.
    entry["safe_to_drop"] = active == 0;
    // Keyed by the floor as typed. The same text given twice leaves one entry, while `1.0` and
    // `1.0.0` get one each.
    below[floor_text] = std::move(entry);
  }

  DrainReport report;
  report.data = Json::object();
  report.data["client"] = args.name;
  report.data["window_days"] = args.days;
  report.data["versions"] = rows;
  // Must be worked out before the next line moves `below` into the report.
  const bool holds = any_floor_holds(below);
  report.data["below"] = std::move(below);
  // Without floors any_floor_holds is false for the empty object, and a clear verdict would then
  // claim something nobody asked to have checked.
  if (!args.floors.empty())
    report.hints.push_back(holds ? hints::make_warn_hint("DRAIN_GATE_HOLD", std::string(kHoldMessage))
                                 : hints::make_info_hint("DRAIN_GATE_CLEAR", std::string(kClearMessage)));
  return report;
}

Result<void> run_admin_clients(const ApiClient& client, const Clients& args) {
  const RequestPath path = ZW_TRY(request_path("GET", {"/api/admin/clients"}))
                               .with_query(build_query_string({{"name", args.name}, {"days", fmt::format("{}", args.days)}}));
  const JsonReply reply = ZW_TRY(send_request(client, path));
  if (!is_2xx(reply.status)) return output::http_failure(reply.status, reply.body);
  DrainReport report = drain_gate_report(args, reply.body);
  output::print_ok(std::move(report.data), std::move(report.hints));
  return {};
}

}  // namespace zw::admin
