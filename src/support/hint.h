#pragma once
// The advice record that travels with every result. Builders and tables live in hints/.
#include <optional>
#include <string>
#include <vector>

#include "support/json.h"

namespace zw {

enum class HintLevel { info, warn, error };

struct Hint {
  HintLevel level = HintLevel::info;
  std::string code;
  std::string message;
  std::optional<std::string> action;
  std::optional<Json> data;
  std::optional<std::string> cmd;
};

using Hints = std::vector<Hint>;

}  // namespace zw
