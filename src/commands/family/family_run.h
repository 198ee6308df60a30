#pragma once
// `family`: shows a page family (a listing on standard error for people, the reply as data)
// and adds, removes and anchors its member pages; one request each.
#include <string>
#include <vector>

#include "client/api_client.h"
#include "commands/family/family_args.h"
#include "output/output.h"
#include "support/error.h"
#include "support/hint.h"
#include "commands/common/context.h"

namespace zw::family {

// The handler.
Result<int> run_family_command(const Family& args, const commands::Context& context);

// The handler over a given printer; `listing` receives the `show` listing (human mode only).
// Returns the exit status of a printed HTTP failure (1), or 0.
Result<int> run_family(const FamilyCommand& command, const ApiClient& client, output::Printer& printer,
                       output::Sink& listing, bool json_mode);

// The lines of the `show` listing.
std::vector<std::string> family_listing_lines(const Json& reply);

// Prints those lines on `sink` (without control characters on a terminal).
void print_family_listing(const Json& reply, output::Sink& sink);

// The FAMILY_REVIEW_PENDING warning when the reply's `review` has entries.
Hints family_review_hints(const Json& reply);

}  // namespace zw::family
