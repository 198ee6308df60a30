// The command-line engine over the root grammar: argv made of the input's NUL-separated words.
#include <string>
#include <vector>

#include "app/cli.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 24);
  std::vector<std::string> words(f.begin(), f.end());
  while (!words.empty() && words.back().empty()) words.pop_back();
  (void)cli::parse_cli("zorv-wiki", words);
  return 0;
}
