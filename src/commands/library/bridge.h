#pragma once
// The desktop bridge `zorv-bridge` and `library install`: export to a private temporary folder,
// stage the bundle on the desktop, install it into KiCad.
#include <string>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "commands/library/library_args.h"
#include "support/error.h"
#include "support/json.h"

namespace zw::library {

// Runs `zorv-bridge` with `args` (found on PATH, no shell, no standard input) and returns its
// reply when it succeeds: an object whose `status` is "ok" or whose `success` is true.
Result<Json> run_desktop_bridge(const std::vector<std::string>& args);

// One targeted call: --target T --ai-thread "zorv-wiki library install" VERB ARGS-AS-JSON.
Result<Json> run_bridge_verb(std::string_view target, std::string_view verb, const Json& arguments);

// The single connected desktop, from the bridge's `targets` reply.
Result<std::string> pick_bridge_target();

// The reading of a bridge's standard output: one JSON value, else the non-JSON error.
Result<Json> parse_bridge_output(std::string_view out);
// Whether a bridge reply reports success.
bool bridge_reply_succeeded(const Json& reply);

Result<int> run_library_install(const Install& command, const ApiClient& client);

}  // namespace zw::library
