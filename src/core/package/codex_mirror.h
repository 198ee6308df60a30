#pragma once
// Mirroring skills from Claude Code's skills folder into Codex's, which reads the same SKILL.md
// format; the Claude Code tree stays the canonical copy.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/hint.h"
#include "support/json.h"

namespace zw::skills {

// codex_home_dir()/skills; the home folder's error when neither CODEX_HOME nor a home is there.
Result<std::filesystem::path> pkg_codex_skills_dir();

// Copies each named skill folder that is missing or differs in `target`; returns how many.
std::size_t mirror_skill_folders(const std::filesystem::path& source, const std::filesystem::path& target,
                                 const std::vector<std::string>& names);

// The mirror step of one installation: the Codex copies of `removed` go, `names` are mirrored,
// and a SKILLS_MIRRORED_CODEX hint says how many were copied (none when nothing was).
Hints mirror_install_skills(const std::vector<std::string>& names, const std::vector<std::string>& removed,
                            std::string_view package, bool heal);

// Finds the skills packages' own install scripts put into Claude Code's folder, mirrors them and
// records them per package under `codex_script_skills`; returns how many folders were copied.
std::size_t mirror_skills_to_codex(Json& index);

// The SKILL.md files under `folder`, at most four levels down, skipping dot names and node_modules.
std::vector<std::filesystem::path> collect_skill_md_files(const std::filesystem::path& folder);

// The `name:` of a SKILL.md's front matter, unquoted; empty when there is none.
std::string skill_front_matter_name(std::string_view text);

}  // namespace zw::skills
