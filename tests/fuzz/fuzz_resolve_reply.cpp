// A resolver reply and an installed index: the failing name of a refusal, the declarers and
// dependents the sweep reads from the index, the downgrade guard and the page-layer note.
#include <algorithm>
#include <string>
#include <vector>

#include "commands/pkg/install/install_advice.h"
#include "commands/pkg/install/resolver_refusals.h"
#include "fuzz_input.h"
#include "support/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 3);
  auto body = json::parse(f[0]);
  auto index = json::parse(f[1]);
  const Json reply = body ? *body : Json(nullptr);
  const Json installed = index ? *index : Json(nullptr);
  const std::string name(f[2]);

  if (auto failing = pkg::registry_resolve_error(reply)) fuzz::require(!failing->empty());
  auto declarers = pkg::declarers_of(installed, name);
  fuzz::require(std::is_sorted(declarers.begin(), declarers.end()));
  fuzz::require(pkg::format_declarers(declarers).size() == declarers.size());
  auto dependents = pkg::transitive_dependents(installed, name);
  fuzz::require(std::adjacent_find(dependents.begin(), dependents.end()) == dependents.end());
  (void)pkg::plan_names_matching(reply, name);
  (void)pkg::collect_slugs(reply.is_object() ? json::find(reply, "forbidden") : nullptr);

  // The guard keeps the order and only drops entries, one note per drop.
  const Json* resolved = reply.is_object() ? json::find(reply, "resolved") : nullptr;
  const Json* stale = reply.is_object() ? json::find(reply, "stale_ranges") : nullptr;
  if (resolved != nullptr && resolved->is_array()) {
    auto guarded = pkg::refuse_downgrades(*resolved, installed, {name}, stale != nullptr ? *stale : Json::array());
    fuzz::require(guarded.plan.size() + guarded.notes.size() == resolved->size());
  }
  (void)pkg::page_layer_deps_note(reply);
  return 0;
}
