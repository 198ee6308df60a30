// A reply written from its text: whatever the check accepts parses, and the writer prints for it
// exactly what printing the parsed value prints, at any nesting level; the members it gives for
// the hints are the parsed value's own.
#include <string>

#include "fuzz_input.h"
#include "output/json_reindent.h"
#include "support/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  const std::string_view text = fuzz::text(data, size);
  auto facts = output::check_reindentable(text);
  if (!facts) return 0;
  auto value = json::parse(text);
  fuzz::require(value.has_value() && !value->is_null());
  for (int level : {0, 2}) {
    std::string written;
    output::write_reindented(text, level, [&](std::string_view piece) { written += piece; });
    std::string expected;
    for (char c : json::pretty(*value)) {
      expected += c;
      if (c == '\n') expected.append(static_cast<std::size_t>(level) * 2, ' ');
    }
    fuzz::require(written == expected);
  }
  for (const char* name : {"hint", "code", "hints"}) {
    const Json* mine = json::find(*facts, name);
    const Json* theirs = json::find(*value, name);
    fuzz::require((mine == nullptr) == (theirs == nullptr) && (mine == nullptr || json::strict_equal(*mine, *theirs)));
  }
  return 0;
}
