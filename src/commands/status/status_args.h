#pragma once
// The `status` and `health` command lines: neither takes words of its own.

namespace zw::cli {

struct Status {
  bool operator==(const Status&) const = default;
};

struct Health {
  bool operator==(const Health&) const = default;
};

}  // namespace zw::cli
