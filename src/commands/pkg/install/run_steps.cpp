/*
 * Builds the set of skill steps that an install run calls through, each one filled with the
 * matching function of the skills code. A caller can start from this value and replace single
 * steps before using it.
 */
#include "commands/pkg/install/run_steps.h"

#include "core/package/codex_mirror.h"

namespace zw::pkg {

InstallRunSteps default_install_run_steps() {
  InstallRunSteps steps;
  steps.package_skill_units = skills::package_skill_units;
  steps.skills_need_delivery = skills::skills_need_delivery;
  // Captures nothing and hands its six arguments on in the same order, so the step stays usable
  // after this function returns.
  steps.deliver_skills = [](const std::filesystem::path& package_dir, std::string_view type, std::string_view slug,
                            const std::optional<std::string>& owner, const std::filesystem::path& skills_dir,
                            const std::vector<std::string>& previously_delivered) {
    return skills::deliver_skills(package_dir, type, slug, owner, skills_dir, previously_delivered);
  };
  steps.skill_delivery_hints = skills::skill_delivery_hints;
  steps.mirror_install_skills = skills::mirror_install_skills;
  return steps;
}

}  // namespace zw::pkg
