#pragma once
// The `whoami` command line: it takes no words of its own.

namespace zw::cli {

struct Whoami {
  bool operator==(const Whoami&) const = default;
};

}  // namespace zw::cli
