#pragma once
// Delivering a package's agent skills into the user's skills folder: finding the units, taking
// over or completing copies already there, quarantining the skills a new version dropped, and
// the file operations the Codex mirror shares.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.h"
#include "support/hint.h"

namespace zw::skills {

namespace fs = std::filesystem;

struct SkillFile {
  fs::path source;
  std::string dest;  // empty: the source folder's contents are the unit's folder
  bool operator==(const SkillFile&) const = default;
};

struct SkillUnit {
  std::string name;
  std::vector<SkillFile> files;
  fs::path package_dir;  // the tree the sources lie in: links are judged against it
  bool operator==(const SkillUnit&) const = default;
};

struct SkillDeliveryReport {
  std::vector<std::string> delivered;
  std::vector<std::string> adopted;
  std::vector<std::string> completed;
  std::vector<std::string> collisions;
  std::vector<std::string> removed;
  std::vector<std::string> quarantined;
  std::vector<std::string> links_replaced;
  // Adopted skills another record claims: name -> the package that delivered it.
  std::map<std::string, std::string> adopted_from;
  // Units the destination judge refused, with why.
  std::vector<std::pair<std::string, std::string>> refused;
};

// `<home>/.claude/skills`; the home folder's error without one.
Result<fs::path> pkg_claude_skills_dir();
// `<home>/.zorv/orphaned-skills`; none without a home, and removed skills then stay where they are.
std::optional<fs::path> orphaned_skills_dir();

std::string unit_name_for_package(std::string_view slug, const std::optional<std::string>& owner);
std::vector<fs::path> reference_folders(const fs::path& package_dir, std::string_view type);
std::vector<SkillUnit> package_skill_units(const fs::path& package_dir, std::string_view type, std::string_view slug,
                                           const std::optional<std::string>& owner);

struct DeliverySeams {
  // Where removed skills go; defaults to orphaned_skills_dir().
  std::optional<std::optional<fs::path>> quarantine;
  // Whole seconds since 1970; defaults to the system clock.
  std::function<std::uint64_t()> now_seconds;
  // Skills other records claim (of this store or another delivering into the home): one this
  // version dropped stays where it is.
  std::set<std::string> claimed;
};

Result<SkillDeliveryReport> deliver_skills(const fs::path& package_dir, std::string_view type, std::string_view slug,
                                           const std::optional<std::string>& owner, const fs::path& skills_dir,
                                           const std::vector<std::string>& previously_delivered,
                                           const DeliverySeams& seams = {});

bool skills_need_delivery(const std::vector<SkillUnit>& units, const fs::path& skills_dir,
                          const std::vector<std::string>& previously_delivered);

Hints skill_delivery_hints(std::string_view package, const SkillDeliveryReport& report);

// File operations, shared with the Codex mirror. Links inside a source tree count only when they
// resolve inside `root` (the tree being copied or compared) and then only as files; nothing is
// ever written through a link standing in a target.
Result<void> stage_unit(const std::vector<SkillFile>& files, const fs::path& folder, const fs::path& root);
Result<void> copy_folder(const fs::path& source, const fs::path& target, const fs::path& root);
Result<void> copy_file_unless_same(const fs::path& source, const fs::path& target);
bool same_content(const fs::path& a, const fs::path& b);
std::vector<std::string> sorted_entry_names(const fs::path& folder);
// Every entry name of a folder, links and all, in byte order; nothing when it cannot be listed.
std::vector<std::string> folder_entry_names(const fs::path& folder);
bool same_as_unit(const SkillUnit& unit, const fs::path& folder);
bool is_partial_copy(const SkillUnit& unit, const fs::path& folder);

}  // namespace zw::skills
