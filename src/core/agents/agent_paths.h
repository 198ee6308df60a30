#pragma once
// Where the two coding agents keep their settings: Claude Code's user settings file and the
// Codex home folder. Without a home folder there is no such place: every path is then the
// known-folder error, which names HOME, rather than a guess ("/root", ".") that would put a
// user's settings where nobody looks.
#include <filesystem>

#include "platform/env.h"
#include "platform/folders.h"
#include "support/error.h"

namespace zw::agents {

// The home folder the agents' settings live under: the known-folder home, or its error.
Result<std::filesystem::path> agent_home(const platform::KnownFolders& folders);

// <home>/.claude/settings.json.
Result<std::filesystem::path> claude_settings_path(const platform::KnownFolders& folders);
Result<std::filesystem::path> claude_settings_path();

// <home>/.claude/skills: where Claude Code reads skills.
Result<std::filesystem::path> claude_skills_dir(const platform::KnownFolders& folders);
Result<std::filesystem::path> claude_skills_dir();

// CODEX_HOME when it is valid UTF-8 and not blank after trimming (then used as it stands, and
// no home folder is needed), else <home>/.codex.
Result<std::filesystem::path> codex_home_dir(const env::Lookup& env, const platform::KnownFolders& folders);
Result<std::filesystem::path> codex_home_dir();

// codex_home_dir()/skills: where Codex reads skills, for `skills`, the package mirror and
// uninstall alike.
Result<std::filesystem::path> codex_skills_dir(const env::Lookup& env, const platform::KnownFolders& folders);
Result<std::filesystem::path> codex_skills_dir();

}  // namespace zw::agents
