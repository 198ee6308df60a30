// Ignore files and `files` globs: any text compiles to patterns that answer for any path.
#include <string>

#include "core/package_files/ignore.h"
#include "fuzz_input.h"

// The first field serves twice, as ignore-file text and as a newline-separated glob list, and both
// pattern sets are then asked about the path in the second field.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 2);
  std::vector<IgnorePattern> patterns;
  parse_ignore_text(f[0], patterns);
  IgnoreMatcher matcher(std::move(patterns));
  (void)matcher.verdict(f[1], false);
  (void)matcher.verdict(f[1], true);

  std::vector<std::string> entries;
  std::string_view rest = f[0];
  // Entries past the sixteenth are dropped. Blank lines count: "a\n\nb" gives "a", "" and "b".
  while (!rest.empty() && entries.size() < 16) {
    auto cut = rest.find('\n');
    entries.emplace_back(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
  }
  auto list = pattern_list(entries);
  (void)pattern_list_matches(list, f[1]);
  return 0;
}
