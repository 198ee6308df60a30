// Pull-request addresses and replies: any address text either reads as one of the two forms or
// as none, and the summaries of any reply are built without failing.
#include <string>

#include "commands/pr/pr_address.h"
#include "commands/pr/pr_lifecycle.h"
#include "commands/pr/pr_views.h"
#include "fuzz_input.h"
#include "support/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zw;
  auto f = fuzz::fields(fuzz::text(data, size), 2);
  if (auto address = pr::parse_pr_ref(f[0])) {
    if (const auto* global = std::get_if<pr::GlobalId>(&*address))
      fuzz::require(!global->id.empty() && global->id.find_first_not_of("0123456789") == std::string::npos);
    else
      fuzz::require(!std::get<pr::PerPage>(*address).number.empty());
  }
  auto reply = json::parse(f[1]);
  if (!reply) return 0;
  (void)pr::pr_id_from_list(*reply, f[0]);
  (void)pr::make_pr_comments_hint(*reply, f[0]);
  (void)pr::format_pr_address(*reply, f[0]);
  (void)pr::format_pr_head(*reply);
  (void)pr::merge_report_hints(*reply);
  if (auto label = pr::format_pr_head(*reply)) (void)pr::fork_conflict_hint(*reply, *label);
  if (const Json* p = json::find(*reply, "pr")) {
    (void)pr::render_pr_issue_links(*p);
    (void)pr::make_fork_pr_hint(p, f[0], true);
  }
  return 0;
}
