#pragma once
// `breadcrumb`: lists, posts, approves, rejects, follows and pins trail markers on pages; one
// request each, the reply printed as it came (a pending post adds its advice).
#include <optional>

#include "client/api_client.h"
#include "commands/breadcrumb/breadcrumb_args.h"
#include "output/output.h"
#include "support/error.h"
#include "support/hint.h"
#include "commands/common/context.h"

namespace zw::breadcrumb {

// The handler.
Result<int> run_breadcrumb_command(const Breadcrumb& args, const commands::Context& context);

// The handler over a given printer; returns the exit status of a printed HTTP failure (1), or 0.
Result<int> run_breadcrumb(const BreadcrumbCommand& command, const ApiClient& client, output::Printer& printer);

// The request body of `post`: label, then target_url and category only when given.
Json post_body(const Post& post);

// The BREADCRUMB_PENDING advice of a post reply whose `pending` is true.
std::optional<Hint> pending_hint(const Json& reply);

}  // namespace zw::breadcrumb
