#pragma once
// The `self-update` command line: it takes no words of its own.

namespace zw::cli {

struct SelfUpdate {
  bool operator==(const SelfUpdate&) const = default;
};

}  // namespace zw::cli
