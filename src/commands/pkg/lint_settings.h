#pragma once
// The linter's deployment settings, as the commands that lint pass them in.
#include "core/lint/lint.h"

namespace zw {

// The deployment's domains and public host; validators searched on this program's PATH.
LintSettings default_lint_settings();

}  // namespace zw
