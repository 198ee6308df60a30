#pragma once
// The scaffolds command's entry: the listing or one scaffold.
#include "commands/common/context.h"
#include "commands/scaffolds/scaffolds_args.h"
#include "support/error.h"

namespace zw::scaffolds {

Result<int> run_scaffolds_command(const ScaffoldsCommand& command, const commands::Context& context);

}  // namespace zw::scaffolds
