#pragma once
// The `widgets` command line: an optional widget name.
#include <optional>
#include <string>

namespace zw::widgets {

struct Widgets {
  std::optional<std::string> name;
  bool operator==(const Widgets&) const = default;
};

}  // namespace zw::widgets

namespace zw::cli {
using widgets::Widgets;  // the name the root's record takes it by
}  // namespace zw::cli
