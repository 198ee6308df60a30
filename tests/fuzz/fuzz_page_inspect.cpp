// The BOM table and CSV, the verification log and the render path rules over any reply and path.
#include <cstdint>
#include <string>

#include "commands/common/bom_text.h"
#include "commands/page/page_inspect.h"
#include "commands/page/verification_log.h"
#include "fuzz_input.h"
#include "support/percent.h"
#include "support/json_util.h"

// Splits the input in two: the path rules run on the first field, the renderers on the second once
// it parses as JSON. Results are dropped, so a run fails only by crashing or throwing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 2);
  (void)percent_encode_path(f[0]);
  (void)page::is_markdown_path(f[0]);
  auto reply = json::parse(f[1]);
  if (!reply) return 0;
  const Json* lines = json::find(*reply, "lines");
  // Stands in for a reply without "lines", so the table and the CSV still run.
  const Json empty = Json::array();
  (void)print_bom_table(f[0], *reply, lines != nullptr ? *lines : empty);
  (void)write_bom_csv(lines != nullptr ? *lines : empty);
  (void)page::print_verification_log(json::find(*reply, "verification"), f[0]);
  (void)page::default_pin_paths(json::find(*reply, "files"));
  (void)page::commit_text(*reply);
  return 0;
}
