// A manifest reply's agent_permissions block through collection, the deny screen and the cached
// form; and the two files the permission sync reads back (the autoMode region, the Codex rules).
#include <set>
#include <string>
#include <vector>

#include "commands/pkg/agent_permissions.h"
#include "core/agents/auto_mode.h"
#include "core/agents/bash_rules.h"
#include "core/agents/codex_rules.h"
#include "fuzz_input.h"
#include "platform/unicode.h"
#include "support/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 2);

  // Codex rules text: whatever it holds, writing its names back gives text that reads the same.
  auto names = agents::codex_rules_names(f[0]);
  std::set<std::string> valid;
  for (const auto& n : names)
    if (agents::valid_cli_name(n)) valid.insert(n);
  if (!valid.empty()) fuzz::require(agents::codex_rules_names(agents::codex_rules_text(valid)) == valid);
  (void)agents::names_denied_program(f[0]);
  // The fold is stable, and a name the screen lets through is plain and a valid CLI name.
  if (auto folded = utf8::nfkc(f[0])) fuzz::require(utf8::nfkc(*folded) == folded);
  if (agents::screen_agent_rule(f[0], "o/p", nullptr, nullptr).refusal == agents::AgentRuleRefusal::none)
    fuzz::require(agents::plain_agent_name(f[0]) && agents::valid_cli_name(f[0]) &&
                  !agents::denied_agent_program(f[0], agents::DenyScope::names));
  (void)agents::auto_mode_region_healthy(f[1]);

  auto value = json::parse(f[1]);
  if (!value) return 0;
  auto raw = pkg::collect_agent_permissions(*value);
  if (!raw) return 0;
  auto screened = pkg::screen_agent_permissions("o/p", *raw, [&] { return raw->allow_bash; });
  Json cached = pkg::posture_cache_value(screened.posture);
  // The cached form is itself a block that screens to the same posture, with no refusal.
  if (!cached.is_null()) {
    auto again = pkg::collect_agent_permissions(Json({{"agent_permissions", cached}}));
    fuzz::require(again.has_value());
    auto rescreened = pkg::screen_agent_permissions("o/p", *again, [&] { return again->allow_bash; });
    fuzz::require(rescreened.refusals.empty());
    fuzz::require(pkg::posture_cache_value(rescreened.posture) == cached);
  }
  (void)agents::compose_auto_mode_lines(*value, raw->lines, screened.posture ? screened.posture->lines : raw->lines);
  return 0;
}
