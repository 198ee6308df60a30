#pragma once
// Where the two coding agents keep their settings: Claude Code's user settings file and the
// Codex home folder. Both are computed on every call and never fail.
#include <filesystem>

#include "platform/env.h"
#include "platform/folders.h"

namespace zw::agents {

// The home folder the agents' settings live under: the known-folder home, else "/root".
std::filesystem::path agent_home(const platform::KnownFolders& folders);

// <home>/.claude/settings.json.
std::filesystem::path claude_settings_path(const platform::KnownFolders& folders);
std::filesystem::path claude_settings_path();

// CODEX_HOME when it is valid UTF-8 and not blank after trimming (then used as it stands),
// else <home>/.codex.
std::filesystem::path codex_home_dir(const env::Lookup& env, const platform::KnownFolders& folders);
std::filesystem::path codex_home_dir();

// codex_home_dir()/skills: where Codex reads skills, for `skills`, the package mirror and
// uninstall alike.
std::filesystem::path codex_skills_dir(const env::Lookup& env, const platform::KnownFolders& folders);
std::filesystem::path codex_skills_dir();

}  // namespace zw::agents
