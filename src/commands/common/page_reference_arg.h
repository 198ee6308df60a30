#pragma once
// The required REFERENCE positional that names a page, with its one help text.
#include "args/args.h"

namespace zw {

cli::args::Arg page_reference_arg();

}  // namespace zw
