// SKILL.md front matter: the reader, and the fix, whose output must read as strict YAML.
#include "core/lint/frontmatter.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto text = fuzz::text(data, size);
  (void)parse_skill_frontmatter(text);
  if (auto fixed = fix_skill_frontmatter(text)) {
    auto again = parse_skill_frontmatter(*fixed);
    fuzz::require(again.has_value() && again->yaml_ok);
  }
  return 0;
}
