#include "core/package_files/ignore.h"

#include <cctype>

#include <fmt/core.h>
#include <re2/re2.h>
#include <re2/set.h>

#include "platform/fd.h"
#include "support/text.h"
#include "support/utf8.h"

namespace zw {

namespace {

// Big enough that the set's automaton rarely runs out on long paths; when it does, the path is
// matched pattern by pattern.
constexpr std::int64_t kDefaultSetMaxMem = std::int64_t{64} << 20;

RE2::Options regex_options() {
  RE2::Options opts;
  opts.set_log_errors(false);
  return opts;
}

bool is_special(char c) { return IGNORE_REGEX_SPECIALS.find(c) != std::string_view::npos; }

std::shared_ptr<const re2::RE2> compile(const std::string& text) {
  auto re = std::make_shared<const re2::RE2>(text, regex_options());
  if (!re->ok()) return nullptr;
  return re;
}

// A path cut into its components: empty components are dropped; a leading "/" is a component
// of its own, so an absolute path never equals a relative one.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') out.push_back("/");
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool starts_with_components(const std::vector<std::string_view>& path, const std::vector<std::string_view>& dir) {
  if (dir.size() > path.size()) return false;
  for (std::size_t i = 0; i < dir.size(); ++i)
    if (path[i] != dir[i]) return false;
  return true;
}

std::string join_rest(const std::vector<std::string_view>& path, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '/';
    out += path[i];
  }
  return out;
}

// The stack verdict for the first `len` components of `path`.
bool match_prefix(const IgnoreStack& stack, const std::vector<std::vector<std::string_view>>& dirs,
                  const std::vector<std::string_view>& path, std::size_t len, bool is_dir) {
  bool current = false;
  std::vector<std::string_view> prefix(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(len));
  for (std::size_t f = 0; f < stack.frames.size(); ++f) {
    const auto& dir = dirs[f];
    if (!starts_with_components(prefix, dir) || dir.size() == len) continue;
    std::string rest = utf8::decode_lossy(join_rest(path, dir.size(), len));
    if (auto v = stack.frames[f].matcher.verdict(rest, is_dir)) current = *v;
  }
  return current;
}

std::vector<std::vector<std::string_view>> frame_components(const IgnoreStack& stack) {
  std::vector<std::vector<std::string_view>> dirs;
  dirs.reserve(stack.frames.size());
  for (const auto& f : stack.frames) dirs.push_back(components(f.dir.native()));
  return dirs;
}

}  // namespace

struct IgnoreMatcher::Set {
  re2::RE2::Set set;
  explicit Set(const RE2::Options& opts) : set(opts, re2::RE2::UNANCHORED) {}
};

IgnoreMatcher::IgnoreMatcher(std::vector<IgnorePattern> patterns, std::int64_t set_max_mem)
    : patterns_(std::move(patterns)) {
  if (patterns_.empty()) return;
  RE2::Options opts = regex_options();
  opts.set_max_mem(set_max_mem > 0 ? set_max_mem : kDefaultSetMaxMem);
  auto set = std::make_unique<Set>(opts);
  for (const auto& p : patterns_) {
    if (set->set.Add(p.regex->pattern(), nullptr) < 0) return;
  }
  if (!set->set.Compile()) return;
  set_ = std::move(set);
}

IgnoreMatcher::IgnoreMatcher(IgnoreMatcher&& other) noexcept
    : patterns_(std::move(other.patterns_)), set_(std::move(other.set_)), fallbacks_(other.fallbacks()) {}

IgnoreMatcher& IgnoreMatcher::operator=(IgnoreMatcher&& other) noexcept {
  patterns_ = std::move(other.patterns_);
  set_ = std::move(other.set_);
  fallbacks_.store(other.fallbacks(), std::memory_order_relaxed);
  return *this;
}
IgnoreMatcher::~IgnoreMatcher() = default;

std::optional<bool> IgnoreMatcher::verdict_one_by_one(std::string_view path, bool is_dir) const {
  std::optional<bool> v;
  for (const auto& p : patterns_) {
    if (!is_dir && p.dir_only) continue;
    if (re2::RE2::PartialMatch(path, *p.regex)) v = !p.negated;
  }
  return v;
}

std::optional<bool> IgnoreMatcher::verdict(std::string_view path, bool is_dir) const {
  if (patterns_.empty()) return std::nullopt;
  if (!set_) {
    fallbacks_.fetch_add(1, std::memory_order_relaxed);
    return verdict_one_by_one(path, is_dir);
  }
  thread_local std::vector<int> hits;
  hits.clear();
  re2::RE2::Set::ErrorInfo info{};
  if (!set_->set.Match(path, &hits, &info)) {
    if (info.kind == re2::RE2::Set::kNoError) return std::nullopt;
    // Out of memory (or any other failure of the set): never read it as "no match".
    fallbacks_.fetch_add(1, std::memory_order_relaxed);
    return verdict_one_by_one(path, is_dir);
  }
  int last = -1;
  for (int i : hits) {
    if (i <= last) continue;
    if (!is_dir && patterns_[static_cast<std::size_t>(i)].dir_only) continue;
    last = i;
  }
  if (last < 0) return std::nullopt;
  return !patterns_[static_cast<std::size_t>(last)].negated;
}

namespace {

// A regex that matches nothing: git's wildmatch gives up on a malformed pattern (an unclosed
// bracket, a trailing backslash), so the line ignores nothing.
constexpr std::string_view kNeverMatches = "[^\\x00-\\x{10FFFF}]";

// One character of a bracket expression, as regex text inside a class: letters and digits as
// they are, any other ASCII character as an escape, a multi-byte character whole.
std::string class_char(std::string_view ch) {
  unsigned char c = static_cast<unsigned char>(ch[0]);
  if (c >= 0x80 || std::isalnum(c)) return std::string(ch);
  return fmt::format("\\x{{{:02X}}}", c);
}

// The length of the character at `i` (a UTF-8 sequence counts whole; a stray byte alone).
std::size_t char_length(std::string_view text, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  return std::min(n, text.size() - i);
}

// The ASCII members of a POSIX class, "/" never among them.
std::optional<std::string_view> posix_class(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kClasses[] = {
      {"alnum", "0-9A-Za-z"},
      {"alpha", "A-Za-z"},
      {"blank", "\\x{20}\\x{09}"},
      {"cntrl", "\\x{00}-\\x{1F}\\x{7F}"},
      {"digit", "0-9"},
      {"graph", "\\x{21}-\\x{2E}\\x{30}-\\x{7E}"},
      {"lower", "a-z"},
      {"print", "\\x{20}-\\x{2E}\\x{30}-\\x{7E}"},
      {"punct", "\\x{21}-\\x{2E}\\x{3A}-\\x{40}\\x{5B}-\\x{60}\\x{7B}-\\x{7E}"},
      {"space", "\\x{09}-\\x{0D}\\x{20}"},
      {"upper", "A-Z"},
      {"xdigit", "0-9A-Fa-f"},
  };
  for (const auto& [n, members] : kClasses)
    if (n == name) return members;
  return std::nullopt;
}

// The bracket expression that starts at `i` (on its "["), as a regex class that never matches
// "/"; `i` is left on its "]". Nothing when it is malformed.
std::optional<std::string> bracket_class(std::string_view p, std::size_t& i) {
  std::size_t j = i + 1;
  bool negated = j < p.size() && (p[j] == '!' || p[j] == '^');
  if (negated) ++j;
  std::string items;
  bool first = true;
  // The previous single character, which a "-" may turn into a range's start.
  std::optional<std::string> previous;
  auto flush = [&] {
    if (previous && *previous != "/") items += class_char(*previous);
    previous.reset();
  };
  while (j < p.size()) {
    if (p[j] == ']' && !first) {
      flush();
      i = j;
      if (negated) return "[^/" + items + "]";
      return items.empty() ? std::string(kNeverMatches) : "[" + items + "]";
    }
    first = false;
    if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      std::size_t end = p.find(":]", j + 2);
      if (end == std::string_view::npos) return std::nullopt;
      auto members = posix_class(p.substr(j + 2, end - j - 2));
      if (!members) return std::nullopt;
      flush();
      items += *members;
      j = end + 2;
      continue;
    }
    // One character, perhaps escaped.
    if (p[j] == '\\') {
      if (++j >= p.size()) return std::nullopt;
    }
    std::size_t n = char_length(p, j);
    std::string ch(p.substr(j, n));
    j += n;
    if (previous && ch == "-" && j < p.size() && p[j] != ']') {
      // A range from the previous character to the next one.
      if (p[j] == '\\' && ++j >= p.size()) return std::nullopt;
      std::size_t m = char_length(p, j);
      std::string hi(p.substr(j, m));
      j += m;
      std::string lo = *previous;
      previous.reset();
      if (lo > hi) continue;  // an empty range matches nothing
      // Keep "/" out of any range that spans it.
      if (lo <= "/" && hi >= "/") {
        if (lo < "/") items += class_char(lo) + "-" + class_char(".");
        if (hi > "/") items += class_char("0") + "-" + class_char(hi);
      } else {
        items += class_char(lo) + "-" + class_char(hi);
      }
      continue;
    }
    flush();
    previous = std::move(ch);
  }
  return std::nullopt;
}

}  // namespace

std::string ignore_pattern_regex(std::string_view pattern, bool anchored) {
  std::string body;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '*' && i + 1 < pattern.size() && pattern[i + 1] == '*') {
      const bool starts_component = i == 0 || pattern[i - 1] == '/';
      std::size_t end = i + 2;
      while (end < pattern.size() && pattern[end] == '*') ++end;
      const bool ends_component = end == pattern.size() || pattern[end] == '/';
      i = end - 1;
      if (!starts_component || !ends_component) {
        // Not a whole component: as one "*", within one folder.
        body += "[^/]*";
      } else if (end < pattern.size()) {
        // "**/" stands for zero or more whole folders: "**/tmp" must not match "xtmp".
        ++i;
        body += "(.*/)?";
      } else {
        body += ".*";
      }
    } else if (c == '*') {
      body += "[^/]*";
    } else if (c == '?') {
      body += "[^/]";
    } else if (c == '[') {
      auto cls = bracket_class(pattern, i);
      if (!cls) return std::string(kNeverMatches);
      body += *cls;
    } else if (c == '\\') {
      // The next character stands for itself.
      if (++i >= pattern.size()) return std::string(kNeverMatches);
      std::size_t n = char_length(pattern, i);
      for (char e : pattern.substr(i, n)) {
        if (is_special(e) || e == '*' || e == '?') body += '\\';
        body += e;
      }
      i += n - 1;
    } else if (is_special(c)) {
      body += '\\';
      body += c;
    } else {
      body += c;
    }
  }
  // The pattern matches the path itself: the walk judges every folder, and a folder it leaves out
  // takes what lies below with it, so a negation re-includes only what it names.
  return (anchored ? "^" : "(^|/)") + body + "$";
}

void parse_ignore_text(std::string_view text, std::vector<IgnorePattern>& out) {
  // Editors on some systems begin the file with a byte order mark; it is not part of the first rule.
  text = skip_byte_order_mark(text);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw_line = text.substr(start, end - start);
    std::string_view line = utf8::trim_end(raw_line);
    // A trailing space written "\ " stays.
    if (line.ends_with('\\') && line.size() < raw_line.size() && raw_line[line.size()] == ' ')
      line = raw_line.substr(0, line.size() + 1);
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    IgnorePattern p;
    if (line.front() == '!') {
      p.negated = true;
      line.remove_prefix(1);
      if (line.empty()) continue;
    }
    if (line.back() == '/') {
      p.dir_only = true;
      line.remove_suffix(1);
      if (line.empty()) continue;
    }
    bool anchored = false;
    if (line.front() == '/') {
      anchored = true;
      line.remove_prefix(1);
      if (line.empty()) continue;
    }
    if (line.find('/') != std::string_view::npos) anchored = true;
    p.regex = compile(ignore_pattern_regex(line, anchored));
    if (!p.regex) continue;
    out.push_back(std::move(p));
  }
}

std::vector<IgnorePattern> parse_ignore_patterns(const std::filesystem::path& dir,
                                                 std::span<const std::string_view> names) {
  std::vector<IgnorePattern> out;
  for (auto name : names) {
    auto text = platform::read_regular_file(dir / std::filesystem::path(std::string(name)));
    if (!text || !utf8::is_valid(*text)) continue;
    parse_ignore_text(*text, out);
  }
  return out;
}

bool push_ignore_frame(IgnoreStack& stack, const std::filesystem::path& dir, std::vector<IgnorePattern> patterns) {
  if (patterns.empty()) return false;
  stack.frames.push_back(IgnoreFrame{dir, IgnoreMatcher(std::move(patterns))});
  return true;
}

bool push_dir_ignores(IgnoreStack& stack, const std::filesystem::path& dir) {
  return push_ignore_frame(stack, dir, parse_ignore_patterns(dir, DIR_IGNORE_FILES));
}

void pop_dir_ignores(IgnoreStack& stack) {
  if (!stack.frames.empty()) stack.frames.pop_back();
}

bool match_ignore_stack(const IgnoreStack& stack, const std::filesystem::path& path, bool is_dir) {
  if (stack.frames.empty()) return false;
  auto dirs = frame_components(stack);
  auto parts = components(path.native());
  return match_prefix(stack, dirs, parts, parts.size(), is_dir);
}

bool is_path_ignored(const IgnoreStack& stack, const std::filesystem::path& path, bool is_dir) {
  if (stack.frames.empty()) return false;
  auto dirs = frame_components(stack);
  auto parts = components(path.native());
  if (match_prefix(stack, dirs, parts, parts.size(), is_dir)) return true;
  std::size_t len = parts.size();
  while (len > 1) {
    --len;  // the candidate: the first `len` components
    bool has_ancestor_frame = false;
    for (const auto& dir : dirs) {
      if (dir.size() < len &&
          starts_with_components(std::vector<std::string_view>(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(len)), dir)) {
        has_ancestor_frame = true;
        break;
      }
    }
    if (!has_ancestor_frame) return false;
    if (match_prefix(stack, dirs, parts, len, true)) return true;
  }
  return false;
}

GlobPattern glob_to_regex(std::string_view entry) {
  std::string_view e = utf8::trim(entry);
  while (e.starts_with("./")) e.remove_prefix(2);
  bool wildcard = e.find_first_of("*?") != std::string_view::npos;
  if (!wildcard)
    while (!e.empty() && e.back() == '/') e.remove_suffix(1);
  std::string text = "^";
  for (std::size_t i = 0; i < e.size(); ++i) {
    char c = e[i];
    if (c == '*' && i + 1 < e.size() && e[i + 1] == '*') {
      ++i;
      text += ".*";
    } else if (c == '*') {
      text += "[^/]*";
    } else if (c == '?') {
      text += "[^/]";
    } else if (is_special(c)) {
      text += '\\';
      text += c;
    } else {
      text += c;
    }
  }
  text += '$';
  GlobPattern g;
  g.regex = compile(text);
  if (!g.regex) g.regex = compile("^$");
  if (!wildcard && !e.empty()) g.literal_prefix = std::string(e) + "/";
  return g;
}

PatternList pattern_list(std::span<const std::string> entries) {
  PatternList list;
  for (const auto& raw : entries) {
    std::string_view e = utf8::trim(raw);
    if (e.starts_with('!')) {
      list.exclude.push_back(glob_to_regex(e.substr(1)));
    } else {
      list.include.push_back(glob_to_regex(e));
    }
  }
  return list;
}

bool glob_matches(const GlobPattern& glob, std::string_view path) {
  if (re2::RE2::PartialMatch(path, *glob.regex)) return true;
  return glob.literal_prefix && path.starts_with(*glob.literal_prefix);
}

bool pattern_list_matches(const PatternList& list, std::string_view path) {
  if (!list.include.empty()) {
    bool any = false;
    for (const auto& g : list.include)
      if (glob_matches(g, path)) {
        any = true;
        break;
      }
    if (!any) return false;
  }
  for (const auto& g : list.exclude)
    if (glob_matches(g, path)) return false;
  return true;
}

}  // namespace zw
