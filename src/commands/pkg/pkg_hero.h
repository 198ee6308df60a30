#pragma once
// `pkg hero`: build, re-declare or check a component page's hero.
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/hint.h"

namespace zw::pkg {

// The folder is `path` as typed, else the current folder. Prints its result; refusals and
// failed checks end the command with status 1; the hero services' errors are returned.
Result<int> cmd_pkg_hero(const std::optional<std::string>& path, bool check, bool force);

// The warning that a page's declared clean model was replaced by the hero step.
Hint plain_model_changed_note(std::string_view former, std::string_view now);

}  // namespace zw::pkg
