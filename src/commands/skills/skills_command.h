#pragma once
// `skills`: installs, removes and lists the program's own coding-agent skills, one SKILL.md
// each, in Claude Code's skills folder with a mirror in Codex's. Local files only.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "args/args.h"
#include "commands/common/context.h"
#include "output/output.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "support/error.h"

namespace zw::skills {

// The program's skills, in this order.
inline constexpr std::array<std::string_view, 3> BUNDLED_SKILLS = {"zorv-wiki-cli", "publishing", "installing"};

struct Install {
  std::vector<std::string> names;
  bool operator==(const Install&) const = default;
};
struct Remove {
  std::vector<std::string> names;
  bool operator==(const Remove&) const = default;
};
struct List {
  bool operator==(const List&) const = default;
};
using SkillsCommand = std::variant<Install, Remove, List>;

// Adds `install`, `remove` and `list` to the `skills` definition.
void define_skills_commands(cli::args::Command& skills);
// Reads the matches of `skills` by its chosen subcommand.
Result<SkillsCommand> read_skills_command(const cli::args::Matches& skills);

// What the command reads of the machine; the defaults are the process's own.
struct SkillsEnvironment {
  platform::KnownFolders folders;
  std::function<Result<std::filesystem::path>()> executable_path;  // platform::executable_path when empty
  env::Lookup env = env::process_lookup();                          // CODEX_HOME
};

// All of BUNDLED_SKILLS for an empty list; else the names as given (duplicates kept) when each
// is one of them, or "unknown skill '{}'. Available: {}".
Result<std::vector<std::string>> select_bundled_skills(const std::vector<std::string>& names);

// <home>/.claude/skills and Codex's skills folder (codex_home_dir()/skills, so CODEX_HOME
// counts); "Could not determine home directory" without a home folder.
Result<std::filesystem::path> claude_skills_dir(const platform::KnownFolders& folders);
Result<std::filesystem::path> codex_skills_dir(const SkillsEnvironment& environment);

bool skill_is_installed(std::string_view name, const platform::KnownFolders& folders);
// The installed SKILL.md in Claude Code's folder as shown, when it is installed.
std::optional<std::string> installed_skill_path(std::string_view name, const platform::KnownFolders& folders);

// skills/<name>/SKILL.md below the executable's folder or one of its next four ancestors;
// never the current folder. Nothing without a source.
std::optional<std::filesystem::path> find_skill_source(std::string_view name,
                                                       const std::filesystem::path& executable);

// The source text of one skill; nothing when there is no source; "reading {}" when it cannot
// be read as UTF-8 text.
Result<std::optional<std::string>> read_skill_source(std::string_view name, const SkillsEnvironment& environment);

// `skills install`: returns the exit status of a printed failure (1), or 0.
Result<int> install_skills(const std::vector<std::string>& names, const SkillsEnvironment& environment,
                           output::Printer& printer);

// The whole command over a given printer; returns the exit status as install_skills does.
Result<int> run_skills(const SkillsCommand& command, const SkillsEnvironment& environment,
                       output::Printer& printer);

// The handler, on the process's folders and streams.
Result<int> run_skills_command(const SkillsCommand& command, const commands::Context& context);

}  // namespace zw::skills
