#include "args/value_enums.h"

#include <fmt/core.h>

namespace zw::cli {

namespace {

constexpr std::uint64_t kNumericDefaults[] = {
    600,  // model wait --timeout
    30,   // model wait --appear
    600,  // model rebuild --timeout
    600,  // repo push --timeout
    30,   // repo push --appear
    600,  // pkg publish --timeout
    60,   // pkg publish --appear: the build is queued after the release lands
    50,   // inbox --limit
    20,   // discover list --limit
    5,    // discover find --limit
    5,    // discover preview --limit
    1,    // admin clients --days
    50,   // admin action-log --limit
};
constexpr std::size_t kCount = sizeof(kNumericDefaults) / sizeof(kNumericDefaults[0]);

struct Texts {
  std::array<std::string, kCount> text;
  Texts() {
    for (std::size_t i = 0; i < kCount; ++i) text[i] = fmt::format("{}", kNumericDefaults[i]);
  }
};

}  // namespace

std::string_view numeric_default_text(NumericDefault which) {
  static const Texts texts;  // filled on first use, thread-safe
  return texts.text[static_cast<std::size_t>(which)];
}

}  // namespace zw::cli
