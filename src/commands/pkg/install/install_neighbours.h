#pragma once
// The calls an install run makes into its neighbours: resolver refusals and the update sweep,
// the plan guard and advisories, skill delivery and its Codex mirror, the binary's permission
// rules and the agent permission sync. The run and the installation of one package reach them
// only through this table, so tests hand in doubles and each neighbour plugs in on its own.
// A slot left empty is a step that does nothing (see each slot for what the run does instead).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api_client.h"
#include "commands/pkg/install_args.h"
#include "core/package/skills.h"
#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::pkg {

// What registering the package binary's agent permission rules gave: the rules registered, and
// the rules newly written to the agent settings (nothing when the settings could not be changed).
struct BinRuleRegistration {
  std::vector<std::string> rules;
  std::optional<std::vector<std::string>> added;
};

// The resolve loop's state, owned by the run and handed to the refusal handling.
struct SweepState {
  Json requests = Json::object();    // name -> spec, in the order requested; the sweep removes names
  Json prior_index = Json::object();  // the installed index as the run found it
  bool sweep = false;                 // update-sweep mode (an installed-version map was given)
  Hints access_notes;
  Hints skip_notes;
  unsigned conflict_passes = 0;
  unsigned cycle_passes = 0;
  unsigned unresolvable_passes = 0;
};

enum class RefusalOutcome {
  next_pass,  // the requests were reduced: resolve again
  early_end,  // the ok result was printed: the run returns success
};

// The plan less the refused downgrades (resolver order kept), and one note per refusal.
struct DowngradeOutcome {
  Json plan = Json::array();
  Hints notes;
};

struct InstallRunSteps {
  // A resolver refusal (status outside 2xx). An error end is printed and returned as the run's end.
  // Empty: every refusal ends the run with the error envelope {http_status, response}.
  std::function<Result<RefusalOutcome>(const ApiClient&, SweepState&, std::uint16_t status, const Json& body)>
      handle_resolve_refusal;
  // Empty: the plan is the resolved list, no notes.
  std::function<DowngradeOutcome(const Json& resolved, const Json& working_index,
                                 const std::vector<std::string>& pinned, const Json& stale_ranges)>
      refuse_downgrades;
  // Called with the resolved entries the working index does not hold at their version.
  std::function<Hints(const ApiClient&, const Json& entries, const Json& working_index, const InstallOptions&)>
      platform_line_notes;
  std::function<std::optional<Hint>(const Json& reply)> page_layer_deps_note;
  // The SCRIPT_FAILED note of a package the update sweep skipped. Empty: a plain warn note.
  std::function<Hint(std::string_view name, std::string_view error_text)> self_package_script_note;
  std::function<Hints(const ApiClient&, const Json& installed_list, const Json& prior_index)> pin_check_notes;
  std::function<Hints(std::string_view base, const Json& installed_list,
                      const std::map<std::string, std::string>& installed_versions)>
      changelog_notes;

  // Skill delivery. Empty slots deliver nothing (an empty report) and need no delivery.
  std::function<std::vector<skills::SkillUnit>(const std::filesystem::path& package_dir, std::string_view type,
                                               std::string_view slug, const std::optional<std::string>& owner)>
      package_skill_units;
  std::function<bool(const std::vector<skills::SkillUnit>&, const std::filesystem::path& skills_dir,
                     const std::vector<std::string>& previously_delivered)>
      skills_need_delivery;
  std::function<Result<skills::SkillDeliveryReport>(
      const std::filesystem::path& package_dir, std::string_view type, std::string_view slug,
      const std::optional<std::string>& owner, const std::filesystem::path& skills_dir,
      const std::vector<std::string>& previously_delivered)>
      deliver_skills;
  std::function<Hints(std::string_view package, const skills::SkillDeliveryReport&)> skill_delivery_hints;
  // Removes the Codex copies of `removed`, mirrors `names` and says how many were copied.
  std::function<Hints(const std::vector<std::string>& names, const std::vector<std::string>& removed,
                      std::string_view package, bool heal)>
      mirror_install_skills;

  // Empty: no rules registered.
  std::function<BinRuleRegistration(const std::filesystem::path& package_dir, std::string_view key, Hints&)>
      register_bin_permissions;
  // Empty: the previous entry's written rules (else its registered ones) stand.
  std::function<std::vector<std::string>(const Json& index, std::string_view key,
                                         const std::vector<std::string>& rules,
                                         const std::optional<std::vector<std::string>>& added)>
      merge_registered_permissions;
  // Empty: no sync, no hints.
  std::function<Hints(const ApiClient&, Json& index)> sync_agent_permissions;
};

// The steps of this build: the landed skill delivery and Codex mirror; the other slots are
// filled as their code lands.
InstallRunSteps default_install_run_steps();

}  // namespace zw::pkg
