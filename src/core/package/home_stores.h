#pragma once
// Stores that deliver into one home share its agent folders: the skills in ~/.claude/skills and
// the Codex skills folder, and the names in zorv.rules. A small list of their roots,
// `<home>/.zorv/stores.json`, lets each store see the others' records, so a skill folder or rule
// goes only when no record of any of them claims it any more.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.h"
#include "support/json.h"

namespace zw {

// `<home>/.zorv/stores.json`; nothing without a home folder.
std::optional<std::filesystem::path> home_stores_path(const platform::KnownFolders& folders = {});

// The list's text as store roots: absolute paths only, each once; anything else is left out.
std::vector<std::string> parse_home_stores(std::string_view text);

// Adds the store at `root` to the list when it is not there yet. Advisory: never fails.
void note_delivering_store(const std::filesystem::path& root, const platform::KnownFolders& folders = {});

struct OtherStore {
  std::filesystem::path root;
  Json index;  // its .installed.json
};
// The records of every listed store but the one at `self`. A listed store that is gone (no folder,
// or no readable index) is pruned from the list.
std::vector<OtherStore> other_stores(const std::filesystem::path& self, const platform::KnownFolders& folders = {});

// Whether `index` records that it delivered something into the home (skills or rules).
bool index_delivers(const Json& index);

// Skill folder names each record claims, by who claims them: the records of `index` (but the one
// at `except`), named by key, then the other stores', named "<key> (store <root>)".
std::map<std::string, std::string> skill_claimants(const Json& index, std::string_view except,
                                                   const std::vector<OtherStore>& others);
std::set<std::string> claimed_skills(const Json& index, std::string_view except, const std::vector<OtherStore>& others);

}  // namespace zw
