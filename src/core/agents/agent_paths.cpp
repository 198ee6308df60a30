/*
 * Joins fixed folder names to the home folder, or to CODEX_HOME where that is usable, and passes a
 * home error on before anything is joined. The overloads without parameters fill in the real known
 * folders and process environment, then call the ones that take them, so the path rules exist
 * once.
 */
#include "core/agents/agent_paths.h"

#include "support/utf8.h"

namespace zw::agents {

Result<std::filesystem::path> agent_home(const platform::KnownFolders& folders) { return folders.home(); }

Result<std::filesystem::path> claude_settings_path(const platform::KnownFolders& folders) {
  return ZW_TRY(agent_home(folders)) / ".claude" / "settings.json";
}

Result<std::filesystem::path> claude_settings_path() { return claude_settings_path(platform::KnownFolders()); }

Result<std::filesystem::path> claude_skills_dir(const platform::KnownFolders& folders) {
  return ZW_TRY(agent_home(folders)) / ".claude" / "skills";
}

Result<std::filesystem::path> claude_skills_dir() { return claude_skills_dir(platform::KnownFolders()); }

Result<std::filesystem::path> codex_home_dir(const env::Lookup& env, const platform::KnownFolders& folders) {
  // The order matters: trim is reached only with valid UTF-8, and its result serves the blank test
  // alone.
  if (auto value = env("CODEX_HOME"); value && utf8::is_valid(*value) && !utf8::trim(*value).empty())
    return std::filesystem::path(*value);
  return ZW_TRY(agent_home(folders)) / ".codex";
}

Result<std::filesystem::path> codex_home_dir() { return codex_home_dir(env::process_lookup(), platform::KnownFolders()); }

Result<std::filesystem::path> codex_skills_dir(const env::Lookup& env, const platform::KnownFolders& folders) {
  return ZW_TRY(codex_home_dir(env, folders)) / "skills";
}

Result<std::filesystem::path> codex_skills_dir() { return ZW_TRY(codex_home_dir()) / "skills"; }

}  // namespace zw::agents
