// SKILL.md front matter: the reader, and the fix, whose output still has its front matter. The fix
// rewrites only the name and description lines, so a block broken elsewhere may stay broken.
#include "core/lint/frontmatter.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto text = fuzz::text(data, size);
  (void)parse_skill_frontmatter(text);
  if (auto fixed = fix_skill_frontmatter(text)) {
    auto again = parse_skill_frontmatter(*fixed);
    fuzz::require(again.has_value());
  }
  return 0;
}
