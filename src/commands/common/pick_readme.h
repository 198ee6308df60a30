#pragma once
// Takes the README texts out of a page reply before it is printed, and says where to read it.
#include <optional>
#include <string_view>

#include "support/hint.h"
#include "support/json.h"

namespace zw {

// Removes `readme`, `readme_md` and `readme_html` from the reply's `page` object (by
// swap-removal, in that order). When the removed texts held any characters: README_OMITTED
// with their count and the `repo show` command that reads the README on purpose.
std::optional<Hint> pick_readme(Json& reply, std::string_view reference);

}  // namespace zw
