#pragma once
// The repository backfills of `admin`: one POST that only reports unless told to apply.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "support/error.h"

namespace zw::admin {

// The path with "execute=true" and "limit={n}" as given, joined by "&"; the bare path otherwise.
std::string backfill_path(std::string_view path, bool execute, std::optional<std::uint64_t> limit);

// POSTs {} and prints the reply, marked as a dry run unless `execute`; an error status ends the process.
Result<void> run_admin_backfill(const ApiClient& client, std::string_view path, bool execute,
                                std::optional<std::uint64_t> limit);

}  // namespace zw::admin
