// A reply written from its text: whatever the check accepts is written as valid UTF-8 that reads
// back as the value the text reads as (where the JSON layer can read it at all), that the writer
// leaves as it is when given again, at any nesting level; the members it gives for the hints are
// the value's own.
#include <string>
#include <thread>

#include "fuzz_input.h"
#include "output/json_reindent.h"
#include "support/growing_text.h"
#include "support/json_util.h"
#include "support/utf8.h"

namespace {

std::string written_at(std::string_view text, const zw::output::CheckedReply& checked, int level) {
  std::string out;
  zw::output::write_reindented(text, checked, level, [&](std::string_view piece) { out += piece; });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  const std::string_view text = fuzz::text(data, size);
  auto checked = output::check_reindentable(text);
  // Checked as it arrives in two parts, split at a byte the input picks, the text is found as
  // it is whole.
  {
    GrowingText growing;
    output::FollowedCheck followed;
    std::thread reader([&] { followed = output::check_reindentable_as_it_comes(growing); });
    growing.reserve(text.size());
    const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
    growing.append(text.substr(0, split));
    growing.append(text.substr(split));
    growing.finish();
    reader.join();
    const std::string whole = growing.take();
    fuzz::require(followed.followed && followed.checked.has_value() == checked.has_value());
    if (checked)
      fuzz::require(written_at(whole, *followed.checked, 1) == written_at(text, *checked, 1) &&
                    json::strict_equal(followed.checked->facts, checked->facts));
  }
  if (!checked) return 0;
  const std::string written = written_at(text, *checked, 0);
  fuzz::require(utf8::is_valid(written));
  auto again = output::check_reindentable(written);
  fuzz::require(again.has_value() && written_at(written, *again, 0) == written);
  std::string nested = written_at(text, *checked, 2);
  std::string expected;
  for (char c : written) {
    expected += c;
    if (c == '\n') expected.append(2 * 2, ' ');
  }
  fuzz::require(nested == expected);
  // The value read from the text (bad bytes replaced), where the JSON layer reads one, is the
  // value read from what was written (a number it cannot read may be one a repeat replaced).
  auto value = json::parse(utf8::decode_lossy(text));
  if (!value) return 0;
  auto printed = json::parse(written);
  fuzz::require(printed.has_value() && !value->is_null() && json::strict_equal(*value, *printed));
  for (const char* name : {"hint", "code", "hints"}) {
    const Json* mine = json::find(checked->facts, name);
    const Json* theirs = json::find(*value, name);
    fuzz::require((mine == nullptr) == (theirs == nullptr) && (mine == nullptr || json::strict_equal(*mine, *theirs)));
  }
  return 0;
}
