#pragma once
// The drain gate of `admin clients`: which client versions are still live below a floor.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "commands/admin/admin_args.h"
#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::admin {

// The dot-separated pieces of a version as numbers; a piece that is not "+"-optional digits
// within 64 bits reads as 0 ("1.0.0-beta" is 1, 0, 0).
std::vector<std::uint64_t> version_parts(std::string_view version);

// True when the row's `version` is a text that orders strictly below the floor (1.0 is below
// 1.0.0; a row without a text version never is).
bool is_below_floor(const Json& row, std::span<const std::uint64_t> floor);

// The rows below the floor, in order, each reduced to version, distinct_users and requests.
Json below_floor_rows(const Json& rows, std::span<const std::uint64_t> floor);

// True when some floor entry of `below` is not safe to drop.
bool any_floor_holds(const Json& below);

struct DrainReport {
  Json data;
  Hints hints;
};

// The result of one telemetry reply: the rows copied whole, each floor's entry, and the verdict
// hint when there is at least one floor. Any reply shape reads; a missing array is no rows.
DrainReport drain_gate_report(const Clients& args, const Json& reply);

// GET the telemetry and print the report; an error status ends the process.
Result<void> run_admin_clients(const ApiClient& client, const Clients& args);

}  // namespace zw::admin
