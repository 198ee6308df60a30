#pragma once
// The `doctor` command line: it takes no words of its own.

namespace zw::cli {

struct Doctor {
  bool operator==(const Doctor&) const = default;
};

}  // namespace zw::cli
