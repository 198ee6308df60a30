#pragma once
// The `doctor` command line: it takes no words of its own.

namespace zw::doctor {

struct Doctor {
  bool operator==(const Doctor&) const = default;
};

}  // namespace zw::doctor

namespace zw::cli {
using doctor::Doctor;  // the name the root's record takes it by
}  // namespace zw::cli
