#pragma once
// The `whoami` command line: it takes no words of its own.

namespace zw::whoami {

struct Whoami {
  bool operator==(const Whoami&) const = default;
};

}  // namespace zw::whoami

namespace zw::cli {
using whoami::Whoami;  // the name the root's record takes it by
}  // namespace zw::cli
