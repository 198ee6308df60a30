#pragma once
// The `watch` command line: a page reference and the level flags.
#include <string>

namespace zw::cli {

struct Watch {
  std::string reference;
  bool all = false;
  bool ignore = false;
  bool default_ = false;
  bool operator==(const Watch&) const = default;
};

}  // namespace zw::cli
