// Activity replies from the wiki: the feed's summary lines, its Markdown and hints, the
// overview's lines and hints, the identity hints, and the date cut of any text.
#include <cstdint>
#include <string>

#include "commands/activity/activity_run.h"
#include "fuzz_input.h"
#include "support/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 2);
  const std::string date = activity::date_part(f[0]);
  fuzz::require(date.size() <= f[0].size());
  auto reply = json::parse(f[1]);
  if (!reply) return 0;
  const std::string lines = activity::feed_lines(*reply);
  fuzz::require(!lines.empty() && lines.back() == '\n');
  (void)activity::feed_markdown(*reply);
  fuzz::require(!activity::feed_hints(*reply).empty());
  const std::string overview = activity::overview_lines(*reply);
  fuzz::require(overview.empty() || overview.back() == '\n');
  (void)activity::overview_hints(*reply);
  (void)activity::identities_hints(*reply);
  (void)activity::claim_hints(*reply, f[0]);
  return 0;
}
