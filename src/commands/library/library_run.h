#pragma once
// Runs one `library` subcommand against the wiki and prints its result.
#include <string>
#include <string_view>

#include "client/api_client.h"
#include "client/request_path.h"
#include "commands/library/library_args.h"
#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"
#include "commands/common/context.h"

namespace zw::library {

Result<int> run_library_command(const LibraryCommand& command, const commands::Context& context);

struct ResolvedLibrary {
  std::string id;
  Hints hints;  // empty, or the one LIB_REF hint of a name that was looked up
};

// A text of four or more characters beginning with "lib_" is an id as it stands; anything else is
// looked up by exact name in the user's list (a failed list reply is printed and ends the command).
Result<ResolvedLibrary> resolve_library_id(const ApiClient& client, std::string_view reference);

// The reply's `data` member when that is an object, else the reply itself.
const Json& response_payload(const Json& reply);

// The path "/api/libraries/{id}{rest}{tail}", the id as one path segment (refused when it is "."
// or "..", and when empty in a DELETE).
Result<RequestPath> library_path(std::string_view id, std::string_view method, PathPart rest = "", PathPart tail = "");

}  // namespace zw::library
