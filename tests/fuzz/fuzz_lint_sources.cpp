// The linter's readers of shipped files: the import scan of a source file (the first byte picks
// Python or JavaScript), the executable signature of its head, and a GLB's JSON chunk.
#include "core/lint/content_scan.h"
#include "core/lint/rules.h"
#include "fuzz_input.h"
#include "support/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  std::string_view in = fuzz::text(data, size);
  (void)executable_signature(in.substr(0, 4));
  (void)glb_declared_vertices(in);
  if (in.empty() || !utf8::is_valid(in)) return 0;
  std::string_view path = (in[0] & 1) ? "src/a.py" : "src/a.tsx";
  for (const auto& name : imported_modules(path, in.substr(1))) fuzz::require(!name.empty());
  return 0;
}
