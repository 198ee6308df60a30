#pragma once
// The `brand` command's handler.
#include "client/api_client.h"
#include "commands/brand/brand_args.h"
#include "support/error.h"
#include "commands/common/context.h"

namespace zw::brand {

// Runs one of show, pull, push, set and confirm. Refusals end the process through the output
// layer (status 1); other failures are returned.
Result<int> run_brand_command(BrandCommand& command, const commands::Context& context);

}  // namespace zw::brand
