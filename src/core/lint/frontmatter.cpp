/*
 * Splits the front matter off a SKILL.md text, reads its name and description, and can rewrite
 * lines that break YAML. The block between the delimiters first goes through a strict load that
 * also rejects repeated keys; if that gives a mapping, the fields come from the parsed nodes,
 * otherwise from a line-based reader. The fixer uses the same strict test to decide whether there
 * is anything to do, then splices rewritten lines between a new opening delimiter and the
 * untouched tail of the original text. A separate directory scan finds the SKILL.md files of a
 * package.
 */
#include "core/lint/frontmatter.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <vector>

#include <re2/re2.h>
#include <yaml-cpp/yaml.h>

#include "support/utf8.h"

namespace zw {

namespace {

// Aliases let a short document expand into a huge tree when walked, so the walk counts visits
// rather than trusting the size of the text.
constexpr std::size_t kMaxNodeVisits = 1'000'000;

// Header forms with an indentation digit, such as ">2", are not in this list and count as ordinary
// text.
bool is_block_indicator(std::string_view s) {
  return s == ">" || s == "|" || s == ">-" || s == ">+" || s == "|-" || s == "|+";
}

// The lines of a block: cut at "\n", a "\r" before it removed; the last line keeps its "\r".
std::vector<std::string_view> block_lines(std::string_view block) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < block.size()) {
    std::size_t j = block.find('\n', i);
    if (j == std::string_view::npos) {
      out.push_back(block.substr(i));
      break;
    }
    std::string_view line = block.substr(i, j - i);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    i = j + 1;
  }
  return out;
}

// A plain scalar that the YAML 1.2 core schema reads as something other than text.
bool core_schema_non_string(const std::string& s) {
  // FullMatch needs the whole scalar to fit: "42", "1.5e3" and "0x1F" are not text, while "1.2.3"
  // and "nullable" are. An empty plain scalar is null in YAML, hence the separate test for it.
  static const re2::RE2 re(
      "~|null|Null|NULL|true|True|TRUE|false|False|FALSE|[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+|"
      "[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\\.(inf|Inf|INF)|\\.nan|\\.NaN|\\.NAN");
  return s.empty() || re2::RE2::FullMatch(s, re);
}

// Duplicate keys make the document invalid YAML; the walk is bounded.
bool has_duplicate_keys(const YAML::Node& node, std::size_t& visits) {
  // Running out of visits gives the same answer as a duplicate, so an oversized document is
  // refused as not strict. The counter is shared by the whole recursion and must start at 0 for
  // each document.
  if (++visits > kMaxNodeVisits) return true;
  if (node.IsMap()) {
    std::set<std::string> keys;
    for (const auto& kv : node) {
      // Scalar keys are compared by their text alone, so 1 and "1" in one mapping count as the
      // same key. Keys that are themselves maps or lists are not compared, only walked.
      if (kv.first.IsScalar() && !keys.insert(kv.first.Scalar()).second) return true;
      if (has_duplicate_keys(kv.first, visits) || has_duplicate_keys(kv.second, visits)) return true;
    }
  } else if (node.IsSequence()) {
    for (const auto& v : node)
      if (has_duplicate_keys(v, visits)) return true;
  }
  return false;
}

// Returns false both for text that yaml-cpp throws on and for a document with repeated keys. In
// the second case doc is already filled, so callers must check the result before reading it.
bool load_strict_yaml(std::string_view block, YAML::Node& doc) {
  try {
    doc = YAML::Load(std::string(block));
    std::size_t visits = 0;
    return !has_duplicate_keys(doc, visits);
  } catch (...) {
    return false;
  }
}

// Where the closing delimiter begins ("\n---", else "\r\n---"), with split_frontmatter's rules.
std::optional<std::size_t> closing_delimiter(std::string_view text) {
  // The start offsets must stay equal to those in split_frontmatter: the fixer joins lines from
  // that block to the tail found here, and a difference would lose or double text. This result
  // counts from the start of the whole text, not of the block.
  if (text.size() < 3 || !text.starts_with("---")) return std::nullopt;
  std::size_t start = 3;
  if (text.substr(3).starts_with("\r\n")) {
    start = 5;
  } else if (text.substr(3).starts_with("\n")) {
    start = 4;
  }
  std::size_t end = text.find("\n---", start);
  if (end == std::string_view::npos) end = text.find("\r\n---", start);
  if (end == std::string_view::npos) return std::nullopt;
  return end;
}

// lstat does not follow a link, so a symlink to a directory answers false here, while
// exists_by_stat follows links and answers for their target.
bool lstat_is_dir(const std::filesystem::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_by_stat(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

// The result is a view into text and lives only as long as it does. The search starts after the
// opening line's newline, so "---\n---" alone has no block. With CRLF endings the block keeps the
// "\r" of its last line.
std::optional<std::string_view> split_frontmatter(std::string_view text) {
  if (text.size() < 3 || !text.starts_with("---")) return std::nullopt;
  std::size_t start = 3;
  if (text.substr(3).starts_with("\r\n")) {
    start = 5;
  } else if (text.substr(3).starts_with("\n")) {
    start = 4;
  }
  std::string_view body = text.substr(start);
  std::size_t end = body.find("\n---");
  if (end == std::string_view::npos) end = body.find("\r\n---");
  if (end == std::string_view::npos) return std::nullopt;
  return body.substr(0, end);
}

// The first entry with the key decides: if its value is not text, the answer is nothing and the
// search stops.
std::optional<std::string> yaml_string_field(const YAML::Node& mapping, std::string_view key) {
  if (!mapping.IsMap()) return std::nullopt;
  for (const auto& kv : mapping) {
    if (!kv.first.IsScalar() || kv.first.Scalar() != key) continue;
    const YAML::Node& v = kv.second;
    if (!v.IsScalar()) return std::nullopt;
    const std::string& tag = v.Tag();
    // yaml-cpp gives quoted scalars the tag "!", so name: "123" is returned as text, while a plain
    // 123 goes on to the schema test and is refused.
    if (tag == "!" || tag == "tag:yaml.org,2002:str") return v.Scalar();
    // Other core tags (int, bool, null, float...) are not text.
    if (tag.starts_with("tag:yaml.org,2002:")) return std::nullopt;
    // An untagged plain scalar, or the value inside an application tag: resolved by the core schema.
    if (core_schema_non_string(v.Scalar())) return std::nullopt;
    return v.Scalar();
  }
  return std::nullopt;
}

// Takes the first line that starts with the key at column 0, so an indented key of the same name
// is passed over. An inline value is used as it stands, less one pair of matching quotes; escapes
// inside them are not decoded.
std::optional<std::string> frontmatter_field_fallback(std::string_view block, std::string_view key) {
  std::string prefix = std::string(key) + ":";
  auto lines = block_lines(block);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with(prefix)) continue;
    std::string_view rest = utf8::trim(lines[i].substr(prefix.size()));
    if (!rest.empty() && !is_block_indicator(rest)) {
      if (rest.size() >= 2 && (rest.front() == '"' || rest.front() == '\'') && rest.back() == rest.front())
        rest = rest.substr(1, rest.size() - 2);
      if (rest.empty()) return std::nullopt;
      return std::string(rest);
    }
    // The value is on the lines below: they are trimmed and joined by one space until a line
    // starts with a non-blank character. "description: >-" followed by "  Makes" and "  tea" gives
    // "Makes tea"; a "|" block is joined the same way.
    std::string joined;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      std::string_view line = lines[j];
      if (utf8::trim(line).empty()) continue;
      std::size_t pos = 0;
      auto first = utf8::next_scalar(line, pos);
      if (!first || !utf8::is_white_space(*first)) break;
      if (!joined.empty()) joined += ' ';
      joined += utf8::trim(line);
    }
    std::string_view result = utf8::trim(joined);
    if (result.empty()) return std::nullopt;
    return std::string(result);
  }
  return std::nullopt;
}

std::optional<SkillFrontmatter> parse_skill_frontmatter(std::string_view text) {
  auto block = split_frontmatter(text);
  if (!block) return std::nullopt;
  SkillFrontmatter fm;
  YAML::Node doc;
  fm.yaml_ok = load_strict_yaml(*block, doc);
  auto trimmed = [](std::optional<std::string> v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    std::string_view t = utf8::trim(*v);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  };
  // A strict block can still be a bare scalar or empty, which has no members to look up, so it
  // goes to the line reader while yaml_ok stays true.
  if (fm.yaml_ok && doc.IsMap()) {
    fm.name = trimmed(yaml_string_field(doc, "name"));
    fm.description = trimmed(yaml_string_field(doc, "description"));
  } else {
    fm.name = frontmatter_field_fallback(*block, "name");
    fm.description = frontmatter_field_fallback(*block, "description");
  }
  return fm;
}

bool frontmatter_is_strict_yaml(std::string_view block) {
  YAML::Node doc;
  return load_strict_yaml(block, doc);
}

std::vector<std::filesystem::path> find_skill_files(const std::filesystem::path& package_dir) {
  std::vector<std::filesystem::path> out;
  if (exists_by_stat(package_dir / "SKILL.md")) out.push_back(package_dir / "SKILL.md");
  std::filesystem::path skills = package_dir / "skills";
  DIR* d = ::opendir(skills.c_str());
  if (!d) return out;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  // readdir promises no order, so the sort is what makes the result the same from run to run.
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    std::filesystem::path folder = skills / n;
    if (!lstat_is_dir(folder)) continue;
    if (exists_by_stat(folder / "SKILL.md")) out.push_back(folder / "SKILL.md");
  }
  return out;
}

std::optional<std::string> fix_skill_frontmatter(std::string_view text) {
  auto block = split_frontmatter(text);
  if (!block) return std::nullopt;
  // A block that already loads is left alone, even when one of its lines looks like a candidate
  // below.
  if (frontmatter_is_strict_yaml(*block)) return std::nullopt;
  std::vector<std::string> out;
  bool changed = false;
  for (std::string_view line : block_lines(*block)) {
    std::string_view key;
    if (line.starts_with("name:")) {
      key = "name";
    } else if (line.starts_with("description:")) {
      key = "description";
    }
    if (!key.empty()) {
      std::string_view rest = utf8::trim(line.substr(key.size() + 1));
      // Only a plain inline value containing ": " is rewritten, since YAML would read that as a
      // nested mapping. "description: Tool: fast" becomes "description: >-" with "  Tool: fast"
      // beneath, where the colon is ordinary text.
      if (!rest.empty() && !is_block_indicator(rest) && rest.front() != '"' && rest.front() != '\'' &&
          rest.find(": ") != std::string_view::npos) {
        out.push_back(std::string(key) + ": >-");
        out.push_back("  " + std::string(rest));
        changed = true;
        continue;
      }
    }
    out.emplace_back(line);
  }
  if (!changed) return std::nullopt;
  auto tail = closing_delimiter(text);
  if (!tail) return std::nullopt;
  std::string result = "---\n";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) result += '\n';
    result += out[i];
  }
  // The tail begins with the newline before the closing delimiter, so the loop above adds none
  // after the last line.
  result += text.substr(*tail);
  return result;
}

}  // namespace zw
