// The BOM reply read from its text: whatever it takes the JSON layer reads as an object, and the
// table, the CSV, the page command's hint inputs and the reply's own hints are those of that value.
#include <cstdint>
#include <string>

#include <fmt/core.h>

#include "commands/common/bom_text.h"
#include "commands/page/page_bom_reader.h"
#include "fuzz_input.h"
#include "hints/hints.h"
#include "support/json_util.h"

namespace {

std::string hint_inputs(const zw::BomView& view) {
  std::size_t unmatched = 0;
  for (const zw::BomLineView& l : view.lines) unmatched += l.zorv_number.empty() ? 1 : 0;
  return fmt::format("{}|{}|{}|{}|{}", view.lines.size(), unmatched, view.truncated, view.path, view.other_files);
}

std::string rendered_hints(const zw::Json& reply) {
  std::string out;
  for (const zw::Hint& h : zw::hints::hints_from_response(reply)) out += zw::hints::render_hint(h) + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  const std::string_view text = fuzz::text(data, size);
  auto read = page::read_bom_reply(text);
  if (!read) return 0;
  auto value = json::parse(text);
  fuzz::require(value.has_value() && value->is_object());
  static const Json kNoLines = Json::array();
  const Json* found = json::find(*value, "lines");
  BomView from_value;
  read_bom_view(*value, found != nullptr && found->is_array() ? *found : kNoLines, from_value);
  fuzz::require(bom_table_text("o/s", read->view) == bom_table_text("o/s", from_value));
  fuzz::require(bom_csv_text(read->view) == bom_csv_text(from_value));
  fuzz::require(hint_inputs(read->view) == hint_inputs(from_value));
  fuzz::require(rendered_hints(read->facts) == rendered_hints(*value));
  return 0;
}
