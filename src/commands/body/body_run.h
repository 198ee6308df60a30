#pragma once
// `body`: reads a package body with the parts on it, and writes what was measured about it.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "commands/body/body_args.h"
#include "platform/clock.h"
#include "support/error.h"
#include "support/json.h"
#include "commands/common/context.h"

namespace zw::body {

// The handler: prints the result, or ends the process on a refused digest or request.
Result<int> run_body_command(BodyArgs args, const commands::Context& context);

// The digest trimmed and with ASCII letters lower-cased, when it is 64 hex characters.
std::optional<std::string> accepted_body_sha(std::string_view text);

// Length, width and height in mm, in the order given.
Result<std::array<double, 3>> parse_dims_arg(std::string_view text);

// The member names of a facts object, without the wiki's own `updatedBy` and `updatedAt`.
std::vector<std::string> saved_fact_keys(const Json* facts);

// The facts object to send: the file's (when given) with the measured dims set in place.
Result<Json> build_body_facts(const Facts& facts, const platform::Clock& clock = platform::system_clock());

}  // namespace zw::body
