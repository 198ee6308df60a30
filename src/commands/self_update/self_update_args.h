#pragma once
// The `self-update` command line: it takes no words of its own.

namespace zw::self_update {

struct SelfUpdate {
  bool operator==(const SelfUpdate&) const = default;
};

}  // namespace zw::self_update

namespace zw::cli {
using self_update::SelfUpdate;  // the name the root's record takes it by
}  // namespace zw::cli
