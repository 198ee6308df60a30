#pragma once
// SKILL.md front matter: splitting it off and reading `name` and `description`.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace YAML {
class Node;
}

namespace zw {

// The front-matter block (without its closing delimiter), or nothing.
std::optional<std::string_view> split_frontmatter(std::string_view text);

// A mapping member's string value (tags followed; a copy), nothing for any other kind.
std::optional<std::string> yaml_string_field(const YAML::Node& mapping, std::string_view key);

// The line-based reader for blocks that are not YAML.
std::optional<std::string> frontmatter_field_fallback(std::string_view block, std::string_view key);

struct SkillFrontmatter {
  std::optional<std::string> name;
  std::optional<std::string> description;
  bool yaml_ok = false;
};

std::optional<SkillFrontmatter> parse_skill_frontmatter(std::string_view text);

// Whether a front-matter block is strict YAML: it loads, and no mapping repeats a key (the walk
// is bounded). The one test behind SkillFrontmatter::yaml_ok and the fix.
bool frontmatter_is_strict_yaml(std::string_view block);

// The package's SKILL.md files, full paths: the root one first when anything of that name
// exists, then skills/<folder>/SKILL.md for each real folder (a linked folder never ships),
// folders sorted by their name bytes. Never fails.
std::vector<std::filesystem::path> find_skill_files(const std::filesystem::path& package_dir);

// The file text with the unquoted `name` / `description` lines that break strict YAML rewritten
// as ">-" block scalars; nothing when the file needs no change or cannot be repaired this way.
std::optional<std::string> fix_skill_frontmatter(std::string_view text);

}  // namespace zw
