// What `admin clients` takes from outside: the telemetry reply and the floors typed by the
// operator. The report never fails, keeps the reply's rows whole, and gives a floor entry that
// agrees with its own rows.
#include <string>
#include <vector>

#include "commands/admin/drain_gate.h"
#include "fuzz_input.h"
#include "support/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 3);
  admin::Clients args{"zorv-wiki-cli", 1, {std::string(f[0]), std::string(f[1])}};
  (void)admin::version_parts(f[0]);

  auto reply = json::parse(f[2]);
  if (!reply) return 0;
  const admin::DrainReport report = admin::drain_gate_report(args, *reply);
  fuzz::require(report.hints.size() == 1);
  const Json& below = report.data["below"];
  fuzz::require(below.is_object() && below.size() >= 1 && below.size() <= 2);
  for (const auto& item : below.items()) {
    const Json& entry = item.value();
    fuzz::require(entry["versions"].is_array());
    fuzz::require(entry["safe_to_drop"].get<bool>() == (entry["active_below"].get<std::uint64_t>() == 0));
    if (entry["versions"].empty()) fuzz::require(entry["safe_to_drop"].get<bool>());
  }
  fuzz::require(report.hints[0].code == (admin::any_floor_holds(below) ? "DRAIN_GATE_HOLD" : "DRAIN_GATE_CLEAR"));
  return 0;
}
