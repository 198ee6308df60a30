#include "core/agents/agent_paths.h"

#include "support/utf8.h"

namespace zw::agents {

std::filesystem::path agent_home(const platform::KnownFolders& folders) {
  auto home = folders.home();
  if (!home) return std::filesystem::path("/root");
  return *home;
}

std::filesystem::path claude_settings_path(const platform::KnownFolders& folders) {
  return agent_home(folders) / ".claude" / "settings.json";
}

std::filesystem::path claude_settings_path() { return claude_settings_path(platform::KnownFolders()); }

std::filesystem::path codex_home_dir(const env::Lookup& env, const platform::KnownFolders& folders) {
  if (auto value = env("CODEX_HOME"); value && utf8::is_valid(*value) && !utf8::trim(*value).empty())
    return std::filesystem::path(*value);
  return agent_home(folders) / ".codex";
}

std::filesystem::path codex_home_dir() { return codex_home_dir(env::process_lookup(), platform::KnownFolders()); }

std::filesystem::path codex_skills_dir(const env::Lookup& env, const platform::KnownFolders& folders) {
  return codex_home_dir(env, folders) / "skills";
}

std::filesystem::path codex_skills_dir() { return codex_home_dir() / "skills"; }

}  // namespace zw::agents
