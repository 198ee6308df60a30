/*
 * Finds words in install.sh and uninstall.sh that name a package path the given entries do not
 * contain. lint_install_paths builds the sets of shipped files and folders, then reads each script
 * twice: script_dir_variables collects the variables that hold the script's folder, and a second
 * pass walks the lines in order. That second pass carries the guards and in_dir downward, so the
 * verdict on a line depends on the lines above it. resolve_script_word turns a shell word into a
 * package path for existence tests and command arguments alike.
 */
#include "core/lint/install_paths.h"

#include <algorithm>
#include <array>
#include <memory>
#include <set>

#include <re2/re2.h>

#include "core/lint/utilities.h"
#include "support/utf8.h"

namespace zw {

// One instance serves both scripts, so the fixed patterns compile once per lint run; only
// variable_path changes between scripts.
struct ScriptPatterns {
  re2::RE2 assignment{R"re(^\s*(?:export\s+)?([A-Za-z_][A-Za-z0-9_]*)=(.*)$)re"};
  re2::RE2 script_dir_idiom{R"re(dirname\s+"?\$\{?0\}?"?|BASH_SOURCE|\$\{?PWD\}?)re"};
  re2::RE2 dot_slash_path{R"re(^\./(.+)$)re"};
  re2::RE2 dirname_path{R"re(^"?\$\(\s*dirname\s+"?\$\{?0\}?"?\s*\)/(.+?)"?$)re"};
  // Needs at least one slash, because a bare argument may be anything: in `chmod 755 bin/run` only
  // `bin/run` is taken as a path. The next pattern drops that demand for operands of existence
  // tests, where `[ -f config ]` plainly names a file.
  re2::RE2 relative_with_slash{R"re(^[A-Za-z0-9_][A-Za-z0-9_.-]*(?:/[A-Za-z0-9_.-]+)+$)re"};
  re2::RE2 relative{R"re(^[A-Za-z0-9_][A-Za-z0-9_.-]*(?:/[A-Za-z0-9_.-]+)*$)re"};
  re2::RE2 shell_expansion{R"re([$*?{}~`])re"};
  re2::RE2 existence_test{R"re((?:\[\[?|\btest)\s+(?:!\s+)?-[fdesxrwL]\s+(\S+))re"};
  re2::RE2 command_separator{R"re(\s*(?:&&|\|\||;|\|)\s*)re"};
  re2::RE2 comment_line{R"re(^\s*#.*$)re"};
  re2::RE2 trailing_comment{R"re(\s#.*$)re"};
  re2::RE2 leading_assignment{R"re(^[A-Za-z_][A-Za-z0-9_]*=)re"};
  // Matches only the beginning, because split_words cuts at whitespace: `cd "$(dirname "$0")"`
  // arrives here as the word `"$(dirname`.
  re2::RE2 dirname_start{R"re(^\$\(\s*dirname)re"};
  re2::RE2 path_continuation{R"re(/[^"'\s])re"};
  // Built per script from its script-directory variables.
  std::unique_ptr<re2::RE2> variable_path;
};

namespace {

struct Script {
  std::string_view name;
  LintSeverity severity;
};
constexpr std::array<Script, 2> kScripts = {{{"install.sh", LintSeverity::Error}, {"uninstall.sh", LintSeverity::Warning}}};

// Takes at most one quote from each end, independently of the other, since a word cut at
// whitespace may carry just one. A lone quote becomes empty, which the second emptiness test
// allows for.
std::string_view strip_quotes(std::string_view w) {
  if (!w.empty() && (w.front() == '"' || w.front() == '\'')) w.remove_prefix(1);
  if (!w.empty() && (w.back() == '"' || w.back() == '\'')) w.remove_suffix(1);
  return w;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Quotes do not group here: `cp "a b" c` gives four words. The views point into the argument,
// which must outlive them.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_ascii_space(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !is_ascii_space(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Blank lines are kept, so that index + 1 is the physical line number. A final newline adds no
// extra line: "a\nb\n" gives two.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find('\n', i);
    if (j == std::string_view::npos) {
      out.push_back(text.substr(i));
      break;
    }
    std::string_view line = text.substr(i, j - i);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    i = j + 1;
  }
  return out;
}

// The parts of a line between command separators.
std::vector<std::string_view> split_commands(const re2::RE2& sep, std::string_view line) {
  // A separator at either end leaves an empty part, so `a;` gives "a" and "". The caller drops
  // such parts because they hold no words.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t search = 0;
  re2::StringPiece m;
  while (search <= line.size() &&
         sep.Match(re2::StringPiece(line.data(), line.size()), search, line.size(), re2::RE2::UNANCHORED, &m, 1)) {
    std::size_t mpos = static_cast<std::size_t>(m.data() - line.data());
    if (m.empty()) {  // cannot happen with this pattern, but never loop forever
      ++search;
      continue;
    }
    out.push_back(line.substr(start, mpos - start));
    start = mpos + m.size();
    search = start;
  }
  out.push_back(line.substr(start));
  return out;
}

// The reference must be followed by a slash, a double quote or the end, so `$DIRX` does not pass
// for `$DIR`. Names come from the assignment pattern and hold only letters, digits and
// underscores, so they need no quoting.
std::string var_ref_followed(const std::string& name) { return "\\$\\{?" + name + "\\}?(?:/|\"|$)"; }
std::string var_ref(const std::string& name) { return "\\$\\{?" + name + "\\}?"; }

// Works from top to bottom, so a variable derived from another counts only if that one was
// accepted on an earlier line. After `HERE=$(dirname "$0")`, `ROOT="$HERE"` is accepted too, but
// `LIB="$HERE/lib"` is not: with the reference removed, `/lib` remains and points below the
// folder.
std::vector<std::string> script_dir_variables(const ScriptPatterns& p, const std::vector<std::string_view>& lines) {
  std::vector<std::string> vars;
  for (auto line : lines) {
    std::string name, value;
    if (!re2::RE2::FullMatch(re2::StringPiece(line.data(), line.size()), p.assignment, &name, &value)) continue;
    if (std::find(vars.begin(), vars.end(), name) != vars.end()) continue;
    if (re2::RE2::PartialMatch(value, p.script_dir_idiom)) {
      vars.push_back(name);
      continue;
    }
    for (const auto& known : vars) {
      re2::RE2 followed(var_ref_followed(known));
      if (!re2::RE2::PartialMatch(value, followed)) continue;
      std::string rest = value;
      re2::RE2::GlobalReplace(&rest, re2::RE2(var_ref(known)), "");
      // The push may reallocate the vector this loop is iterating, so the break must follow at
      // once, with no further use of `known`.
      if (!re2::RE2::PartialMatch(rest, p.path_continuation)) vars.push_back(name);
      break;
    }
  }
  return vars;
}

}  // namespace

std::optional<std::string> resolve_script_word(const ScriptPatterns& p, std::string_view word, bool is_test_operand,
                                               bool in_script_dir) {
  if (word.empty()) return std::nullopt;
  bool single_quote = word.size() == 1 && (word == "\"" || word == "'");
  word = strip_quotes(word);
  if (single_quote || word.empty() || word.front() == '-') return std::nullopt;
  re2::StringPiece w(word.data(), word.size());
  std::string text;
  bool found = re2::RE2::FullMatch(w, p.dot_slash_path, &text) || re2::RE2::FullMatch(w, p.dirname_path, &text) ||
               (p.variable_path && re2::RE2::FullMatch(w, *p.variable_path, &text));
  // The forms above start at the script's folder by themselves. A plain relative word depends on
  // the current directory, so it counts only after a cd into that folder.
  if (!found) {
    if (!in_script_dir) return std::nullopt;
    if (!re2::RE2::FullMatch(w, is_test_operand ? p.relative : p.relative_with_slash)) return std::nullopt;
    text = std::string(word);
  }
  std::string_view t = strip_quotes(text);
  // Tests what follows the folder prefix, not the whole word, so the `$` of `$HERE/lib/a.sh` does
  // no harm while `./$NAME.sh` is dropped as unknowable without running the script.
  if (re2::RE2::PartialMatch(re2::StringPiece(t.data(), t.size()), p.shell_expansion) || t.starts_with('/'))
    return std::nullopt;
  auto parts = path_components(t);
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  if (out.empty() || out == ".") return std::nullopt;
  return out;
}

std::vector<InstallPathMiss> lint_install_paths(const std::vector<InstallPathInput>& entries) {
  std::vector<std::string> paths;
  paths.reserve(entries.size());
  for (const auto& e : entries) paths.push_back(e.path);
  std::vector<std::string> stripped = strip_dot_slash_prefixes(paths);
  std::set<std::string> shipped_files(stripped.begin(), stripped.end());
  std::set<std::string> shipped_dirs;
  // Adds each parent folder of a file: a/b/c.txt yields "a" and "a/b". A script may then name a
  // folder that exists only through its files.
  for (const auto& f : shipped_files) {
    for (std::size_t pos = f.find('/'); pos != std::string::npos; pos = f.find('/', pos + 1))
      if (pos > 0) shipped_dirs.insert(f.substr(0, pos));
  }
  ScriptPatterns p;
  std::vector<InstallPathMiss> out;

  for (const auto& script : kScripts) {
    const InstallPathInput* entry = nullptr;
    for (const auto& e : entries) {
      std::string_view path = e.path;
      while (path.starts_with("./")) path.remove_prefix(2);
      if (path == script.name) {
        entry = &e;
        break;
      }
    }
    if (!entry || !entry->text || entry->text->empty()) continue;
    auto lines = split_lines(*entry->text);

    // Pass 1: the variables that hold the script's own folder, wherever they are set.
    auto vars = script_dir_variables(p, lines);
    // Without the reset, variables found in install.sh would still resolve words in uninstall.sh.
    p.variable_path.reset();
    if (!vars.empty()) {
      std::string alt;
      for (std::size_t i = 0; i < vars.size(); ++i) {
        if (i) alt += '|';
        alt += vars[i];
      }
      p.variable_path = std::make_unique<re2::RE2>("^\"?\\$\\{?(?:" + alt + ")\\}?/(.+?)\"?$");
    }

    // Pass 2: references, line by line.
    std::vector<std::string> guards;
    bool in_dir = false;
    auto is_fine = [&](const std::string& path) {
      if (shipped_files.count(path) || shipped_dirs.count(path)) return true;
      // A path tested for existence excuses itself and what lies below it: the guard "lib" covers
      // "lib/a.sh" but not "library/a.sh", because the next character must be a slash. Guards last
      // to the end of the script, whatever block they stand in.
      for (const auto& g : guards)
        if (path == g || (path.size() > g.size() && path.starts_with(g) && path[g.size()] == '/')) return true;
      return false;
    };
    for (std::size_t n = 0; n < lines.size(); ++n) {
      std::string line(lines[n]);
      re2::RE2::Replace(&line, p.comment_line, "");
      re2::RE2::Replace(&line, p.trailing_comment, "");
      std::string_view trimmed = utf8::trim(line);
      if (trimmed.empty()) continue;

      re2::StringPiece input(trimmed.data(), trimmed.size());
      std::string operand;
      // Guards of the whole line are gathered before its commands are judged, so `[ -f ./a.sh ] &&
      // . ./a.sh` raises nothing.
      while (re2::RE2::FindAndConsume(&input, p.existence_test, &operand)) {
        while (!operand.empty() && operand.back() == ']') operand.pop_back();
        if (auto g = resolve_script_word(p, operand, true, in_dir)) guards.push_back(*g);
      }

      for (auto command : split_commands(p.command_separator, trimmed)) {
        auto words = split_words(command);
        std::size_t i = 0;
        while (i < words.size() &&
               re2::RE2::PartialMatch(re2::StringPiece(words[i].data(), words[i].size()), p.leading_assignment))
          ++i;
        if (i == words.size()) continue;
        if (words[i] == "sudo") ++i;
        if (i == words.size()) continue;
        std::string_view cmd = words[i];
        std::vector<std::string_view> args(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());

        // Updated before the candidates are resolved, and it stays in force on later lines: `cd
        // "$HERE"` sets it, `cd /tmp` clears it, and a bare `cd` leaves it as it was.
        if (cmd == "cd" && !args.empty()) {
          std::string_view a = strip_quotes(args[0]);
          if (!a.empty()) {
            bool to_own_dir = re2::RE2::PartialMatch(re2::StringPiece(a.data(), a.size()), p.dirname_start);
            for (const auto& v : vars)
              if (a == "$" + v || a == "${" + v + "}") to_own_dir = true;
            in_dir = to_own_dir;
          }
        }

        static constexpr std::array<std::string_view, 13> kAllArgs = {
            ".", "source", "sh", "bash", "node", "python", "python3", "cat", "tar", "unzip", "chmod", "chown", "cd"};
        // The last argument of these is the destination, which is written rather than read, so `cp
        // ./a.sh /opt/x` checks only `./a.sh`. With a single argument nothing is checked.
        static constexpr std::array<std::string_view, 5> kButLast = {"cp", "mv", "ln", "install", "rsync"};
        std::vector<std::string_view> candidates;
        if (std::find(kAllArgs.begin(), kAllArgs.end(), cmd) != kAllArgs.end()) {
          candidates = args;
        } else if (std::find(kButLast.begin(), kButLast.end(), cmd) != kButLast.end()) {
          if (args.size() >= 2) candidates.assign(args.begin(), args.end() - 1);
        }
        for (auto word : candidates) {
          auto path = resolve_script_word(p, word, false, in_dir);
          if (!path) continue;
          while (!path->empty() && path->back() == '/') path->pop_back();
          if (is_fine(*path)) continue;
          out.push_back(InstallPathMiss{std::string(cmd), *path, std::string(script.name), n + 1, script.severity});
        }
      }
    }
  }
  return out;
}

}  // namespace zw
