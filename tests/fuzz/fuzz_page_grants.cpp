// The --expires parser over any text, and the grant tables and shared-with-me text over any reply.
#include <cstdint>
#include <string>

#include "commands/page/page_grants.h"
#include "fuzz_input.h"
#include "support/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 2);
  if (auto days = page::parse_expiry_days(f[0]); days && (*days < 1 || *days > 365)) __builtin_trap();
  auto reply = json::parse(f[1]);
  if (!reply) return 0;
  (void)page::print_shared_with_me(*reply);
  if (const Json* g = json::find(*reply, "grants")) {
    (void)page::print_page_grants(*g);
    (void)page::print_folder_grants(*g);
  }
  (void)page::until_clause(json::find(*reply, "grant"));
  return 0;
}
