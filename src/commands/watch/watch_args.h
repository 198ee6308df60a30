#pragma once
// The `watch` command line: a page reference and the level flags.
#include <string>

namespace zw::watch {

struct Watch {
  std::string reference;
  bool all = false;
  bool ignore = false;
  bool default_ = false;
  bool operator==(const Watch&) const = default;
};

}  // namespace zw::watch

namespace zw::cli {
using watch::Watch;  // the name the root's record takes it by
}  // namespace zw::cli
