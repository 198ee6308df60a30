#pragma once
// The repository backfills of `admin`: one POST that only reports unless told to apply.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "client/request_path.h"
#include "support/error.h"

namespace zw::admin {

// "?execute=true" and "limit={n}" as given, joined by "&"; empty when neither is.
PathQuery backfill_query(bool execute, std::optional<std::uint64_t> limit);

// POSTs {} and prints the reply, marked as a dry run unless `execute`; an error status ends the process.
Result<void> run_admin_backfill(const ApiClient& client, const RequestPath& path, bool execute,
                                std::optional<std::uint64_t> limit);

}  // namespace zw::admin
