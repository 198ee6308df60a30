/*
 * Builds the table of calls through which an install run reaches its neighbours, filling every
 * slot so that the fallbacks for empty slots stay unused. Most slots take a function as it is;
 * lambdas adapt the rest, and the one for skill delivery also works out which skills other records
 * claim before it delivers.
 */
#include "commands/pkg/install/install_neighbours.h"

#include "commands/pkg/agent_permissions.h"
#include "commands/pkg/install/install_advice.h"
#include "commands/pkg/install/bin_rules.h"
#include "commands/pkg/install/resolver_refusals.h"
#include "core/agents/bash_rules.h"
#include "core/package/codex_mirror.h"
#include "core/package/home_stores.h"
#include "core/package/records.h"
#include "core/package/store.h"

namespace zw::pkg {

InstallRunSteps default_install_run_steps() {
  InstallRunSteps steps;
  steps.handle_resolve_refusal = handle_resolve_refusal;
  steps.refuse_downgrades = refuse_downgrades;
  steps.platform_line_notes = platform_line_notes;
  steps.page_layer_deps_note = page_layer_deps_note;
  steps.self_package_script_note = self_package_script_note;
  steps.pin_check_notes = pin_check_notes;
  steps.changelog_notes = changelog_notes;

  // Healing an installed version passes these units to skills_need_delivery and delivers only if
  // that returns true; a fresh install delivers without asking.
  steps.package_skill_units = skills::package_skill_units;
  steps.skills_need_delivery = skills::skills_need_delivery;
  steps.deliver_skills = [](const std::filesystem::path& package_dir, std::string_view type, std::string_view slug,
                            const std::optional<std::string>& owner, const std::filesystem::path& skills_dir,
                            const std::vector<std::string>& previously_delivered) {
    // Other records may claim the same skills: a dropped one they claim stays, and an adopted
    // one names whose delivery it was.
    const std::string key = owner && !owner->empty() ? *owner + "/" + std::string(slug) : std::string(slug);
    // Looked up on each delivery, not when the table is built, since packages installed earlier in
    // the run may have changed the records.
    const auto claimants = skill_claimants(read_installed(), key, other_stores(store_root()));
    skills::DeliverySeams seams;
    for (const auto& [name, who] : claimants) seams.claimed.insert(name);
    auto report = skills::deliver_skills(package_dir, type, slug, owner, skills_dir, previously_delivered, seams);
    // A failed delivery is returned unchanged. With claimants {lint: acme/tools} and adopted
    // [lint, fmt], only lint gets an adopted_from entry.
    if (report)
      for (const std::string& name : report->adopted)
        if (auto it = claimants.find(name); it != claimants.end()) report->adopted_from[name] = it->second;
    return report;
  };
  steps.skill_delivery_hints = skills::skill_delivery_hints;
  steps.mirror_install_skills = skills::mirror_install_skills;

  steps.register_bin_permissions = [](const std::filesystem::path& package_dir, std::string_view key, Hints& hints) {
    return register_bin_permissions(package_dir, key, hints);
  };
  steps.merge_registered_permissions = [](const Json& index, std::string_view key,
                                          const std::vector<std::string>& rules,
                                          const std::optional<std::vector<std::string>>& added) {
    // Null means the settings could not be changed, while a pointer to an empty list means no rule
    // was newly written. The pointer refers to the caller's list, so it must not be kept after the
    // call.
    return agents::merge_registered_permissions(index, key, rules, added ? &*added : nullptr);
  };
  steps.sync_agent_permissions = [](const ApiClient& client, Json& index) {
    return sync_agent_permissions(client, index);
  };
  return steps;
}

}  // namespace zw::pkg
