#pragma once
// The two pattern languages that decide which files of a folder take part in an upload:
// gitignore-like ignore files and the manifest's `files` globs. Both compile to regular
// expressions over relative paths with "/" separators.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}  // namespace re2

namespace zw {

// One compiled ignore line.
struct IgnorePattern {
  std::shared_ptr<const re2::RE2> regex;
  bool negated = false;
  bool dir_only = false;
};

inline constexpr std::array<std::string_view, 2> DIR_IGNORE_FILES = {".gitignore", ".zorvignore"};
// The ignore files a folder inside a package may hold, which the package never reads but whose
// lines show what the user meant to keep private.
inline constexpr std::array<std::string_view, 6> NESTED_IGNORE_FILES = {".gitignore",  ".zorvignore", ".pkgignore",
                                                                        ".npmignore",  ".wikiignore", ".dockerignore"};
inline constexpr std::array<std::string_view, 3> PACKAGE_IGNORE_FILES = {".gitignore", ".zorvignore",
                                                                         ".pkgignore"};
inline constexpr std::string_view IGNORE_REGEX_SPECIALS = "\\^$.|+()[]{}";

// An ordered pattern list with its last-match-wins verdict. The patterns are also compiled into
// one RE2::Set so a path is tested in a single pass; when the set cannot be built or runs out
// of memory on a path, that path is tested pattern by pattern instead, never read as "no match".
class IgnoreMatcher {
 public:
  IgnoreMatcher() = default;
  // `set_max_mem` bounds the set's automaton (0: RE2's default); a seam for tests.
  explicit IgnoreMatcher(std::vector<IgnorePattern> patterns, std::int64_t set_max_mem = 0);
  IgnoreMatcher(IgnoreMatcher&&) noexcept;
  IgnoreMatcher& operator=(IgnoreMatcher&&) noexcept;
  IgnoreMatcher(const IgnoreMatcher&) = delete;
  IgnoreMatcher& operator=(const IgnoreMatcher&) = delete;
  ~IgnoreMatcher();

  const std::vector<IgnorePattern>& patterns() const { return patterns_; }
  bool empty() const { return patterns_.empty(); }

  // true: ignored, false: re-included by a negated line, nothing: no line matched.
  std::optional<bool> verdict(std::string_view path, bool is_dir) const;

  // How many paths fell back to pattern-by-pattern matching (for tests and benchmarks).
  std::uint64_t fallbacks() const { return fallbacks_.load(std::memory_order_relaxed); }

 private:
  std::optional<bool> verdict_one_by_one(std::string_view path, bool is_dir) const;

  struct Set;
  std::vector<IgnorePattern> patterns_;
  std::unique_ptr<Set> set_;
  // Raised by const matching, which workers may share.
  mutable std::atomic<std::uint64_t> fallbacks_{0};
};

// The ignore-line translation: the regex text for one line's pattern (after "!", the trailing
// "/" and a leading "/" were taken off), anchored or not.
std::string ignore_pattern_regex(std::string_view pattern, bool anchored);

// Reads each named file of `dir` in order and returns the concatenated patterns. A missing,
// unreadable or non-UTF-8 file, and a line that does not compile, contribute nothing.
std::vector<IgnorePattern> parse_ignore_patterns(const std::filesystem::path& dir,
                                                 std::span<const std::string_view> names);
// The same over text already read (one file's content).
void parse_ignore_text(std::string_view text, std::vector<IgnorePattern>& out);

// One level of the stack: the directory as the caller gave it and its patterns.
struct IgnoreFrame {
  std::filesystem::path dir;
  IgnoreMatcher matcher;
  const std::vector<IgnorePattern>& patterns() const { return matcher.patterns(); }
};

// Outermost directory first, in the order of the pushes.
struct IgnoreStack {
  std::vector<IgnoreFrame> frames;
};

// Appends a frame when `dir`'s DIR_IGNORE_FILES give at least one pattern; returns whether it did.
bool push_dir_ignores(IgnoreStack& stack, const std::filesystem::path& dir);
// The same with patterns already read (callers that build frames themselves).
bool push_ignore_frame(IgnoreStack& stack, const std::filesystem::path& dir, std::vector<IgnorePattern> patterns);
void pop_dir_ignores(IgnoreStack& stack);

// The stacked verdict for the path itself; inner frames override outer ones.
bool match_ignore_stack(const IgnoreStack& stack, const std::filesystem::path& path, bool is_dir);
// The path, or any directory between it and the outermost frame, is ignored.
bool is_path_ignored(const IgnoreStack& stack, const std::filesystem::path& path, bool is_dir);

// One compiled `files` entry.
struct GlobPattern {
  std::optional<std::string> literal_prefix;
  std::shared_ptr<const re2::RE2> regex;
};

struct PatternList {
  std::vector<GlobPattern> include;
  std::vector<GlobPattern> exclude;
};

GlobPattern glob_to_regex(std::string_view entry);
PatternList pattern_list(std::span<const std::string> entries);
// Whether one compiled entry matches a path (by regex or by literal prefix).
bool glob_matches(const GlobPattern& glob, std::string_view path);
bool pattern_list_matches(const PatternList& list, std::string_view path);

}  // namespace zw
