#pragma once
// SKILL.md front matter: splitting it off and reading `name` and `description`.
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace zw
