#pragma once
// The `status` and `health` command lines: neither takes words of its own.

namespace zw::status {

struct Status {
  bool operator==(const Status&) const = default;
};

struct Health {
  bool operator==(const Health&) const = default;
};

}  // namespace zw::status

// The names the root's record takes them by.
namespace zw::cli {
using status::Status;
using status::Health;
}  // namespace zw::cli
