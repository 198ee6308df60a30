#pragma once
// The one list of every hint code the program makes: its name, its level and, where every use
// prints the same fixed text, that text. A unit test keeps it in step with the sources.
#include <optional>
#include <span>
#include <string_view>

#include "support/hint.h"

namespace zw::hints {

struct HintCode {
  std::string_view name;
  // Unset where the same code is made at more than one level.
  std::optional<HintLevel> level;
  // Empty where the text is composed or differs between uses.
  std::string_view message;
};

// Sorted by name, each name once.
std::span<const HintCode> hint_codes();

}  // namespace zw::hints
