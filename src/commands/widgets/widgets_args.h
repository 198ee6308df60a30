#pragma once
// The `widgets` command line: an optional widget name.
#include <optional>
#include <string>

namespace zw::cli {

struct Widgets {
  std::optional<std::string> name;
  bool operator==(const Widgets&) const = default;
};

}  // namespace zw::cli
