#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hints/hint_codes.h"
#include "support/test_paths.h"

namespace zw::hints {
namespace {

namespace fs = std::filesystem;

// An upper-case code: words joined by underscores, or one word of four letters or more.
#define CODE R"c("([A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+|[A-Z]{4,})")c"

// One way the sources name a hint code. The pattern is tried only where `anchor` occurs, and
// only in files whose path (relative to src/) starts with `folder`.
struct Site {
  const char* anchor;
  const char* pattern;
  const char* folder = "";
  bool after_word = false;  // the anchor must not continue a longer name
};

const std::vector<Site>& sites() {
  static const std::vector<Site> list = {
      {"make_hint", R"(make_hint(?:_owned)?\(\s*[\w:]+\s*,\s*)" CODE},
      {"make_info_hint", R"(make_info_hint\(\s*)" CODE},
      {"make_warn_hint", R"(make_warn_hint\(\s*)" CODE},
      {"make_error_hint", R"(make_error_hint\(\s*)" CODE},
      {"make_info_hint", R"(make_info_hint\(\s*[\w\s=!"]+\?\s*)" CODE R"(\s*:\s*)" CODE},
      {"make_warn_hint", R"(make_warn_hint\(\s*[\w\s=!"]+\?\s*)" CODE R"(\s*:\s*)" CODE},
      {"make_error_hint", R"(make_error_hint\(\s*[\w\s=!"]+\?\s*)" CODE R"(\s*:\s*)" CODE},
      {"Hint{", R"(Hint\{\s*HintLevel::\w+\s*,\s*)" CODE},
      {"row_hint", R"(row_hint\(\s*\w+\s*,\s*)" CODE},
      {"gate_hint", R"(gate_hint\(\s*\w+\s*,\s*)" CODE},
      {"h.code", R"(h\.code\s*=\s*)" CODE, "", true},
      {"hint.code", R"(hint\.code\s*=\s*)" CODE, "", true},
      // Local wrappers named for their level.
      {"info(", R"(info\(\s*)" CODE, "", true},
      {"warn(", R"(warn\(\s*)" CODE, "", true},
      {"error(", R"(error\(\s*)" CODE, "", true},
      {"constexpr std::string_view k", R"(constexpr std::string_view k\w*Code\s*=\s*)" CODE},
      {"[\"code\"]", R"(\["code"\]\s*=\s*)" CODE},
      // The data-code tables' rows, and the codes the error-code map compares against.
      {"{\"", R"(\{\s*)" CODE R"(\s*,\s*(?:fixed<|\w+\s*\}))", "hints/data_codes"},
      {"code ==", R"(code\s*==\s*)" CODE, "hints/", true},
      {".code ==", R"(\.code\s*==\s*)" CODE, "hints/"},
      {"map_body_code(", R"(map_body_code\(\s*)" CODE, "hints/"},
  };
  return list;
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == ':'; }

// Whole-line comments may quote a code without making it.
void blank_comment_lines(std::string& text) {
  std::size_t line = 0;
  while (line < text.size()) {
    std::size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    std::size_t first = text.find_first_not_of(" \t", line);
    if (first < end && text.compare(first, 2, "//") == 0) std::fill(text.begin() + first, text.begin() + end, ' ');
    line = end + 1;
  }
}

// Every code each source file names, with one file that names it.
std::map<std::string, std::string> codes_in_sources() {
  const fs::path src = fs::path(test::kSourceDir) / "src";
  std::vector<std::pair<const Site*, std::regex>> compiled;
  for (const Site& site : sites()) compiled.emplace_back(&site, std::regex(site.pattern));
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const fs::path& path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
    const std::string rel = fs::relative(path, src).generic_string();
    if (rel.rfind("hints/hint_codes.", 0) == 0) continue;  // the list itself
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string raw = buffer.str();
    blank_comment_lines(raw);
    const std::string& text = raw;
    for (const auto& [site, re] : compiled) {
      if (rel.rfind(site->folder, 0) != 0) continue;
      const std::string_view anchor = site->anchor;
      for (std::size_t at = text.find(anchor); at != std::string::npos; at = text.find(anchor, at + 1)) {
        if (site->after_word && at > 0 && word_char(text[at - 1])) continue;
        // A call spans a few lines at most.
        auto begin = text.begin() + static_cast<std::ptrdiff_t>(at);
        auto end = text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), at + 400));
        std::smatch m;
        if (!std::regex_search(begin, end, m, re, std::regex_constants::match_continuous)) continue;
        for (std::size_t g = 1; g < m.size(); ++g)
          if (m[g].matched) found.emplace(m[g].str(), rel);
      }
    }
  }
  return found;
}

TEST(HintCodes, SortedAndEachNameOnce) {
  auto list = hint_codes();
  ASSERT_FALSE(list.empty());
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].name, list[i].name) << list[i].name;
}

TEST(HintCodes, ListMatchesTheSources) {
  const auto in_sources = codes_in_sources();
  std::set<std::string> listed;
  for (const HintCode& c : hint_codes()) listed.emplace(c.name);
  for (const auto& [code, file] : in_sources)
    EXPECT_TRUE(listed.count(code)) << code << " (used in src/" << file << ") is missing from hints/hint_codes.cpp";
  for (const std::string& code : listed)
    EXPECT_TRUE(in_sources.count(code)) << code << " is listed in hints/hint_codes.cpp but no source makes it";
}

TEST(HintCodes, KnownEntries) {
  auto find = [](std::string_view name) -> const HintCode* {
    for (const HintCode& c : hint_codes())
      if (c.name == name) return &c;
    return nullptr;
  };
  struct Case {
    std::string_view name;
    std::optional<HintLevel> level;
    std::string_view message;
  } cases[] = {
      {"ENDPOINT_NOT_YET_AVAILABLE", HintLevel::warn, ""},
      {"PAGE_NOT_FOUND", HintLevel::error, ""},
      {"NOTHING_TO_EDIT", HintLevel::warn, "no changes were provided, so nothing was updated"},
      {"TOKEN_SAVED", HintLevel::info, "token saved to config"},
      // An error in a refused reply, a warning after a publish that went through.
      {"HERO_DECLARATION_DANGLING", std::nullopt, ""},
      {"USE_CURSOR", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const HintCode* got = find(c.name);
    ASSERT_NE(got, nullptr) << c.name;
    EXPECT_EQ(got->level, c.level) << c.name;
    EXPECT_EQ(got->message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace zw::hints
